#include "capture/CaptureWindow.h"

// Recording is not there yet: every request is refused.
namespace capture {

bool CaptureWindow::SetCaptureFile(const char*) { return false; }
bool CaptureWindow::SaveCaptureFileAs(const char*) { return false; }
bool CaptureWindow::CaptureSequence() { return false; }
bool CaptureWindow::SetSequenceSetup(WPARAM, LPARAM) { return false; }
bool CaptureWindow::GetSequenceSetup(WPARAM, LPARAM) const { return false; }

}  // namespace capture
