#include <QString>
#include <map>
#include <string>

#include "capture/CaptureLog.h"
#include "capture/CaptureWindow.h"
#include "image/BitmapWriter.h"
#include "text/CodePage.h"

namespace capture {
namespace {

// What last stopped each snapshot name; a cause is logged when it first
// stops that name, so "2.bmp", written every second, is not logged every
// second. A snapshot that works clears it.
std::map<std::string, std::string>& LoggedCauses() {
    static std::map<std::string, std::string> causes;
    return causes;
}

void NoteSnapshot(const std::string& path, bool written, const std::string& cause) {
    if (written) {
        LoggedCauses().erase(path);
        return;
    }
    std::string& logged = LoggedCauses()[path];
    if (logged == cause) return;
    logged = cause;
    qCWarning(lcSnapshot).noquote()
        << QStringLiteral("snapshot \"%1\" not written: %2").arg(QString::fromStdString(path), QString::fromStdString(cause));
}

}  // namespace

bool CaptureWindow::SaveFrameAsBitmap(const char* fileName) {
    if (!driver_ || !fileName || !*fileName) return false;
    // The frame of this moment, not of the last preview tick.
    if (!driver_->WaitFrame(kFirstFrameWaitMs)) return false;
    const Frame* frame = driver_->NewestFrame();
    if (!frame || frame->Empty()) return false;
    const std::string path = text::AnsiToExactFileName(fileName);
    std::string why;
    const bool written = image::WriteBitmapFile(path, frame->width, frame->height, frame->bgr.data(), &why);
    NoteSnapshot(path, written, why);
    return written;
}

}  // namespace capture
