/*
 * Builds the control tree on top of Qt widgets. TControl keeps its own position, size, visibility,
 * caption, font and colour, and pushes each of them to a widget that the concrete class attaches
 * once. TWinControl adds a list of children, a tab list and a window-system handle that is made
 * only when first asked for. SetParent registers a child with its new parent and moves the child's
 * widget under the parent's ChildHost. A parent's font and colour then flow down to every child
 * whose ParentFont or ParentColor flag is set. Layout properties arrive by name through
 * SetProperty, and names with a "Font." prefix go to the font.
 */
#include "vcl/Controls.h"

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "vcl/QtBridge.h"
#include "vcl/SysUtils.h"
#include "win/Window.h"

namespace {

// Rounds to the nearest value rather than truncating: MulDiv(10, 3, 2) = lround(15.0) = 15, and
// MulDiv(7, 96, 120) = lround(5.6) = 6.
int MulDiv(int value, int numerator, int denominator) {
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

// Unknown sub-property names throw EReadError with the full "Font." name, so reading a layout that
// uses an unsupported font property fails instead of skipping it.
void SetFontProperty(TFont& font, const std::string& name, const TFormValue& value) {
    if (name == "Name") font.SetName(value.AsAnsi());
    else if (name == "Height") font.SetHeight(static_cast<int>(value.integer));
    else if (name == "Charset") (void)0;  // every character set draws through Unicode here
    else if (name == "Color") font.SetColor(vcl::ParseColor(value));
    else if (name == "Style") {
        // The style is a set that starts empty and gets each listed member ORed in: [fsBold,
        // fsItalic] gives fsBold | fsItalic, and an empty list clears every style. An unknown
        // member throws before SetStyle runs, so the font stays unchanged.
        TFontStyles style = 0;
        for (const std::string& member : value.members) {
            if (member == "fsBold") style |= fsBold;
            else if (member == "fsItalic") style |= fsItalic;
            else if (member == "fsUnderline") style |= fsUnderline;
            else if (member == "fsStrikeOut") style |= fsStrikeOut;
            else throw EReadError("Invalid property value");
        }
        font.SetStyle(style);
    } else {
        throw EReadError(AnsiString("Error reading Font." + name + ": Property does not exist"));
    }
}

}  // namespace

// The widget is held through a QPointer, so Widget() returns null once Qt has deleted the widget,
// for example together with a Qt parent, instead of leaving a dangling pointer.
struct TControl::Peer {
    QPointer<QWidget> widget;
};

// The font's OnChange is the one route by which font edits reach the widget. Any change made
// through Font() also marks the control as no longer following its parent's font.
TControl::TControl(TComponent* owner) : TComponent(owner), peer_(std::make_unique<Peer>()), font_(std::make_unique<TFont>()) {
    font_->OnChange = [this] {
        parentFont_ = false;
        ApplyFont();
    };
}

// The control leaves its parent's lists first, so the parent never holds a pointer to a destroyed
// control. Deleting the widget's data is harmless when Qt has already removed the widget, because
// the QPointer then gives null.
TControl::~TControl() {
    if (parent_) parent_->RemoveControl(this);
    delete peer_->widget.data();
}

QWidget* TControl::Widget() const { return peer_->widget.data(); }

// The widget starts hidden, and SetVisible decides later once a parent exists. ApplyFont pushes a
// font that may have been set before the widget existed.
void TControl::AttachWidget(QWidget* widget) {
    peer_->widget = widget;
    widget->hide();
    ApplyFont();
}

// Setting the same parent again returns early, so the control is never inserted twice. Otherwise
// the order is: leave the old parent, move the widget under the new ChildHost (no Qt parent when
// the new parent is null), register with the new parent, inherit its font and colour, then push
// geometry and visibility.
void TControl::SetParent(TWinControl* parent) {
    if (parent_ == parent) return;
    if (parent_) parent_->RemoveControl(this);
    parent_ = parent;
    if (QWidget* widget = Widget()) {
        widget->setParent(parent_ ? parent_->ChildHost() : nullptr);
        widget->hide();
    }
    if (parent_) {
        parent_->InsertControl(this);
        if (parentFont_) ParentFontChanged();
        if (parentColor_) {
            color_ = parent_->Color();
            ApplyColor();
        }
    }
    ApplyGeometry();
    // This re-applies the stored visibility now that the widget has a parent. With no parent, and
    // unless the control is TopLevel, the widget stays hidden.
    SetVisible(visible_);
}

void TControl::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    // Only the sizes are clamped: SetBounds(5, 5, -10, 20) stores width 0, while negative
    // positions are kept as they are.
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    ApplyGeometry();
}

// The parent realigns all its children. Switching back to alNone does not restore the bounds the
// control had before it was aligned.
void TControl::SetAlign(TAlign align) {
    align_ = align;
    if (parent_) parent_->AlignControls();
}

void TControl::ApplyGeometry() {
    if (QWidget* widget = Widget()) widget->setGeometry(left_, top_, width_, height_);
}

void TControl::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (QWidget* widget = Widget()) widget->setEnabled(enabled);
}

// visible_ is stored even when the widget cannot be shown yet, so that a later SetParent applies
// it.
void TControl::SetVisible(bool visible) {
    visible_ = visible;
    // A child widget without a parent would turn into a window of its own.
    if (QWidget* widget = Widget(); widget && (parent_ || TopLevel())) widget->setVisible(visible);
}

// An equal caption returns here, so CaptionChanged runs only on a real change.
void TControl::SetCaption(const AnsiString& caption) {
    if (caption_ == caption) return;
    caption_ = caption;
    CaptionChanged();
}

// Setting the flag with a parent copies the parent's font at once. Setting it without a parent
// waits until SetParent. Clearing it keeps the current font as the control's own.
void TControl::SetParentFont(bool parentFont) {
    parentFont_ = parentFont;
    if (parentFont_ && parent_) ParentFontChanged();
}

// Assign goes through OnChange, which applies the font to the widget. Setting the flag back
// afterwards keeps the control following its parent for the next change.
void TControl::ParentFontChanged() {
    font_->Assign(*parent_->Font());  // clears parentFont_ through OnChange
    parentFont_ = true;
}

// The palette is copied from the widget, so the background roles that ApplyColor set stay in place
// and only the text roles change.
void TControl::ApplyFont() {
    if (QWidget* widget = Widget()) {
        widget->setFont(vcl::ToQFont(*font_));
        // Active and inactive only: the disabled group keeps the style's grey,
        // so a disabled control looks disabled.
        QPalette palette = widget->palette();
        const QColor text = vcl::ToQColor(font_->Color());
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
                palette.setColor(group, role, text);
        widget->setPalette(palette);
    }
}

// Any explicit colour stops the control following its parent, even when it equals the current one.
// An equal colour skips ApplyColor, and TControl's own ApplyColor does nothing.
void TControl::SetColor(TColor color) {
    parentColor_ = false;
    if (color_ == color) return;
    color_ = color;
    ApplyColor();
}

// The rectangle is in the control's own coordinates with origin 0,0. TForm overrides it to take
// off its frame.
TRect TControl::ClientRect() const { return TRect{0, 0, width_, height_}; }

// Each value is scaled on its own, so the right edge may drift by one. Left 3 and width 3 at 3/2
// give 5 and 5, a right edge of 10, while 6 × 1.5 is 9.
void TControl::ScaleBounds(int numerator, int denominator) {
    SetBounds(MulDiv(left_, numerator, denominator), MulDiv(top_, numerator, denominator), MulDiv(width_, numerator, denominator),
              MulDiv(height_, numerator, denominator));
}

// Left, Top, Width and Height each go through SetBounds separately, so a windowed control may
// realign once per property.
void TControl::SetProperty(const std::string& name, const TFormValue& value) {
    if (name == "Left") SetLeft(static_cast<int>(value.integer));
    else if (name == "Top") SetTop(static_cast<int>(value.integer));
    else if (name == "Width") SetWidth(static_cast<int>(value.integer));
    else if (name == "Height") SetHeight(static_cast<int>(value.integer));
    else if (name == "Caption") SetCaption(value.AsAnsi());
    else if (name == "Enabled") SetEnabled(value.AsBool());
    else if (name == "Visible") SetVisible(value.AsBool());
    else if (name == "Color") SetColor(vcl::ParseColor(value));
    else if (name == "ParentFont") SetParentFont(value.AsBool());
    else if (name == "ParentColor") {
        // When the flag is set and there is a parent, the parent's colour is copied now; with no
        // parent it is copied at SetParent. Clearing the flag leaves the current colour as it is.
        parentColor_ = value.AsBool();
        if (parentColor_ && parent_) {
            color_ = parent_->Color();
            ApplyColor();
        }
    } else if (name == "Align") {
        // Only alClient and alNone are accepted from a layout. The other TAlign values throw here.
        if (value.identifier == "alClient") SetAlign(alClient);
        else if (value.identifier == "alNone") SetAlign(alNone);
        else throw EReadError("Invalid property value");
    } else if (name.rfind("Font.", 0) == 0) {
        // "Font." is five characters long, so "Font.Height" passes "Height" on.
        SetFontProperty(*font_, name.substr(5), value);
    } else {
        TComponent::SetProperty(name, value);
    }
}

// The window-system side of a windowed control: the handle in the table.
class TWinControl::ControlWindow final : public win::Window {
public:
    explicit ControlWindow(TWinControl& control) : control_(control) {}
    // Hands the parent's handle to Register and returns what Register gives back.
    HWND Create(HWND parent) { return Register(parent); }
    // Child windows go where the control's children live (inside a form's scrolling frame).
    QWidget* Widget() const override { return control_.ChildHost(); }

protected:
    // The control keeps no state of its own about the window, so nothing needs resetting when the
    // window goes.
    void Destroyed() override {}

private:
    // The window lives in the control's unique_ptr, so this reference never outlives the control.
    TWinControl& control_;
};

// The window object exists from construction, but no handle is made until Handle() is called.
TWinControl::TWinControl(TComponent* owner) : TControl(owner), window_(std::make_unique<ControlWindow>(*this)) {}

// The children's parent_ is cleared directly rather than through RemoveControl, because the lists
// are cleared whole afterwards. Their widgets are detached because Qt deletes child widgets
// together with this control's widget in ~TControl.
TWinControl::~TWinControl() {
    DestroyHandle();
    // The children outlive this control when their owner is someone else: they
    // keep their widgets and lose only their parent.
    for (TControl* control : controls_) {
        control->parent_ = nullptr;
        if (QWidget* widget = control->Widget()) {
            widget->hide();
            widget->setParent(nullptr);
        }
    }
    controls_.clear();
    tabList_.clear();
}

// The handle is made recursively, so asking a deep child for its handle makes every missing
// ancestor handle first, starting from the top.
HWND TWinControl::Handle() {
    if (!HandleAllocated()) {
        // A window is made below its parent's, so the parent's comes first.
        HWND parentHandle = Parent() ? Parent()->Handle() : nullptr;
        window_->Create(parentHandle);
    }
    return window_->Handle();
}

bool TWinControl::HandleAllocated() const { return window_->Handle() != nullptr; }

// Does nothing when no handle exists yet.
void TWinControl::DestroyHandle() {
    if (HandleAllocated()) DestroyWindow(window_->Handle());
}

// By default children sit directly in the control's own widget. TForm returns its client area
// instead.
QWidget* TWinControl::ChildHost() const { return Widget(); }

// Every control goes into controls_, but only windowed ones join tabList_. They are appended, so a
// newly inserted control comes last in the tab order.
void TWinControl::InsertControl(TControl* control) {
    controls_.push_back(control);
    if (auto* winControl = dynamic_cast<TWinControl*>(control)) {
        tabList_.push_back(winControl);
        ApplyTabOrder();
    }
    if (control->Align() != alNone) AlignControls();
}

void TWinControl::RemoveControl(TControl* control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
    tabList_.erase(std::remove(tabList_.begin(), tabList_.end(), control), tabList_.end());
}

// Returns the control's index in the parent's tab list. It returns 0 when there is no parent and
// -1 when the control is not in the list.
int TWinControl::TabOrder() const {
    if (!Parent()) return 0;
    const auto& list = Parent()->tabList_;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// The control is removed before the clamp, so the size counts only the others. With three others,
// 10 is clamped to 3 (last place) and -2 to 0 (first place).
void TWinControl::SetTabOrder(int order) {
    if (!Parent()) return;
    auto& list = Parent()->tabList_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    order = std::clamp(order, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + order, this);
    Parent()->ApplyTabOrder();
}

// A tab stop gets StrongFocus, which covers both Tab and click. Turning the stop off lowers the
// policy to ClickFocus, except that a widget with NoFocus keeps NoFocus.
void TWinControl::SetTabStop(bool tabStop) {
    tabStop_ = tabStop;
    if (QWidget* widget = Widget()) {
        if (tabStop) widget->setFocusPolicy(Qt::StrongFocus);
        else if (widget->focusPolicy() != Qt::NoFocus) widget->setFocusPolicy(Qt::ClickFocus);
    }
}

// Qt links the tab order pair by pair across the whole window, so a change in one container means
// rebuilding the full chain from the root. A chain [A, B, C] gives the links A→B and B→C.
void TWinControl::ApplyTabOrder() {
    // Tab walks one chain through the whole window: each parent's stops in its
    // tab order, a container's own stops right after the container's place.
    const TWinControl* root = this;
    while (root->Parent()) root = root->Parent();
    std::vector<QWidget*> chain;
    root->CollectTabStops(chain);
    for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// The walk is depth first: each windowed control's widget is followed by its own descendants. A
// control that is no tab stop is left out of the chain, but its children are still collected.
void TWinControl::CollectTabStops(std::vector<QWidget*>& chain) const {
    for (const TWinControl* control : tabList_) {
        if (control->tabStop_ && control->Widget()) chain.push_back(control->Widget());
        control->CollectTabStops(chain);
    }
}

// Only alClient is handled. Each alClient child gets the whole adjusted area, so several of them
// overlap, and children with other alignments are not moved.
void TWinControl::AlignControls() {
    const TRect area = AdjustedClientRect();
    for (TControl* control : controls_)
        if (control->Align() == alClient) control->SetBounds(area.Left, area.Top, area.Width(), area.Height());
}

// Width and height are compared before the base call, because afterwards Width() and Height()
// already return the new values. Moving the control without resizing it does not realign.
void TWinControl::SetBounds(int left, int top, int width, int height) {
    const bool resized = width != Width() || height != Height();
    TControl::SetBounds(left, top, width, height);
    if (resized) AlignControls();
}

// The loop runs over a copy of controls_, so it is unaffected if a child's scaling changes the
// list. The final AlignControls makes alClient children fill the scaled area exactly, whatever
// rounding their own scaling left.
void TWinControl::ScaleBounds(int numerator, int denominator) {
    TControl::ScaleBounds(numerator, denominator);
    for (TControl* control : std::vector<TControl*>(controls_)) control->ScaleBounds(numerator, denominator);
    AlignControls();
}

void TWinControl::SetProperty(const std::string& name, const TFormValue& value) {
    if (name == "TabOrder") SetTabOrder(static_cast<int>(value.integer));
    else if (name == "TabStop") SetTabStop(value.AsBool());
    else TControl::SetProperty(name, value);
}

// Each child that follows the parent's font gets it through ParentFontChanged, whose Assign
// applies it. A windowed child then runs this method too, so the font travels down the whole tree.
void TWinControl::ApplyFont() {
    TControl::ApplyFont();
    for (TControl* control : controls_)
        if (control->ParentFont()) control->ParentFontChanged();
}

// autoFillBackground makes Qt paint the Window colour. Children that follow the parent's colour
// copy it and apply it, and windowed children pass it further down.
void TWinControl::ApplyColor() {
    if (QWidget* widget = Widget()) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, vcl::ToQColor(Color()));
        palette.setColor(QPalette::Button, vcl::ToQColor(Color()));
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
    }
    for (TControl* control : controls_)
        if (control->ParentColor()) {
            control->color_ = Color();
            control->ApplyColor();
        }
}
