#include "capture/recording/AbortFilter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace capture {

AbortFilter::AbortFilter(const CAPTUREPARMS& parms, std::function<void()> onAbort)
    : escape_(parms.fAbortOnEscape != FALSE), left_(parms.fAbortLeftMouse != FALSE), right_(parms.fAbortRightMouse != FALSE),
      onAbort_(std::move(onAbort)) {
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
}

AbortFilter::~AbortFilter() {
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool AbortFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Claimed, so that no shortcut on Escape takes the key press from us.
            if (escape_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (escape_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                onAbort_();
                return true;
            }
            break;
        case QEvent::MouseButtonPress: {
            const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
            if ((left_ && button == Qt::LeftButton) || (right_ && button == Qt::RightButton)) {
                onAbort_();
                return true;
            }
            break;
        }
        default: break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace capture
