#pragma once

#include <memory>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/Graphics.h"
#include "win/Windows.h"

class QWidget;
class TWinControl;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// A control: a component with a place on its parent, drawn by a Qt widget that
// the concrete class supplies. Positions are relative to the parent's client area.
class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int left) { SetBounds(left, top_, width_, height_); }
    void SetTop(int top) { SetBounds(left_, top, width_, height_); }
    void SetWidth(int width) { SetBounds(left_, top_, width, height_); }
    void SetHeight(int height) { SetBounds(left_, top_, width_, height); }
    virtual void SetBounds(int left, int top, int width, int height);
    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }

    const AnsiString& Caption() const { return caption_; }
    void SetCaption(const AnsiString& caption);
    TFont* Font() const { return font_.get(); }
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool parentFont);
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    bool ParentColor() const { return parentColor_; }

    virtual TRect ClientRect() const;
    int ClientWidth() const { return ClientRect().Width(); }
    int ClientHeight() const { return ClientRect().Height(); }

    // Changes every position and size by numerator / denominator, children's
    // too; fonts are left alone, as a layout read on another screen has its
    // fonts scaled already.
    virtual void ScaleBounds(int numerator, int denominator);

    void SetProperty(const std::string& name, const TFormValue& value) override;

    // The widget that draws this control (platform-internal).
    QWidget* Widget() const;
    // A window of its own on the screen rather than a part of its parent.
    virtual bool TopLevel() const { return false; }

protected:
    // The concrete class hands over its widget once, in its constructor.
    void AttachWidget(QWidget* widget);
    virtual void CaptionChanged() {}
    virtual void ApplyFont();
    virtual void ApplyColor() {}
    virtual void ApplyGeometry();
    void SetParentColorFlag(bool parentColor) { parentColor_ = parentColor; }

private:
    friend class TWinControl;
    void ParentFontChanged();

    struct Peer;
    std::unique_ptr<Peer> peer_;
    TWinControl* parent_ = nullptr;
    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;
    TAlign align_ = alNone;
    bool enabled_ = true;
    bool visible_ = true;
    AnsiString caption_;
    std::unique_ptr<TFont> font_;
    bool parentFont_ = true;
    TColor color_ = clWindow;
    bool parentColor_ = false;
};

// A control with a window of its own: a handle made on first request, children
// and a place in its parent's tab order.
class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner);
    ~TWinControl() override;

    HWND Handle();
    bool HandleAllocated() const;
    // Destroys the window (and every window below it); the next Handle() makes a new one.
    void DestroyHandle();

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const { return controls_.at(index); }
    int TabOrder() const;
    void SetTabOrder(int order);
    // Whether Tab stops here; a control that is no tab stop still takes focus by click.
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool tabStop);

    // The area that aligned children fill.
    virtual TRect AdjustedClientRect() const { return ClientRect(); }
    void AlignControls();

    void SetBounds(int left, int top, int width, int height) override;
    void ScaleBounds(int numerator, int denominator) override;
    void SetProperty(const std::string& name, const TFormValue& value) override;

    // The widget children are placed in (platform-internal).
    virtual QWidget* ChildHost() const;

protected:
    void ApplyFont() override;
    void ApplyColor() override;

private:
    friend class TControl;
    class ControlWindow;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void ApplyTabOrder();
    void CollectTabStops(std::vector<QWidget*>& chain) const;

    std::unique_ptr<ControlWindow> window_;
    std::vector<TControl*> controls_;
    std::vector<TWinControl*> tabList_;
    bool tabStop_ = false;
};
