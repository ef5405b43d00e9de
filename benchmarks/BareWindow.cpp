// The smallest Qt program with a window of the main form's size: the start-up
// that every Qt Widgets program pays before it does anything of its own.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare Window"));
    window.resize(744, 429);
    window.show();
    return application.exec();
}
