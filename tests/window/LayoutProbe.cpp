// Reads the main form as the program does, on whatever screen it is started on,
// and reports what the layout became there: one line per control with its
// rectangle, font height and caption width, then the panel saved as a JPEG
// file while the still-image camera shows its picture.
//
//   layout_probe <jpeg file>      (CAPTURE_DRIVERS names the camera)

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QWidget>
#include <cstdio>

#include "Unit1.h"
#include "vcl/QtBridge.h"

namespace {

void RunEventsFor(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: layout_probe <jpeg file>\n");
        return 2;
    }
    int qtArgc = 1;
    QApplication qtApplication(qtArgc, argv);
    Application = new TApplication(nullptr);
    Application->CreateForm(Form1);
    Form1->Show();
    RunEventsFor(300);

    std::printf("form %d %d %d %d %d\n", Form1->Left(), Form1->Top(), Form1->ClientWidth(), Form1->ClientHeight(),
                vcl::TextHeight(*Form1->Font()));
    for (int i = 0; i < Form1->ComponentCount(); ++i) {
        auto* control = dynamic_cast<TControl*>(Form1->Components(i));
        if (!control) continue;
        const QWidget* widget = control->Widget();
        const QFont font = widget->font();
        const int captionWidth = control->Caption().Length() ? QFontMetrics(font).horizontalAdvance(vcl::ToQString(control->Caption())) : 0;
        // The widget must stand where the control says it does.
        const bool placed = widget->geometry() == QRect(control->Left(), control->Top(), control->Width(), control->Height());
        std::printf("%s %s %d %d %d %d %d %d %s %d\n", control->Name().c_str(), control->Parent() ? control->Parent()->Name().c_str() : "-",
                    control->Left(), control->Top(), control->Width(), control->Height(), font.pixelSize(), captionWidth,
                    placed ? "placed" : "misplaced", control->Align() == alClient ? 1 : 0);
    }
    std::fflush(stdout);

    Form1->EzCapCamera1->CameraDisplay();
    RunEventsFor(700);
    Form1->EzCapCamera1->CapJpgPic(argv[1]);
    Form1->EzCapCamera1->CameraClose();

    Application->Teardown();
    delete Application;
    return 0;
}
