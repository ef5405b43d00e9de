#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "Unit1.h"
#include "support/DriversSetting.h"
#include "support/ModalAnswerer.h"
#include "vcl/QtBridge.h"

// The layout resource, taken away and given back around the missing-layout case.
inline void HideLayout() { Q_CLEANUP_RESOURCE(orvane_layout); }
inline void RestoreLayout() { Q_INIT_RESOURCE(orvane_layout); }

namespace {

// Each case runs the entry routine from a fresh application object, as a new process would.
class StartupTest : public testing::Test {
protected:
    void SetUp() override {
        delete Application;
        Application = new TApplication(nullptr);
    }
    void TearDown() override {
        TApplication::InitProc = nullptr;
        Application->Teardown();
        Form1 = nullptr;
    }
    DriversSetting drivers_{"pattern"};
};

TEST_F(StartupTest, MissingLayoutShowsTheErrorAndEndsWithZero) {
    HideLayout();
    ModalAnswerer answerer;
    const int code = WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    RestoreLayout();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Form1, nullptr);
    ASSERT_EQ(answerer.Windows().size(), 1u);
    EXPECT_EQ(answerer.Windows()[0].text, "Resource TForm1 not found.");
    EXPECT_EQ(answerer.Windows()[0].title, "app_tests");
    EXPECT_EQ(answerer.Windows()[0].icon, 3);  // the stop icon
}

TEST_F(StartupTest, SomethingOtherThanAnExceptionShowsAnEmptyBox) {
    TApplication::InitProc = [] { throw 42; };
    ModalAnswerer answerer;
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL), 0);
    ASSERT_EQ(answerer.Windows().size(), 1u);
    EXPECT_EQ(answerer.Windows()[0].text, "");
}

// Every way out of the running program ends the message loop with exit code 0.
struct ExitPath {
    const char* name;
    void (*leave)();
};
const ExitPath kExitPaths[] = {
    {"exit button", [] { Form1->Button5->Click(); }},
    {"close box", [] { Form1->Widget()->close(); }},
    {"exit with the camera open",
     [] {
         Form1->Button1->Click();
         Form1->Button5->Click();
     }},
};

TEST_F(StartupTest, EveryExitPathEndsWithZero) {
    for (const ExitPath& path : kExitPaths) {
        SCOPED_TRACE(path.name);
        delete Application;
        Application = new TApplication(nullptr);
        QTimer::singleShot(50, path.leave);
        EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL), 0);
        ASSERT_NE(Form1, nullptr);
        EXPECT_EQ(Application->MainForm(), Form1);
        EXPECT_FALSE(Form1->Widget()->isVisible());
        Application->Teardown();
    }
}

// Each box and dialog is a child of the main window (a compositor that places
// windows itself puts one without a parent anywhere): the boxes centred on the
// screen, the driver's dialogs over the main window.
TEST_F(StartupTest, BoxesCentreOnTheScreenAndDialogsOverTheMainWindow) {
    ModalAnswerer answerer;
    QPoint mainCentre;
    QTimer::singleShot(50, [&mainCentre] {
        DriversSetting::Set("none");
        Form1->Button1->Click();                                                 // the connect box
        vcl::DispatchEvent([](TObject*) { throw Exception("Failed"); }, Form1);  // the error box
        Form1->Button2->Click();
        DriversSetting::Set("pattern");
        Form1->Button1->Click();
        mainCentre = Form1->Widget()->frameGeometry().center();
        Form1->Button4->Click();  // the driver's source dialog
        Form1->EzCapCamera1->VideoFormatDlg();
        Form1->EzCapCamera1->VideoCompressDlg();
        Form1->Button5->Click();
    });
    WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    ASSERT_EQ(answerer.Windows().size(), 5u);
    for (std::size_t i = 0; i < answerer.Windows().size(); ++i) {
        const ModalAnswerer::Seen& seen = answerer.Windows()[i];
        SCOPED_TRACE(seen.title.toStdString() + ": " + seen.text.toStdString());
        EXPECT_EQ(seen.owner, Form1->Widget());
        const bool box = i < 2;  // the connect box and the error box come first
        const QPoint centre = box ? screenCentre : mainCentre;
        EXPECT_LE((seen.frame.center() - centre).manhattanLength(), 2)
            << seen.frame.x() << "," << seen.frame.y() << " " << seen.frame.width() << "x" << seen.frame.height() << " centre "
            << centre.x() << "," << centre.y();
    }
}

TEST_F(StartupTest, TeardownDestroysTheCaptureWindowWithTheForm) {
    QTimer::singleShot(50, [] {
        Form1->Button1->Click();
        Form1->Button5->Click();
    });
    WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    HWND capture = Form1->EzCapCamera1->CaptureWindow();
    EXPECT_TRUE(IsWindow(capture));  // no close handler: still there after the loop
    Application->Teardown();
    EXPECT_FALSE(IsWindow(capture));
}

}  // namespace
