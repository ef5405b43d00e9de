#include "win/ScreenCentring.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace win {
namespace {

bool ProgramPlacesWindows() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// Qt's own placement centres a dialog over its parent and leaves out the frame.
class Centring final : public QObject {
public:
    explicit Centring(QWidget& dialog) : QObject(&dialog), dialog_(dialog) { dialog.installEventFilter(this); }

protected:
    // The dialog settles its size only while it is being shown, and its frame
    // is known only once the window manager has put it on the screen, so it is
    // placed again when either arrives.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show: Centre(); break;
            case QEvent::Resize:
                if (dialog_.isVisible()) Centre();
                break;
            case QEvent::ActivationChange:
                if (!frameKnown_) Centre();
                break;
            default: break;
        }
        return false;
    }

private:
    void Centre() {
        QWindow* window = dialog_.windowHandle();
        if (!window) return;
        const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        QMargins frame = window->frameMargins();
        frameKnown_ = !frame.isNull();
        // Until then the frame of the window it belongs to is the best guess.
        if (!frameKnown_ && window->transientParent()) frame = window->transientParent()->frameMargins();
        const QSize outer = dialog_.size().grownBy(frame);
        const QRect area = screen->availableGeometry();
        const QPoint corner(area.left() + (area.width() - outer.width()) / 2, area.top() + (area.height() - outer.height()) / 2);
        // The client area's place, through the widget: a position given to its
        // window alone would be undone when the widget shows that window.
        dialog_.setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), dialog_.size()));
    }

    QWidget& dialog_;
    bool frameKnown_ = false;
};

}  // namespace

void CentreOnScreen(QWidget& dialog) {
    if (ProgramPlacesWindows()) new Centring(dialog);  // owned by the dialog
}

}  // namespace win
