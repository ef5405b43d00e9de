#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "Unit1.h"
#include "support/DriversSetting.h"
#include "support/ModalAnswerer.h"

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
