/*
 * Builds the standard controls. Each constructor makes a Qt widget, attaches it and gives a
 * default size. The layout reader reaches each control through SetProperty and SetEvent, which
 * handle the names they know and pass the rest to the base class. Caption changes reach the widget
 * through CaptionChanged. User actions come back through Qt signals connected to the control, and
 * handlers run through vcl::DispatchEvent. Group boxes and scroll bars use Qt subclasses that
 * paint and handle keys their own way.
 */
#include "vcl/StdCtrls.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>
#include <algorithm>

#include "vcl/QtBridge.h"
#include "vcl/SysUtils.h"

namespace {
// The cast is unchecked: each caller asks only for the widget type its own constructor attached.
template <class W>
W* WidgetOf(const TControl* control) {
    return static_cast<W*>(control->Widget());
}
}  // namespace

TButton::TButton(TComponent* owner) : TWinControl(owner) {
    auto* button = new QPushButton;
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    // A click by mouse or keyboard runs Click, the one path to OnClick.
    QObject::connect(button, &QPushButton::clicked, [this] { Click(); });
    AttachWidget(button);
    SetTabStop(true);
    SetBounds(0, 0, 75, 25);
}

void TButton::Click() { vcl::DispatchEvent(OnClick, this); }

void TButton::SetEvent(const std::string& name, TNotifyEvent handler) {
    if (name == "OnClick") OnClick = std::move(handler);
    else TWinControl::SetEvent(name, std::move(handler));
}

void TButton::CaptionChanged() { WidgetOf<QPushButton>(this)->setText(vcl::ToQString(Caption())); }

TLabel::TLabel(TComponent* owner) : TControl(owner) {
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    AttachWidget(label);
    SetParentColorFlag(true);
    SetBounds(0, 0, 65, 17);
}

void TLabel::SetProperty(const std::string& name, const TFormValue& value) {
    // The label keeps the size it was given; automatic sizing is not offered.
    if (name == "AutoSize" && !value.AsBool()) return;
    TControl::SetProperty(name, value);
}

void TLabel::CaptionChanged() { WidgetOf<QLabel>(this)->setText(vcl::ToQString(Caption())); }

namespace {

// A group box as the layout means it: an etched frame around the client area,
// its top line through the middle of the caption, the caption indented on it.
class GroupBoxWidget final : public QGroupBox {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const QRect r = rect();
        // The line is half the text height, so the frame's top passes through the caption's
        // middle: a 16-pixel text puts it at y 8.
        const int line = metrics.height() / 2;
        // A pen-drawn rectangle covers width + 1 pixels: shadow outside at the top
        // left, light outside at the bottom right.
        const QRect frame(r.left(), r.top() + line, r.width() - 2, r.height() - line - 2);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawRect(frame);
        painter.setPen(palette().color(QPalette::Light));
        // The light copy, one pixel down and right, gives the etched look. Shrinking the frame by
        // 2 keeps both copies inside: width 100 draws the dark frame over x 0..98 and the light
        // one over 1..99.
        painter.drawRect(frame.translated(1, 1));
        if (title().isEmpty()) return;
        constexpr int kIndent = 8;
        // The caption box is 4 pixels wider than the text and is filled with the window colour
        // first, erasing the frame line behind it.
        const QRect caption(kIndent, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
        painter.fillRect(caption, palette().color(QPalette::Window));
        // The text colour follows the enabled state through the palette group.
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(caption, Qt::AlignCenter, title());
    }
};

// The platform's scroll bar keys (Qt's horizontal bar turns Left and Right
// round), and a focus mark on the thumb, which Qt's styles leave out.
class ScrollBarWidget final : public QScrollBar {
public:
    ScrollBarWidget() : QScrollBar(Qt::Horizontal) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Left and Up always step down and Right and Down always step up, whatever the
        // orientation. Other keys go to Qt; handled keys are marked accepted.
        switch (event->key()) {
            case Qt::Key_Left:
            case Qt::Key_Up: triggerAction(SliderSingleStepSub); break;
            case Qt::Key_Right:
            case Qt::Key_Down: triggerAction(SliderSingleStepAdd); break;
            case Qt::Key_PageUp: triggerAction(SliderPageStepSub); break;
            case Qt::Key_PageDown: triggerAction(SliderPageStepAdd); break;
            case Qt::Key_Home: triggerAction(SliderToMinimum); break;
            case Qt::Key_End: triggerAction(SliderToMaximum); break;
            default: QScrollBar::keyPressEvent(event); return;
        }
        event->accept();
    }

    void paintEvent(QPaintEvent* event) override {
        QScrollBar::paintEvent(event);
        // Only a focused bar gets the mark, drawn over Qt's own painting.
        if (!hasFocus()) return;
        QStyleOptionSlider slider;
        initStyleOption(&slider);
        QStyleOptionFocusRect mark;
        mark.initFrom(this);
        // The mark sits 2 pixels inside the thumb rectangle that the style reports.
        mark.rect = style()->subControlRect(QStyle::CC_ScrollBar, &slider, QStyle::SC_ScrollBarSlider, this).adjusted(2, 2, -2, -2);
        mark.backgroundColor = palette().color(QPalette::Button);
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &mark, &painter, this);
    }
};

}  // namespace

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner) {
    auto* box = new GroupBoxWidget;
    // The group box itself never takes focus.
    box->setFocusPolicy(Qt::NoFocus);
    AttachWidget(box);
    SetBounds(0, 0, 185, 105);
}

TRect TGroupBox::AdjustedClientRect() const {
    const TRect r = ClientRect();
    // Children sit inside the frame: 2 pixels in from each side and text height + 3 below the top.
    // A 16-pixel font in a client rect of 0,0,185,105 leaves 2,19 to 183,103.
    return TRect{r.Left + 2, r.Top + vcl::TextHeight(*Font()) + 3, r.Right - 2, r.Bottom - 2};
}

void TGroupBox::CaptionChanged() { WidgetOf<QGroupBox>(this)->setTitle(vcl::ToQString(Caption())); }

TEdit::TEdit(TComponent* owner) : TWinControl(owner) {
    auto* edit = new QLineEdit;
    edit->setFocusPolicy(Qt::StrongFocus);
    // Every text change, typed or set by code, reaches TextEdited; updatingWidget_ lets it tell
    // the two apart.
    QObject::connect(edit, &QLineEdit::textChanged, [this] { TextEdited(); });
    AttachWidget(edit);
    SetTabStop(true);
    SetBounds(0, 0, 121, 21);
}

void TEdit::SetText(const AnsiString& text) { SetCaption(text); }

void TEdit::CaptionChanged() {
    // Programmatic change: show it, and let the widget's change signal run OnChange.
    auto* edit = WidgetOf<QLineEdit>(this);
    const QString shown = vcl::ToQString(Caption());
    if (edit->text() != shown) {  // a typed change is on screen already, cursor and all
        // The flag stops setText's textChanged from feeding the same text back through SetCaption.
        updatingWidget_ = true;
        edit->setText(shown);
        updatingWidget_ = false;
    }
    // OnChange runs here even when the widget already showed the text.
    vcl::DispatchEvent(OnChange, this);
}

void TEdit::TextEdited() {
    if (updatingWidget_) return;
    // The typed text is converted to AnsiString bytes before it becomes the caption.
    TControl::SetCaption(AnsiString(text::ToAnsi(WidgetOf<QLineEdit>(this)->text())));
}

void TEdit::SetProperty(const std::string& name, const TFormValue& value) {
    // Text in a layout is the same as setting the caption.
    if (name == "Text") SetText(value.AsAnsi());
    else TWinControl::SetProperty(name, value);
}

void TEdit::SetEvent(const std::string& name, TNotifyEvent handler) {
    if (name == "OnChange") OnChange = std::move(handler);
    else TWinControl::SetEvent(name, std::move(handler));
}

TScrollBar::TScrollBar(TComponent* owner) : TWinControl(owner) {
    auto* bar = new ScrollBarWidget;
    bar->setFocusPolicy(Qt::StrongFocus);
    // Every move by the user (arrows, page clicks, dragging) lands here.
    QObject::connect(bar, &QScrollBar::valueChanged, [this](int value) { SetPosition(value); });
    AttachWidget(bar);
    SetTabStop(true);
    // ApplyRange runs before SetBounds, so the widget starts with the control's stored range and
    // position.
    ApplyRange();
    SetBounds(0, 0, 121, 16);
}

void TScrollBar::SetParams(int position, int min, int max) {
    // A max below min raises and leaves the old values; equal bounds allow a single position.
    if (max < min) throw Exception("Scroll bar property out of range");
    min_ = min;
    max_ = max;
    // The position is clamped first: SetParams(150, 0, 100) stores 100. OnChange runs only if that
    // differs from the old position.
    position = std::clamp(position, min_, max_);
    const bool changed = position != position_;
    position_ = position;
    ApplyRange();
    if (changed) vcl::DispatchEvent(OnChange, this);
}

void TScrollBar::SetPageSize(int pageSize) {
    pageSize_ = std::max(0, pageSize);
    ApplyRange();
}

void TScrollBar::SetSmallChange(int step) {
    // A step below 1 becomes 1, so arrow presses always move the bar.
    smallChange_ = std::max(1, step);
    ApplyRange();
}

void TScrollBar::SetLargeChange(int step) {
    // Likewise a page step below 1 becomes 1.
    largeChange_ = std::max(1, step);
    ApplyRange();
}

void TScrollBar::SetKind(TScrollBarKind kind) {
    kind_ = kind;
    WidgetOf<QScrollBar>(this)->setOrientation(kind == sbHorizontal ? Qt::Horizontal : Qt::Vertical);
}

void TScrollBar::ApplyRange() {
    auto* bar = WidgetOf<QScrollBar>(this);
    // Blocking signals keeps setRange and setValue from emitting valueChanged, which would call
    // SetPosition again from inside it.
    const QSignalBlocker blocker(bar);
    bar->setRange(min_, max_);
    bar->setSingleStep(smallChange_);
    bar->setPageStep(largeChange_);
    bar->setValue(position_);
}

void TScrollBar::SetProperty(const std::string& name, const TFormValue& value) {
    // n is read for every name, but only the numeric branches use it; Kind reads the identifier
    // instead.
    const int n = static_cast<int>(value.integer);
    if (name == "Min") SetMin(n);
    else if (name == "Max") SetMax(n);
    else if (name == "Position") SetPosition(n);
    else if (name == "PageSize") SetPageSize(n);
    else if (name == "SmallChange") SetSmallChange(n);
    else if (name == "LargeChange") SetLargeChange(n);
    else if (name == "Kind") {
        // Kind accepts only these two identifiers; anything else raises EReadError.
        if (value.identifier == "sbHorizontal") SetKind(sbHorizontal);
        else if (value.identifier == "sbVertical") SetKind(sbVertical);
        else throw EReadError("Invalid property value");
    } else TWinControl::SetProperty(name, value);
}

void TScrollBar::SetEvent(const std::string& name, TNotifyEvent handler) {
    if (name == "OnChange") OnChange = std::move(handler);
    else TWinControl::SetEvent(name, std::move(handler));
}
