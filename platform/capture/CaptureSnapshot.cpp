#include "capture/CaptureWindow.h"
#include "image/BitmapWriter.h"
#include "text/CodePage.h"

namespace capture {

bool CaptureWindow::SaveFrameAsBitmap(const char* fileName) {
    if (!driver_ || !fileName || !*fileName) return false;
    // The frame of this moment, not of the last preview tick.
    if (!driver_->WaitFrame(kFirstFrameWaitMs)) return false;
    const Frame* frame = driver_->NewestFrame();
    if (!frame || frame->Empty()) return false;
    return image::WriteBitmapFile(text::AnsiToExactFileName(fileName), frame->width, frame->height, frame->bgr.data());
}

}  // namespace capture
