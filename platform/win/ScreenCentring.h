#pragma once

// Platform-internal: where the program's own boxes and dialogs appear.

class QWidget;

namespace win {

// Keeps a dialog's outer frame in the middle of the screen while it is shown,
// where the window system lets a program place its windows (X11). Elsewhere
// (Wayland) the compositor places it, over its parent, and this does nothing.
void CentreOnScreen(QWidget& dialog);

}  // namespace win
