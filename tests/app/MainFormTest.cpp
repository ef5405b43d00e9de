/*
 * Checks the main form built from Unit1 against its designed layout and its open and close
 * behaviour. The fixture builds a fresh TForm1 under the global Application for each test, with
 * DriversSetting "pattern". kLayout gives the expected class, parent, geometry, caption, font,
 * state and tab order of the first thirteen components in creation order. These are matched
 * against both Components(i) and the form's named fields. Observe reduces the form to whether
 * Button1, Button4 and the timers are enabled and whether Image2 is visible; the click tests
 * compare that against kStart, kOpen and kClosed. ModalAnswerer's Texts and Windows are read for
 * what a click put up.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <cstdlib>
#include <memory>

#include "Unit1.h"
#include "support/DriversSetting.h"
#include "support/ModalAnswerer.h"
#include "vcl/QtBridge.h"
#include "win/Window.h"

namespace {

// AnsiString holds code-page bytes, so captions are compared as QString after the bridge's
// conversion, against literals decoded from UTF-8.
QString Text(const AnsiString& s) { return vcl::ToQString(s); }

class MainFormTest : public testing::Test {
protected:
    void SetUp() override { form_ = std::make_unique<TForm1>(Application); }
    void TearDown() override { form_.reset(); }
    // This member is declared before form_, so it is destroyed after the form whenever TearDown
    // has not already reset it.
    DriversSetting drivers_{"pattern"};
    std::unique_ptr<TForm1> form_;
};

struct Expected {
    const char* name;
    const char* className;
    const char* parent;
    // These are in the parent's coordinates: the camera's 2,22 lies inside GroupBox1, below its
    // caption.
    int left, top, width, height;
    const char* caption;  // UTF-8; null for controls without one
    int fontHeight;       // pixels, 0 for no font to check
    bool bold;
    bool enabled;
    bool visible;
    int tabOrder;  // -1 for controls that take none
};

// The window as laid out, component by component in creation order.
const Expected kLayout[] = {
    {"Image1", "TImage", "Form1", 704, 328, 25, 25, nullptr, 0, false, true, false, -1},
    {"Label1", "TLabel", "Form1", 176, 336, 89, 20, "二值化數值", 13, false, true, true, -1},
    {"Button1", "TButton", "Form1", 0, 336, 81, 25, "開啟", 11, false, true, true, 0},
    {"Button2", "TButton", "Form1", 88, 336, 81, 25, "關閉", 11, false, true, true, 1},
    {"Button3", "TButton", "Form1", 0, 368, 81, 25, "BMP", 11, false, true, true, 2},
    {"GroupBox1", "TGroupBox", "Form1", 0, 0, 361, 321, "Orvane", 16, false, true, true, 3},
    {"EzCapCamera1", "TEzCapCamera", "GroupBox1", 2, 22, 357, 297, "Camera1", 16, false, true, true, 0},
    {"GroupBox2", "TGroupBox", "Form1", 368, 0, 361, 321, "二值化影像", 16, false, true, true, 4},
    {"Image2", "TImage", "GroupBox2", 2, 22, 357, 297, nullptr, 0, false, true, true, -1},
    {"Button4", "TButton", "Form1", 88, 368, 81, 25, "設定攝影機", 11, false, false, true, 5},
    {"ScrollBar1", "TScrollBar", "Form1", 264, 336, 225, 17, nullptr, 0, false, true, true, 6},
    {"Edit1", "TEdit", "Form1", 496, 336, 41, 21, "80", 11, false, true, true, 7},  // FormCreate has filled it
    {"Button5", "TButton", "Form1", 632, 352, 97, 41, "結束程式", 13, true, true, true, 8},
};

// A pointer converts to bool, and an unlisted class name gives false, so a misspelt className
// fails its row.
bool IsClass(TComponent* c, const std::string& name) {
    if (name == "TImage") return dynamic_cast<TImage*>(c);
    if (name == "TLabel") return dynamic_cast<TLabel*>(c);
    if (name == "TButton") return dynamic_cast<TButton*>(c);
    if (name == "TGroupBox") return dynamic_cast<TGroupBox*>(c);
    if (name == "TEzCapCamera") return dynamic_cast<TEzCapCamera*>(c);
    if (name == "TScrollBar") return dynamic_cast<TScrollBar*>(c);
    if (name == "TEdit") return dynamic_cast<TEdit*>(c);
    if (name == "TTimer") return dynamic_cast<TTimer*>(c);
    return false;
}

TEST_F(MainFormTest, FormItselfIsAsLaidOut) {
    EXPECT_EQ(Text(form_->Caption()), "Orvane V1.0");
    EXPECT_EQ(form_->Left(), 208);
    EXPECT_EQ(form_->Top(), 104);
    EXPECT_EQ(form_->Width(), 744);
    EXPECT_EQ(form_->Height(), 429);
    EXPECT_EQ(form_->Color(), clBtnFace);
    EXPECT_EQ(form_->Font()->Height(), -11);
    EXPECT_EQ(vcl::TextHeight(*form_->Font()), 13);  // so the layout is not rescaled
    // The count is the thirteen components of kLayout plus the two timers at indexes 13 and 14.
    EXPECT_EQ(form_->ComponentCount(), 15);
}

TEST_F(MainFormTest, EveryComponentIsAsLaidOut) {
    const TComponent* fields[] = {form_->Image1,     form_->Label1,       form_->Button1,   form_->Button2, form_->Button3,
                                  form_->GroupBox1,  form_->EzCapCamera1, form_->GroupBox2, form_->Image2,  form_->Button4,
                                  form_->ScrollBar1, form_->Edit1,        form_->Button5};
    for (size_t i = 0; i < std::size(kLayout); ++i) {
        const Expected& e = kLayout[i];
        SCOPED_TRACE(e.name);
        // A failed ASSERT returns from the whole test, so a name mismatch stops at the first wrong
        // row instead of comparing later rows with shifted entries.
        TComponent* component = form_->Components(static_cast<int>(i));  // creation order
        ASSERT_EQ(component->Name(), AnsiString(e.name));
        EXPECT_EQ(component, fields[i]);
        EXPECT_TRUE(IsClass(component, e.className));
        auto* control = dynamic_cast<TControl*>(component);
        ASSERT_NE(control, nullptr);
        ASSERT_NE(control->Parent(), nullptr);
        EXPECT_EQ(control->Parent()->Name(), AnsiString(e.parent));
        EXPECT_EQ(control->Left(), e.left);
        EXPECT_EQ(control->Top(), e.top);
        EXPECT_EQ(control->Width(), e.width);
        EXPECT_EQ(control->Height(), e.height);
        if (e.caption) {
            EXPECT_EQ(Text(control->Caption()), QString::fromUtf8(e.caption));
        }
        if (e.fontHeight) {
            // The font height is stored negative while the table holds it positive, so 11 expects
            // -11.
            EXPECT_EQ(control->Font()->Height(), -e.fontHeight);
            EXPECT_EQ(control->Font()->Style() & fsBold, e.bold ? fsBold : 0u);
            EXPECT_EQ(Text(control->Font()->Name()), "MS Sans Serif");
        }
        EXPECT_EQ(control->Enabled(), e.enabled);
        EXPECT_EQ(control->Visible(), e.visible);
        // Tab orders count within each parent: EzCapCamera1 is 0 inside GroupBox1, while Form1's
        // windowed controls run from 0 to 8.
        if (e.tabOrder >= 0) {
            auto* windowed = dynamic_cast<TWinControl*>(control);
            ASSERT_NE(windowed, nullptr);
            EXPECT_EQ(windowed->TabOrder(), e.tabOrder);
        }
    }
    EXPECT_EQ(form_->EzCapCamera1->Align(), alClient);
    EXPECT_EQ(form_->Image2->Align(), alClient);
    EXPECT_EQ(form_->EzCapCamera1->SelectCameraMode(), PreviewMode);
    EXPECT_EQ(form_->EzCapCamera1->JPGCompressionQ(), 90);
    // The range is 0..255 at position 80, the same value Edit1 shows.
    EXPECT_EQ(form_->ScrollBar1->Min(), 0);
    EXPECT_EQ(form_->ScrollBar1->Max(), 255);
    EXPECT_EQ(form_->ScrollBar1->Position(), 80);
    EXPECT_EQ(form_->ScrollBar1->PageSize(), 0);
    EXPECT_EQ(form_->ScrollBar1->SmallChange(), 1);
    EXPECT_EQ(form_->ScrollBar1->LargeChange(), 1);
    EXPECT_EQ(form_->ScrollBar1->Kind(), sbHorizontal);
}

TEST_F(MainFormTest, TimersStartStoppedWithTheirIntervals) {
    EXPECT_EQ(form_->Components(13), form_->Timer1);
    EXPECT_EQ(form_->Components(14), form_->Timer2);
    EXPECT_FALSE(form_->Timer1->Enabled());
    EXPECT_FALSE(form_->Timer2->Enabled());
    EXPECT_EQ(form_->Timer1->Interval(), 1000);
    EXPECT_EQ(form_->Timer2->Interval(), 2000);
}

// The window's two states, as the buttons and timers show them.
struct State {
    // The four flags are whether Button1 is enabled, Button4 is enabled, the timers are enabled
    // and Image2 is visible.
    bool button1, button4, timers, image2;
};
State Observe(const TForm1& f) {
    EXPECT_TRUE(f.Button2->Enabled());
    EXPECT_TRUE(f.Button3->Enabled());
    EXPECT_TRUE(f.Button5->Enabled());
    // Both timers must agree, so Timer1 alone stands for them in the returned state.
    EXPECT_EQ(f.Timer1->Enabled(), f.Timer2->Enabled());
    return State{f.Button1->Enabled(), f.Button4->Enabled(), f.Timer1->Enabled(), f.Image2->Visible()};
}
void ExpectState(const TForm1& f, State expected) {
    const State s = Observe(f);
    EXPECT_EQ(s.button1, expected.button1);
    EXPECT_EQ(s.button4, expected.button4);
    EXPECT_EQ(s.timers, expected.timers);
    EXPECT_EQ(s.image2, expected.image2);
}
constexpr State kStart{true, false, false, true};
constexpr State kOpen{false, true, true, true};
// This differs from kStart only in that Image2 is hidden.
constexpr State kClosed{true, false, false, false};

TEST_F(MainFormTest, OpenCloseOpenWalksTheStateTable) {
    ExpectState(*form_, kStart);
    form_->Button1->Click();
    ExpectState(*form_, kOpen);
    HWND first = form_->EzCapCamera1->CaptureWindow();
    EXPECT_TRUE(IsWindow(first));
    form_->Button2->Click();
    ExpectState(*form_, kClosed);
    // A closed capture window's handle stays dead, and reopening yields a different handle value.
    EXPECT_FALSE(IsWindow(first));
    form_->Button1->Click();
    ExpectState(*form_, kOpen);
    EXPECT_TRUE(IsWindow(form_->EzCapCamera1->CaptureWindow()));
    EXPECT_NE(form_->EzCapCamera1->CaptureWindow(), first);
}

TEST_F(MainFormTest, CloseBeforeOpenAndTwiceIsHarmless) {
    ModalAnswerer answerer;
    form_->Button2->Click();
    // Closing before any open leads straight to the closed state, with Image2 hidden.
    ExpectState(*form_, kClosed);
    form_->Button2->Click();
    ExpectState(*form_, kClosed);
    EXPECT_TRUE(answerer.Windows().empty());
}

TEST_F(MainFormTest, OpenWithoutCameraReportsOnceAndStillOpens) {
    // The setting changes after the form was built, so it takes effect on the open that the click
    // starts.
    DriversSetting::Set("none");
    ModalAnswerer answerer;
    form_->Button1->Click();
    ASSERT_EQ(answerer.Texts().size(), 1u);
    EXPECT_EQ(answerer.Texts()[0], QString::fromUtf8("攝影機連接失敗.."));
    ExpectState(*form_, kOpen);
}

TEST_F(MainFormTest, SetUpCameraShowsTheSourceDialogOnly) {
    form_->Button1->Click();
    // The answerer is made only after the open, so the one window expected belongs to Button4's
    // click.
    ModalAnswerer answerer;
    form_->Button4->Click();
    ASSERT_EQ(answerer.Windows().size(), 1u);
    EXPECT_EQ(answerer.Windows()[0].title, "Video Source");
    ExpectState(*form_, kOpen);
}

TEST_F(MainFormTest, OpenShowsTheLivePatternOverTheComponent) {
    // The form is shown first so the capture view has its geometry and can be grabbed.
    form_->Widget()->show();
    form_->Button1->Click();
    QWidget* view = win::FromHandle(form_->EzCapCamera1->CaptureWindow())->Widget();
    // The view fills the camera component's 357 by 297 area in its own coordinates.
    EXPECT_EQ(view->geometry(), QRect(0, 0, 357, 297));
    const QImage picture = view->grab().toImage();
    // The first colour bar of the pattern is white, the second yellow.
    EXPECT_EQ(picture.pixelColor(10, 10), QColor(255, 255, 255));
    EXPECT_EQ(picture.pixelColor(60, 10), QColor(255, 255, 0));
}

// Only the hiding is checked here.
TEST_F(MainFormTest, ExitButtonHidesTheFormAndTerminates) {
    form_->Widget()->show();
    form_->Button5->Click();
    EXPECT_FALSE(form_->Widget()->isVisible());
}

}  // namespace
