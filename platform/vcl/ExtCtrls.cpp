#include "vcl/ExtCtrls.h"

#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "vcl/GraphicsPixels.h"
#include "vcl/QtBridge.h"
#include "vcl/SysUtils.h"
#include "win/AccessibleRole.h"

namespace {

class PanelWidget final : public QWidget {
public:
    QString caption;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect r = rect();
        painter.fillRect(r, palette().color(QPalette::Window));
        // Raised bevel, one pixel: light above and left, shadow below and right.
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(r, Qt::AlignCenter, caption);
    }
};

}  // namespace

TPanel::TPanel(TComponent* owner) : TWinControl(owner) {
    AttachWidget(new PanelWidget);
    SetColor(clBtnFace);
    SetBounds(0, 0, 185, 41);
}

TRect TPanel::AdjustedClientRect() const {
    const TRect r = ClientRect();
    return TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
}

void TPanel::CaptionChanged() {
    auto* panel = static_cast<PanelWidget*>(Widget());
    panel->caption = vcl::ToQString(Caption());
    panel->update();
}

void TPanel::ApplyColor() {
    TWinControl::ApplyColor();
    Widget()->update();
}

namespace {

class ImageWidget final : public QWidget {
public:
    explicit ImageWidget(TPicture& picture) : picture_(picture) { win::SetAccessibleRole(*this, QAccessible::Graphic); }

protected:
    void paintEvent(QPaintEvent*) override {
        const TBitmap* bitmap = picture_.Bitmap();
        if (bitmap->Empty()) return;
        QPainter painter(this);
        painter.drawImage(0, 0, bitmap->Data().image);  // natural size, top-left, clipped
    }

private:
    TPicture& picture_;
};

}  // namespace

TImage::TImage(TComponent* owner) : TControl(owner), picture_(std::make_unique<TPicture>()) {
    auto* widget = new ImageWidget(*picture_);
    picture_->OnChange = [widget] { widget->update(); };
    AttachWidget(widget);
    SetBounds(0, 0, 105, 105);
}

TImage::~TImage() = default;

struct TTimer::Peer {
    QTimer timer;
};

TTimer::TTimer(TComponent* owner) : TComponent(owner), peer_(std::make_unique<Peer>()) {
    // Coarse timers may fire up to 5 % early; the intervals are what the user sees.
    peer_->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&peer_->timer, &QTimer::timeout, [this] {
        if (inTick_) return;
        inTick_ = true;
        vcl::DispatchEvent(OnTimer, this);
        inTick_ = false;
    });
    UpdateTimer();  // enabled, with an interval, from the start
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    UpdateTimer();
}

void TTimer::SetInterval(int intervalMs) {
    if (interval_ == intervalMs) return;
    interval_ = intervalMs;
    UpdateTimer();
}

// OnTimer is a plain member that code may assign at any time, so the count runs
// whenever enabled with an interval, and a tick without a handler does nothing.
bool TTimer::Running() const { return peer_->timer.isActive() && static_cast<bool>(OnTimer); }

void TTimer::UpdateTimer() {
    // Every change starts the count afresh, as a newly set window timer does.
    peer_->timer.stop();
    if (enabled_ && interval_ > 0) peer_->timer.start(interval_);
}

void TTimer::SetProperty(const std::string& name, const TFormValue& value) {
    if (name == "Enabled") SetEnabled(value.AsBool());
    else if (name == "Interval") SetInterval(static_cast<int>(value.integer));
    else TComponent::SetProperty(name, value);
}

void TTimer::SetEvent(const std::string& name, TNotifyEvent handler) {
    if (name == "OnTimer") {
        OnTimer = std::move(handler);
        UpdateTimer();
    } else {
        TComponent::SetEvent(name, std::move(handler));
    }
}
