/*
 * Exercises the VCL-style wrappers over Qt widgets: ownership and parent lists, lazily made window
 * handles, change events of TEdit and TScrollBar, group-box layout and inherited fonts, palettes,
 * tab order, accessible names taken from labels, error boxes for exceptions escaping handlers, and
 * TTimer. Each test builds its controls with no owner or on a local parent. It drives them either
 * through the wrapper's setters or straight through the underlying QWidget, then records what the
 * OnChange, OnClick or OnTimer handlers saw in a local vector or counter. Probe writes its own
 * name into a shared log when destroyed, so tests can check the order in which owners free what
 * they own.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ModalAnswerer.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/LabelNames.h"
#include "vcl/QtBridge.h"
#include "vcl/StdCtrls.h"
#include "win/Windows.h"

namespace {

// A component that notes its own end in a shared log.
class Probe final : public TComponent {
public:
    // Registers with owner through the TComponent base and takes a name so FindComponent and the
    // log can identify it; the log is held by reference, so it must outlive every Probe.
    Probe(TComponent* owner, std::vector<std::string>& log, const char* name) : TComponent(owner), log_(log) { SetName(name); }
    // The derived destructor body runs before the base destructor, so an owner logs its own name
    // before any component it owns is freed and logged.
    ~Probe() override { log_.push_back(Name().Bytes()); }

private:
    std::vector<std::string>& log_;
};

// ---- Ownership ----

TEST(Ownership, OwnerFreesEverythingItOwnsLastMadeFirst) {
    std::vector<std::string> log;
    auto* owner = new Probe(nullptr, log, "owner");
    new Probe(owner, log, "a");
    auto* b = new Probe(owner, log, "b");
    new Probe(b, log, "b.child");
    // Only direct components count: b.child is owned by b, not by owner, so owner holds two.
    EXPECT_EQ(owner->ComponentCount(), 2);
    // Expected order: owner's own name first, then its components from last made to first; b frees
    // b.child before a is reached, giving owner, b, b.child, a.
    delete owner;
    EXPECT_EQ(log, (std::vector<std::string>{"owner", "b", "b.child", "a"}));
}

TEST(Ownership, ComponentFreedFirstLeavesItsOwnersList) {
    std::vector<std::string> log;
    auto* owner = new Probe(nullptr, log, "owner");
    auto* a = new Probe(owner, log, "a");
    auto* b = new Probe(owner, log, "b");
    auto* c = new Probe(owner, log, "c");
    // Deleting b before its owner must unlink it from the owner's list, or the owner would later
    // free it again.
    delete b;
    // The remaining components close up, so a and c sit at indexes 0 and 1.
    ASSERT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(owner->Components(1), c);
    EXPECT_EQ(owner->FindComponent("b"), nullptr);
    EXPECT_EQ(owner->FindComponent("c"), c);
    delete owner;  // must not free b a second time
    // b was logged at its own delete; the owner then logs itself and frees c before a, last made
    // first.
    EXPECT_EQ(log, (std::vector<std::string>{"b", "owner", "c", "a"}));
}

TEST(Ownership, ControlsLeaveTheirParentWhicheverGoesFirst) {
    // Owned by the form, placed on a panel: freeing the button first takes it off the panel.
    auto* form = new TForm(nullptr);
    auto* panel = new TPanel(form);
    // Owner and parent are separate: the form frees the panel, while the panel decides where it
    // sits.
    panel->SetParent(form);
    auto* button = new TButton(form);
    button->SetParent(panel);
    ASSERT_EQ(panel->ControlCount(), 1);
    // Deleting the button takes it out of both the panel's control list and the form's component
    // list; the form still owns the panel, hence a count of 1.
    delete button;
    EXPECT_EQ(panel->ControlCount(), 0);
    EXPECT_EQ(form->ComponentCount(), 1);

    // Owned by nobody, placed on the panel: freeing the panel leaves the label parentless but whole.
    auto* label = new TLabel(nullptr);
    label->SetParent(panel);
    // Freeing the form frees the panel it owns; the label, owned by nobody, must survive with its
    // parent reset to null and its Qt widget detached rather than destroyed with the panel's.
    delete form;
    EXPECT_EQ(label->Parent(), nullptr);
    ASSERT_NE(label->Widget(), nullptr);
    EXPECT_EQ(label->Widget()->parentWidget(), nullptr);
    // Setters still work on the orphaned label, so its widget is alive and usable.
    label->SetBounds(1, 2, 3, 4);
    label->SetCaption("still here");
    delete label;
}

// ---- Window handles ----

TEST(WinControlHandle, MadeOnFirstRequestParentFirstAndNewAfterDestroy) {
    TPanel panel(nullptr);
    TButton button(nullptr);
    button.SetParent(&panel);
    // Neither control has a window until a handle is first requested.
    EXPECT_FALSE(panel.HandleAllocated());
    EXPECT_FALSE(button.HandleAllocated());

    // Requesting the child's handle first must also make the parent's, since the child's window
    // needs one to sit in.
    const HWND first = button.Handle();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(IsWindow(first));
    EXPECT_TRUE(panel.HandleAllocated());
    // A second request returns the same handle instead of making another.
    EXPECT_EQ(button.Handle(), first);

    // The parent's window takes the child's with it.
    const HWND panelHandle = panel.Handle();
    // Destroying the parent's window destroys the child's too, and the child must notice, so its
    // next request remakes a window.
    panel.DestroyHandle();
    EXPECT_FALSE(IsWindow(panelHandle));
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(button.HandleAllocated());

    // After the remake both child and panel come back with handles different from before.
    const HWND second = button.Handle();
    EXPECT_NE(second, first);
    EXPECT_TRUE(IsWindow(second));
    EXPECT_NE(panel.Handle(), panelHandle);

    // Destroying only the child leaves the parent's window in place.
    button.DestroyHandle();
    EXPECT_FALSE(IsWindow(second));
    EXPECT_TRUE(IsWindow(panel.Handle()));
    button.DestroyHandle();  // nothing left to destroy: harmless
}

// The edit is a stack object, so its window is checked after the scope that destroyed it.
TEST(WinControlHandle, ControlTakesItsWindowWithIt) {
    HWND handle;
    {
        TEdit edit(nullptr);
        handle = edit.Handle();
        ASSERT_TRUE(IsWindow(handle));
    }
    EXPECT_FALSE(IsWindow(handle));
}

// ---- TEdit ----

void Type(QWidget* widget, const QString& text) {
    // One press and one release per character, with Key_unknown and the character as event text,
    // so the QLineEdit inserts it as typed input instead of through setText.
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

TEST(Edit, OnChangeRunsOnceForEveryChangeAndNeverForTheSameText) {
    TEdit edit(nullptr);
    auto* line = static_cast<QLineEdit*>(edit.Widget());
    std::vector<std::string> seen;  // the text as each OnChange found it
    // The handler reads Text() when called, so seen holds the text after each change, not before
    // it.
    edit.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &edit);
        seen.push_back(edit.Text().Bytes());
    };

    edit.SetText("abc");
    EXPECT_EQ(seen, (std::vector<std::string>{"abc"}));
    EXPECT_EQ(line->text(), QStringLiteral("abc"));

    // Equal text must be filtered out before OnChange fires.
    edit.SetText("abc");
    EXPECT_EQ(seen.size(), 1u) << "same text must not count as a change";

    // Big5 bytes in, Unicode on screen.
    edit.SetText("\xC4\xE1\xBC\x76");
    EXPECT_EQ(line->text(), QString::fromUtf8("攝影"));
    // Clearing to empty is a change too, so seen ends with an empty string.
    edit.SetText("");
    EXPECT_EQ(seen, (std::vector<std::string>{"abc", "\xC4\xE1\xBC\x76", ""}));

    // Typed, a character at a time.
    seen.clear();
    Type(line, QStringLiteral("ok"));
    // Each typed character fires once: after 'o' the text is "o", after 'k' it is "ok".
    EXPECT_EQ(seen, (std::vector<std::string>{"o", "ok"}));
    EXPECT_EQ(edit.Text().Bytes(), "ok");

    // Put on the widget directly, as input methods and paste do.
    seen.clear();
    // A change made on the QLineEdit itself still reaches OnChange, with the text turned back into
    // Big5 bytes.
    line->setText(QString::fromUtf8("攝影機"));
    EXPECT_EQ(seen, (std::vector<std::string>{"\xC4\xE1\xBC\x76\xBE\xF7"}));
    edit.SetText("\xC4\xE1\xBC\x76\xBE\xF7");
    EXPECT_EQ(seen.size(), 1u) << "what was typed is already the text";
}

// ---- TScrollBar ----

TEST(ScrollBar, SetPositionClampsAndReportsOnlyRealChanges) {
    TScrollBar bar(nullptr);
    auto* widget = static_cast<QScrollBar*>(bar.Widget());
    std::vector<int> seen;  // Position as each OnChange found it
    bar.OnChange = [&](TObject*) { seen.push_back(bar.Position()); };
    // Default range is 0 to 100.
    ASSERT_EQ(bar.Min(), 0);
    ASSERT_EQ(bar.Max(), 100);

    // Steps run in order, each starting from the previous step's position; e.g. "below Min while
    // at Min" starts at 0, clamps -50 to 0, finds it equal and fires nothing.
    const struct {
        const char* what;
        int set;
        int position;
        bool change;
        // clang-format off
    } steps[] = {
        {"inside the range", 40, 40, true},
        {"the current position", 40, 40, false},
        {"below Min", -5, 0, true},
        {"below Min while at Min", -50, 0, false},
        {"above Max", 150, 100, true},
        {"exactly Max while at Max", 100, 100, false},
        {"Min exactly", 0, 0, true},
    };
    // clang-format on
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        seen.clear();
        bar.SetPosition(step.set);
        EXPECT_EQ(bar.Position(), step.position);
        // The Qt widget's value must follow Position, not just the wrapper's own state.
        EXPECT_EQ(widget->value(), step.position);
        EXPECT_EQ(seen, step.change ? std::vector<int>{step.position} : std::vector<int>{});
    }

    // A narrower range pulls the position in, and says so once.
    bar.SetPosition(90);
    seen.clear();
    bar.SetMax(50);
    EXPECT_EQ(seen, std::vector<int>{50});
    EXPECT_EQ(widget->maximum(), 50);
    seen.clear();
    // Raising Min to 20 keeps 50 inside 20..50, so nothing fires.
    bar.SetMin(20);
    EXPECT_TRUE(seen.empty());
    // Arguments are position, min, max (SetParams(80, 0, 255) below starts at 80); Min 60 above
    // Max 40 must throw and leave range and position as they were.
    EXPECT_THROW(bar.SetParams(30, 60, 40), Exception);
    EXPECT_EQ(bar.Min(), 20);
    EXPECT_EQ(bar.Max(), 50);
    EXPECT_EQ(bar.Position(), 50);
}

TEST(ScrollBar, UserMovesThroughTheWidgetRunOnChangeOnce) {
    TScrollBar bar(nullptr);
    // Position 10 in a 0..50 range, with a large change of 10.
    bar.SetParams(10, 0, 50);
    bar.SetLargeChange(10);
    auto* widget = static_cast<QScrollBar*>(bar.Widget());
    std::vector<int> seen;
    bar.OnChange = [&](TObject*) { seen.push_back(bar.Position()); };

    // Moving the Qt widget directly fires OnChange exactly once.
    widget->setValue(30);
    EXPECT_EQ(seen, std::vector<int>{30});
    // A single step adds 1 (30 to 31); a page step adds the large change, 31 + 10 = 41.
    widget->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(seen, (std::vector<int>{30, 31}));
    widget->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(seen, (std::vector<int>{30, 31, 41}));
    // Setting the value the widget already holds fires nothing.
    widget->setValue(41);
    EXPECT_EQ(seen.size(), 3u);
    // SliderToMaximum goes to 50; a further single step at the end changes nothing and so fires
    // nothing.
    widget->triggerAction(QAbstractSlider::SliderToMaximum);
    widget->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // already at the end
    EXPECT_EQ(seen, (std::vector<int>{30, 31, 41, 50}));
    EXPECT_EQ(bar.Position(), 50);
}

TEST(ScrollBar, KeysMoveAsOnThePlatform) {
    // Left and Up lower the position by the small change, Right and Down raise
    // it, the page keys move by the large change, Home and End go to the ends.
    const struct {
        Qt::Key key;
        int position;
        // clang-format off
    } keys[] = {
        {Qt::Key_Left, 79}, {Qt::Key_Right, 81}, {Qt::Key_Up, 79},     {Qt::Key_Down, 81},
        {Qt::Key_PageUp, 70}, {Qt::Key_PageDown, 90}, {Qt::Key_Home, 0}, {Qt::Key_End, 255},
    };
    // clang-format on
    for (const auto& step : keys) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
        // A fresh bar per key, so each starts at 80 in 0..255 with large change 10: PageUp gives
        // 80 - 10 = 70, End gives 255.
        TScrollBar bar(nullptr);
        bar.SetParams(80, 0, 255);
        bar.SetLargeChange(10);
        int changes = 0;
        bar.OnChange = [&](TObject*) { ++changes; };
        QTest::keyClick(bar.Widget(), step.key);
        EXPECT_EQ(bar.Position(), step.position);
        // Each key press must fire OnChange exactly once.
        EXPECT_EQ(changes, 1);
    }
}

// ---- Layout and fonts ----

TRect BoundsOf(const TControl& control) {
    // Right and bottom come from Left + Width and Top + Height, so the result compares directly
    // with AdjustedClientRect.
    return TRect{control.Left(), control.Top(), control.Left() + control.Width(), control.Top() + control.Height()};
}

TEST(GroupBox, ClientAreaStartsBelowTheCaptionLine) {
    TGroupBox box(nullptr);
    // Height -16 becomes a 16-pixel Qt font, as the ParentFont test checks through pixelSize.
    box.Font()->SetHeight(-16);
    box.SetBounds(0, 0, 200, 100);
    // In a 200 x 100 box the frame takes 2 pixels at left, right and bottom, and the client area
    // starts at 22 below the caption line for this font.
    EXPECT_EQ(box.AdjustedClientRect(), (TRect{2, 22, 198, 98}));

    // An alClient child fills exactly that area, also after a resize.
    TPanel inner(nullptr);
    inner.SetParent(&box);
    inner.SetAlign(alClient);
    EXPECT_EQ(BoundsOf(inner), (TRect{2, 22, 198, 98}));
    // The alClient child follows the resize: 300 x 150 gives 2, 22, 298, 148.
    box.SetBounds(0, 0, 300, 150);
    EXPECT_EQ(BoundsOf(inner), (TRect{2, 22, 298, 148}));
}

TEST(ParentFont, ChildrenFollowTheirParentUnlessGivenTheirOwn) {
    TPanel parent(nullptr);
    parent.Font()->SetHeight(-16);
    parent.Font()->SetStyle(fsBold);

    TButton inherits(nullptr);
    inherits.SetParent(&parent);
    TButton own(nullptr);
    // Giving own a font of its own before parenting turns ParentFont off, so the later SetParent
    // leaves it alone.
    own.Font()->SetHeight(-20);
    EXPECT_FALSE(own.ParentFont());
    own.SetParent(&parent);
    TPanel inner(nullptr);
    inner.SetParent(&parent);
    TLabel grandchild(nullptr);
    // The grandchild sits on inner, so the font must pass through an intermediate panel.
    grandchild.SetParent(&inner);

    EXPECT_TRUE(inherits.ParentFont());
    EXPECT_EQ(inherits.Font()->Height(), -16);
    EXPECT_EQ(inherits.Font()->Style(), TFontStyles{fsBold});
    // The Qt widget's font must change too, not only the wrapper's Font object.
    EXPECT_EQ(inherits.Widget()->font().pixelSize(), 16);
    EXPECT_TRUE(inherits.Widget()->font().bold());
    EXPECT_EQ(own.Font()->Height(), -20);
    EXPECT_EQ(grandchild.Font()->Height(), -16);

    // A later change on the parent reaches every control still following it, through inner to the
    // grandchild, while own keeps -20.
    parent.Font()->SetHeight(-12);
    EXPECT_EQ(inherits.Font()->Height(), -12);
    EXPECT_TRUE(inherits.ParentFont());
    EXPECT_EQ(inherits.Widget()->font().pixelSize(), 12);
    EXPECT_EQ(grandchild.Font()->Height(), -12);
    EXPECT_EQ(grandchild.Widget()->font().pixelSize(), 12);
    EXPECT_EQ(own.Font()->Height(), -20);
    EXPECT_EQ(own.Widget()->font().pixelSize(), 20);

    // Asking for the parent's font again takes it at once.
    own.SetParentFont(true);
    EXPECT_EQ(own.Font()->Height(), -12);
    EXPECT_EQ(own.Widget()->font().pixelSize(), 12);
}

TEST(GroupBox, CaptionSitsIndentedOnTheFramesTopLine) {
    TGroupBox box(nullptr);
    box.Font()->SetHeight(-16);
    box.SetColor(clWhite);
    box.SetBounds(0, 0, 120, 60);
    box.SetCaption("Orvane");
    // Renders the widget offscreen and converts to RGB32 so every pixel read has one format.
    const QImage shown = box.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The frame's top line is expected at half the caption's text height.
    const int line = vcl::TextHeight(*box.Font()) / 2;
    // A pixel counts as ink when darker than grey 224 on the white background.
    const auto ink = [&](int x, int y) { return qGray(shown.pixel(x, y)) < 224; };  // on white
    // The frame's top line runs left of the caption and right of it, not above it.
    EXPECT_TRUE(ink(0, line));
    EXPECT_TRUE(ink(4, line));
    EXPECT_TRUE(ink(110, line));
    // Three pixels above the line at x = 4 must be background.
    EXPECT_FALSE(ink(4, line - 3));
    // The caption starts a few pixels in, nothing of it at the box's edge.
    int firstInk = -1;
    // Scans columns left to right, above the line, for the first dark pixel, which belongs to the
    // caption; it must lie 8 to 15 pixels in.
    for (int x = 0; x < shown.width() && firstInk < 0; ++x)
        for (int y = 0; y < line - 1 && firstInk < 0; ++y)
            if (ink(x, y)) firstInk = x;
    EXPECT_GE(firstInk, 8);
    EXPECT_LT(firstInk, 16);
}

TEST(Palette, DisabledControlsKeepTheStylesGreyCaption) {
    TButton button(nullptr);
    button.Font()->SetColor(clBlack);
    // Active and inactive button text take the font colour, while the disabled group keeps the
    // style's own colour.
    const QPalette palette = button.Widget()->palette();
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::ButtonText), QColor(Qt::black));
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::ButtonText), QColor(Qt::black));
    EXPECT_NE(palette.color(QPalette::Disabled, QPalette::ButtonText), QColor(Qt::black));
}

// ---- Tab order ----

TEST(TabOrder, VisitsTheStopsInOrderThroughContainersSkippingDisabledOnes) {
    // Made out of order on purpose: the tab order, not the order of making, counts.
    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    auto* last = new TButton(&form);
    last->SetParent(&form);
    auto* first = new TButton(&form);
    first->SetParent(&form);
    auto* box = new TGroupBox(&form);
    box->SetParent(&form);
    auto* inBox = new TEdit(&form);
    inBox->SetParent(box);
    auto* panel = new TPanel(&form);  // no tab stop
    panel->SetParent(box);
    auto* disabled = new TButton(&form);
    disabled->SetParent(&form);
    // The disabled button keeps tab order 2 but must be skipped.
    disabled->SetEnabled(false);
    auto* bar = new TScrollBar(&form);
    bar->SetParent(&form);
    // Tab orders 0 to 4 among the form's direct children; the group box at 1 lets Tab enter its
    // only stop, the edit.
    first->SetTabOrder(0);
    box->SetTabOrder(1);
    disabled->SetTabOrder(2);
    bar->SetTabOrder(3);
    last->SetTabOrder(4);

    // Keyboard focus and Tab only work once the form is shown and active; the wait fails the test
    // if it never becomes active.
    form.Show();
    form.Widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.Widget()));
    first->Widget()->setFocus(Qt::OtherFocusReason);
    std::vector<QWidget*> visited;
    // Four Tabs from first: into the box's edit, past the disabled button to the scroll bar, then
    // last, then around to first; the panel is never visited.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, (std::vector<QWidget*>{inBox->Widget(), bar->Widget(), last->Widget(), first->Widget()}));
    // Backtab from first goes around to last.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), last->Widget());
}

// ---- Names for screen readers ----

// An edit box and a scroll bar are read by the label in front of them on their
// line; a captioned control in between, another line or a label behind them
// names nothing.
TEST(LabelNames, ControlsWithoutCaptionsTakeTheLabelInFrontOnTheirLine) {
    // The bar spans 140..340 and the edit 350..390 at top 10; a 90-wide label at top 20 still
    // overlaps the bar's 10..27, one at -15 ends at 5, above them, and one at 400 sits right of
    // the bar.
    const struct {
        const char* what;
        int labelLeft, labelTop;
        bool buttonBetween;
        bool named;
        // clang-format off
    } cases[] = {
        {"label in front, touching",      0, 10, false, true},
        {"label in front, lines overlap", 0, 20, false, true},
        {"a button in between",           0, 10, true,  false},
        {"label on the line above",       0, -15, false, false},
        {"label behind them",           400, 10, false, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPanel form(nullptr);
        form.SetBounds(0, 0, 600, 100);
        auto* box = new TGroupBox(&form);  // the rule holds inside containers too
        box->SetParent(&form);
        box->SetBounds(0, 0, 600, 100);
        auto* label = new TLabel(&form);
        label->SetParent(box);
        label->SetBounds(c.labelLeft, c.labelTop, 90, 20);
        label->SetCaption("\xA4\x47\xAD\xC8\xA4\xC6\xBC\xC6\xAD\xC8");  // 二值化數值 in Big5
        // The button spans 95..135, between the label's right edge at 90 and the bar at 140, and
        // its caption cuts the label off.
        if (c.buttonBetween) {
            auto* button = new TButton(&form);
            button->SetParent(box);
            button->SetBounds(95, 10, 40, 20);
            button->SetCaption("OK");
        }
        auto* bar = new TScrollBar(&form);
        bar->SetParent(box);
        bar->SetBounds(140, 10, 200, 17);
        auto* edit = new TEdit(&form);
        edit->SetParent(box);
        edit->SetBounds(350, 10, 40, 21);
        edit->SetText("80");  // its own text is no caption that would stop the label
        // Naming starts from the top panel, so it must descend into the group box.
        vcl::NameControlsByLabels(form);
        // Expected name is the label's caption as Unicode, or empty when unnamed.
        const QString name = c.named ? QString::fromUtf8("二值化數值") : QString();
        EXPECT_EQ(bar->Widget()->accessibleName(), name);
        EXPECT_EQ(edit->Widget()->accessibleName(), name);
        // The label's buddy is the first control it names.
        EXPECT_EQ(static_cast<QLabel*>(label->Widget())->buddy(), c.named ? bar->Widget() : nullptr);
    }
}

// ---- Errors escaping event handlers ----

TEST(ErrorBoxText, AddsAFullStopOnlyAfterBytesThatSortAfterIt) {
    // A full stop is added only if the last byte, read as unsigned, compares greater than '.';
    // e.g. '0' (0x30) follows '.' (0x2E), so "10" becomes "10.", while '\n' comes before it and
    // empty input stays empty.
    const struct {
        std::string message;
        std::string shown;
        // clang-format off
    } cases[] = {
        {"", ""},
        {"abc", "abc."},
        {"abc.", "abc."},
        {"ab!", "ab!"},     // '!' sorts before '.'
        {"a-", "a-"},       // so does '-'
        {"a/", "a/."},      // '/' is the first byte after '.'
        {"line\n", "line\n"},
        {"10", "10."},
        {"\xC4\xE1", "\xC4\xE1."},  // a Big5 character: bytes >= 0x80
        {"x\x80", "x\x80."},
        {"x\xFF", "x\xFF."},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(ErrorBoxText(c.message).Bytes(), c.shown);
    }
}

TEST(HandlerErrors, ShownInTheErrorBoxAndTheControlStaysUsable) {
    const struct {
        const char* what;
        // raise throws the case's exception from inside OnClick.
        std::function<void()> raise;
        QString shown;
    } cases[] = {
        {"library error", [] { throw Exception("Camera not found"); }, QStringLiteral("Camera not found.")},
        {"ends in a full stop", [] { throw Exception("Done."); }, QStringLiteral("Done.")},
        {"ends before the full stop", [] { throw Exception("Stop!"); }, QStringLiteral("Stop!")},
        {"Big5 message", [] { throw Exception("\xB3\x73\xB1\xB5\xA5\xA2\xB1\xD1"); }, QString::fromUtf8("連接失敗.")},
        {"other exception", [] { throw std::runtime_error("out of memory"); }, QStringLiteral("out of memory.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TButton button(nullptr);
        int clicks = 0;
        button.OnClick = [&](TObject*) {
            ++clicks;
            c.raise();
        };
        // Collects each modal box opened while it exists, so the error box can be inspected once
        // click() returns.
        ModalAnswerer answerer;
        auto* widget = static_cast<QAbstractButton*>(button.Widget());
        // The exception must be caught before it leaves Qt's event dispatch and shown as one
        // critical box titled with the application's title.
        widget->click();
        ASSERT_EQ(answerer.Windows().size(), 1u);
        const ModalAnswerer::Seen& box = answerer.Windows()[0];
        EXPECT_EQ(box.text, c.shown);
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.title, vcl::ToQString(Application->Title()));
        // The error must disable neither the wrapper nor its widget.
        EXPECT_TRUE(button.Enabled());
        EXPECT_TRUE(widget->isEnabled());
        // The next click runs the handler again.
        widget->click();
        EXPECT_EQ(clicks, 2);
        EXPECT_EQ(answerer.Windows().size(), 2u);
    }
}

TEST(HandlerErrors, AbortShowsNothing) {
    TButton button(nullptr);
    int clicks = 0;
    button.OnClick = [&](TObject*) {
        ++clicks;
        // EAbort, even with an empty message, must be swallowed without a box.
        throw EAbort("");
    };
    ModalAnswerer answerer;
    // Both the wrapper's Click and the Qt widget's click path are checked.
    button.Click();
    static_cast<QAbstractButton*>(button.Widget())->click();
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(answerer.Windows().empty());
}

// ---- TTimer ----

TEST(Timer, RunsOnlyWhenEnabledWithAnIntervalAndAHandler) {
    const TNotifyEvent handler = [](TObject*) {};
    // Running needs all three at once: enabled, a positive interval and a handler; 0 and -5 both
    // count as no interval.
    const struct {
        bool enabled;
        int interval;
        bool hasHandler;
        bool running;
    } cases[] = {
        {true, 1000, true, true}, {false, 1000, true, false}, {true, 0, true, false},
        {true, -5, true, false},  {true, 1000, false, false}, {false, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << ", interval " << c.interval << ", handler " << c.hasHandler);
        // As a layout sets them, in its order...
        TTimer timer(nullptr);
        timer.SetEnabled(c.enabled);
        timer.SetInterval(c.interval);
        // SetEvent assigns the handler by its name, as a layout does.
        if (c.hasHandler) timer.SetEvent("OnTimer", handler);
        EXPECT_EQ(timer.Running(), c.running);
        // ...and as code sets them, handler first.
        TTimer coded(nullptr);
        if (c.hasHandler) coded.OnTimer = handler;
        coded.SetInterval(c.interval);
        // Enabled last here, so both orders must reach the same state.
        coded.SetEnabled(c.enabled);
        EXPECT_EQ(coded.Running(), c.running);
    }
}

TEST(Timer, StopsWhenAnyConditionGoes) {
    TTimer timer(nullptr);
    // A fresh timer runs with only a handler, so it starts enabled with a positive interval.
    timer.SetEvent("OnTimer", [](TObject*) {});
    ASSERT_TRUE(timer.Running());
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Running());
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Running());
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Running());
    timer.SetInterval(50);
    EXPECT_TRUE(timer.Running());
    // Clearing OnTimer by plain assignment stops the timer, and assigning one restarts it.
    timer.OnTimer = nullptr;
    EXPECT_FALSE(timer.Running());
    timer.OnTimer = [](TObject*) {};
    EXPECT_TRUE(timer.Running());
}

TEST(Timer, TicksRunTheHandlerWithTheTimerAsSender) {
    TTimer timer(nullptr);
    // A 1 ms interval makes the first tick come quickly.
    timer.SetInterval(1);
    TObject* sender = nullptr;
    QEventLoop loop;
    timer.SetEvent("OnTimer", [&](TObject* s) {
        sender = s;
        // quit ends the nested loop after the first tick.
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);  // a broken timer must not hang the run
    loop.exec();
    // sender stays null if only the safety timeout ended the loop.
    EXPECT_EQ(sender, &timer);
}

TEST(Timer, TicksNeverComeEarly) {
    // The intervals are what the user sees ("2.bmp" every second).
    TTimer timer(nullptr);
    timer.SetInterval(100);
    std::vector<qint64> ticks;
    QElapsedTimer clock;
    QEventLoop loop;
    clock.start();  // before the count restarts, so the clock never runs behind it
    timer.SetEvent("OnTimer", [&](TObject*) {
        ticks.push_back(clock.elapsed());
        // Stops after five ticks; if they never come, the 10 s single shot ends the loop and the
        // size check fails.
        if (ticks.size() == 5) loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(ticks.size(), 5u);
    // Tick i + 1 must come no earlier than (i + 1) x 100 ms after the start, e.g. the fifth at 500
    // ms or later.
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_GE(ticks[i], 100 * static_cast<qint64>(i + 1)) << "tick " << i + 1;
}

}  // namespace
