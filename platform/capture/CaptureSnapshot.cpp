#include "capture/CaptureWindow.h"
#include "image/BitmapWriter.h"
#include "text/CodePage.h"

namespace capture {

bool CaptureWindow::SaveFrameAsBitmap(const char* fileName) {
    if (!driver_ || !fileName || !*fileName) return false;
    const Frame* frame = driver_->CurrentFrame();
    if (!frame) frame = driver_->WaitFrame(kFirstFrameWaitMs);
    if (!frame || frame->Empty()) return false;
    return image::WriteBitmapFile(text::AnsiToExactFileName(fileName), frame->width, frame->height, frame->bgr.data());
}

}  // namespace capture
