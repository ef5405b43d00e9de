// The smallest Qt program with a window of the main form's size: the start-up
// that every Qt Widgets program pays before it does anything of its own.
// With --text the window shows one line of text, and so also pays for the
// font system, as every window with a caption does.

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    const bool text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare Window"));
    window.resize(744, 429);
    std::unique_ptr<QLabel> label;
    if (text) label = std::make_unique<QLabel>(QStringLiteral("BMP"), &window);
    window.show();
    return application.exec();
}
