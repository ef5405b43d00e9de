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
    // The dialog settles its size only while it is being shown, and the window
    // manager may configure it more than once before it frames it (an interim
    // size, margins known only in part), so until the box has the focus in its
    // frame it is placed again whenever its size, place or frame changes. Then
    // it is the user's to move.
    bool eventFilter(QObject*, QEvent* event) override {
        if (settled_) return false;
        switch (event->type()) {
            case QEvent::Show: Centre(); break;
            case QEvent::Resize:
            case QEvent::Move:
                if (dialog_.isVisible()) Centre();
                break;
            case QEvent::ActivationChange:
                Centre();
                settled_ = dialog_.isActiveWindow() && FrameKnown();
                break;
            default: break;
        }
        return false;
    }

private:
    // A window manager that gives up placing it (or keeps moving it) is not fought for long.
    static constexpr int kMostPlacings = 16;

    bool FrameKnown() const { return dialog_.windowHandle() && !dialog_.windowHandle()->frameMargins().isNull(); }

    void Centre() {
        QWindow* window = dialog_.windowHandle();
        if (!window || placings_ >= kMostPlacings) return;
        const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        QMargins frame = window->frameMargins();
        // Until then the frame of the window it belongs to is the best guess.
        if (frame.isNull() && window->transientParent()) frame = window->transientParent()->frameMargins();
        const QSize outer = dialog_.size().grownBy(frame);
        const QRect area = screen->availableGeometry();
        const QPoint corner(area.left() + (area.width() - outer.width()) / 2, area.top() + (area.height() - outer.height()) / 2);
        // The client area's place, through the widget: a position given to its
        // window alone would be undone when the widget shows that window.
        const QRect wanted(corner + QPoint(frame.left(), frame.top()), dialog_.size());
        if (wanted == dialog_.geometry()) return;
        ++placings_;
        dialog_.setGeometry(wanted);
    }

    QWidget& dialog_;
    bool settled_ = false;
    int placings_ = 0;
};

}  // namespace

void CentreOnScreen(QWidget& dialog) {
    if (ProgramPlacesWindows()) new Centring(dialog);  // owned by the dialog
}

}  // namespace win
