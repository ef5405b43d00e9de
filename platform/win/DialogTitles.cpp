#include "win/DialogTitles.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QWindow>

namespace win {

namespace {

// Qt's Wayland title bar draws the title in the application's font at 14
// pixels, centred over the whole width, and clips it at the buttons: three of
// them at the right take about 80 pixels with their spacing and margin. The
// same room at the left keeps the centred title clear of them.
constexpr int kTitlePixelSize = 14;
constexpr int kButtonsRoom = 80;

bool QtDrawsTitleBars() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// The window a parentless dialog belongs to: the active one, else the first
// shown window that is no dialog (the main window).
QWindow* MainWindowFor(const QWidget& dialog) {
    if (QWidget* active = QApplication::activeWindow(); active && active != &dialog && active->windowHandle())
        return active->windowHandle();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != &dialog && window->isVisible() && !qobject_cast<QDialog*>(window) && window->windowHandle())
            return window->windowHandle();
    return nullptr;
}

class TitleKeeper final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::ShowToParent && type != QEvent::Resize) return false;
        auto* dialog = qobject_cast<QDialog*>(watched);  // message boxes too
        if (!dialog || !dialog->isWindow() || !dialog->windowHandle()) return false;
        // Before the window is shown: the parent goes out with its toplevel.
        if (type == QEvent::Show && !dialog->windowHandle()->transientParent())
            if (QWindow* main = MainWindowFor(*dialog)) dialog->windowHandle()->setTransientParent(main);
        // After the dialog's own show handling, which for a message box fixes
        // its size, and before the compositor's first configure event.
        if (type == QEvent::ShowToParent) Widen(*dialog);
        // A message box sizes itself again when its screen or font changes
        // (a scale other than the first screen's): widened once that is done.
        if (type == QEvent::Resize && dialog->isVisible() && dialog->width() < WidthForWholeTitle(dialog->windowTitle()))
            QMetaObject::invokeMethod(
                this,
                [target = QPointer<QDialog>(dialog)] {
                    if (target) Widen(*target);
                },
                Qt::QueuedConnection);
        return false;
    }

private:
    static void Widen(QDialog& dialog) {
        const int wanted = WidthForWholeTitle(dialog.windowTitle());
        if (dialog.width() >= wanted) return;
        if (dialog.minimumWidth() == dialog.maximumWidth()) dialog.setFixedWidth(wanted);
        else dialog.setMinimumWidth(wanted);
    }
};

}  // namespace

int WidthForWholeTitle(const QString& title) {
    if (title.isEmpty()) return 0;
    QFont font = QGuiApplication::font();
    font.setPixelSize(kTitlePixelSize);
    return QFontMetrics(font).horizontalAdvance(title) + 2 * kButtonsRoom;
}

void KeepDialogTitlesWhole(QApplication& application) {
    if (QtDrawsTitleBars()) application.installEventFilter(new TitleKeeper(&application));
}

}  // namespace win
