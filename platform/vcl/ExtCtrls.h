#pragma once

#include <memory>

#include "vcl/Controls.h"

// A panel: a windowed control with a raised bevel and its caption centred.
class TPanel : public TWinControl {
public:
    static constexpr const char* kClassName = "TPanel";
    explicit TPanel(TComponent* owner);
    TRect AdjustedClientRect() const override;

protected:
    void CaptionChanged() override;
    void ApplyColor() override;
};

// Shows a picture at its natural size from the top-left corner, clipped.
class TImage : public TControl {
public:
    static constexpr const char* kClassName = "TImage";
    explicit TImage(TComponent* owner);
    ~TImage() override;
    TPicture* Picture() const { return picture_.get(); }

private:
    std::unique_ptr<TPicture> picture_;
};

// The window-message timer: ticks while enabled, with a handler and an interval above zero.
// A tick that falls due while the handler is still running (inside a message box's
// loop) is skipped, so one timer never stacks boxes.
class TTimer : public TComponent {
public:
    static constexpr const char* kClassName = "TTimer";
    explicit TTimer(TComponent* owner);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int Interval() const { return interval_; }
    void SetInterval(int intervalMs);
    TNotifyEvent OnTimer;

    void SetProperty(const std::string& name, const TFormValue& value) override;
    void SetEvent(const std::string& name, TNotifyEvent handler) override;
    bool Running() const;

private:
    void UpdateTimer();
    struct Peer;
    std::unique_ptr<Peer> peer_;
    bool inTick_ = false;
    bool enabled_ = true;
    int interval_ = 1000;
};
