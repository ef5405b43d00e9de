#pragma once

// Platform-internal: what a window is to a screen reader.

#include <QAccessible>

class QWidget;

namespace win {

// Gives widget the role a screen reader announces (its name and the rest stay
// Qt's): the form's window is a frame, a picture a graphic, where Qt would see
// only a scroll area or a plain widget. Call it before the widget is shown.
void SetAccessibleRole(QWidget& widget, QAccessible::Role role);

}  // namespace win
