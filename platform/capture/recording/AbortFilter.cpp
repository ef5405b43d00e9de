/*
 * Watches every event in the application while it exists, by filtering on the QCoreApplication
 * instance, and calls onAbort for Escape or the left or right mouse button, as keys_ selects,
 * consuming that press. Escape needs both a claimed ShortcutOverride and the KeyPress that follows
 * it.
 */
#include "capture/recording/AbortFilter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace capture {

AbortFilter::AbortFilter(const AbortKeys& keys, std::function<void()> onAbort) : keys_(keys), onAbort_(std::move(onAbort)) {
    // With no application object yet, nothing is installed and the filter never fires.
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
}

AbortFilter::~AbortFilter() {
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool AbortFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Claimed, so that no shortcut on Escape takes the key press from us.
            if (keys_.escape && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (keys_.escape && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                onAbort_();
                return true;
            }
            break;
        case QEvent::MouseButtonPress: {
            const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
            if ((keys_.leftButton && button == Qt::LeftButton) || (keys_.rightButton && button == Qt::RightButton)) {
                onAbort_();
                return true;
            }
            break;
        }
        default: break;
    }
    // Every other event goes on to its object unchanged.
    return QObject::eventFilter(watched, event);
}

}  // namespace capture
