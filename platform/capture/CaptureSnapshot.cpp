#include "capture/BitmapFile.h"
#include "capture/CaptureWindow.h"
#include "text/CodePage.h"

namespace capture {

bool CaptureWindow::SaveFrameAsBitmap(const char* fileName) {
    if (!driver_ || !fileName || !*fileName) return false;
    const Frame* frame = driver_->CurrentFrame();
    if (!frame) frame = driver_->WaitFrame(kFirstFrameWaitMs);
    if (!frame || frame->Empty()) return false;
    return WriteBitmapFile(text::AnsiToExactFileName(fileName), *frame);
}

}  // namespace capture
