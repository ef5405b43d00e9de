#pragma once

// Platform-internal: dialogs and boxes on Wayland, where Qt draws their title bar.

class QApplication;
class QString;

namespace win {

// The width the title bar of a window titled so needs to show it whole, in
// logical pixels: the title in the title bar's font, and the room of the
// decoration's buttons on either side (the title is centred).
int WidthForWholeTitle(const QString& title);

// From now on every dialog and message box of the application that is shown
// on Wayland is at least as wide as its whole title needs, and belongs to the
// main window (its transient parent, which the compositor learns as the
// toplevel's parent, so that it can place it over that window). Elsewhere the
// window manager draws the titles and this does nothing.
void KeepDialogTitlesWhole(QApplication& application);

}  // namespace win
