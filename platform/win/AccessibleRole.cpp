#include "win/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace win {

void SetAccessibleRole(QWidget& widget, QAccessible::Role role) {
    // Registered ahead of Qt's own lookup, which answers from this cache first;
    // Qt deletes the interface with the widget.
    QAccessible::registerAccessibleInterface(new QAccessibleWidget(&widget, role));
}

}  // namespace win
