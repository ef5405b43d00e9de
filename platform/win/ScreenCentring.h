#pragma once

// Platform-internal: where the program's own boxes and dialogs appear.

class QWidget;

namespace win {

// Keeps a message box's outer frame in the middle of the screen as it is shown,
// where the window system lets a program place its windows (X11), until it
// has the focus in its frame. Elsewhere (Wayland) the compositor places it,
// over its parent, and this does nothing. The driver's dialogs are not
// centred so: they open over the window they belong to, as Qt places them.
void CentreOnScreen(QWidget& dialog);

}  // namespace win
