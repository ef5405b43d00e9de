// Opens message boxes and dialogs with short contents over a main window, on
// the Wayland compositor it is given, and checks each: as wide as its whole
// title needs (measured here, not taken from the code under test), and a
// child of the main window. Prints one line a window; exits 1 on a fault.
#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWindow>
#include <memory>

#include "win/DialogTitles.h"

namespace {

// Qt's title bar font, and the buttons' room on each side of the centred title.
int NeededWidth(const QString& title) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(14);
    return QFontMetrics(font).horizontalAdvance(title) + 2 * 80;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QTextStream out(stdout);
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        out << "not on Wayland but on " << QGuiApplication::platformName() << "\n";
        return 1;
    }
    win::KeepDialogTitlesWhole(application);
    QWidget main;
    main.setWindowTitle(QStringLiteral("Main"));
    main.resize(640, 480);
    main.show();
    if (!QTest::qWaitForWindowExposed(&main)) {
        out << "the main window was never shown\n";
        return 1;
    }
    main.activateWindow();

    struct Case {
        const char* kind;
        QString title;
        bool box, parented;
    };
    const Case cases[] = {
        {"box", QStringLiteral("Orvane"), true, true},
        {"box without parent", QStringLiteral("Orvane"), true, false},
        {"box, long title", QStringLiteral("Video Compression Settings"), true, true},
        {"dialog", QStringLiteral("Video Source"), false, true},
        {"dialog without parent", QStringLiteral("Video Format"), false, false},
    };
    int faults = 0;
    for (const Case& c : cases) {
        std::unique_ptr<QDialog> window;
        if (c.box) {
            window = std::make_unique<QMessageBox>(QMessageBox::NoIcon, c.title, QStringLiteral("On"), QMessageBox::Ok,
                                                   c.parented ? &main : nullptr);
        } else {
            window = std::make_unique<QDialog>(c.parented ? &main : nullptr);
            window->setWindowTitle(c.title);
            auto* layout = new QVBoxLayout(window.get());
            layout->addWidget(new QLabel(QStringLiteral("On"), window.get()));
        }
        window->show();
        const bool shown = QTest::qWaitForWindowExposed(window.get());
        const int needed = NeededWidth(c.title);
        // A box may size itself again once on its screen; the width it settles at counts.
        const bool wide = QTest::qWaitFor([&] { return window->width() >= needed; }, 5000);
        const bool child = window->windowHandle() && window->windowHandle()->transientParent() == main.windowHandle();
        out << c.kind << " \"" << c.title << "\": width " << window->width() << ", needs " << needed
            << (child ? ", child of the main window" : ", NOT a child of the main window") << (shown ? "" : ", NEVER SHOWN") << "\n";
        out.flush();
        if (!wide || !child || !shown) ++faults;
        window->close();
    }
    return faults == 0 ? 0 : 1;
}
