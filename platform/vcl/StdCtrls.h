/*
 * Declares the standard controls a form is built from: a button, a label, a group box, an edit
 * field and a scroll bar. All but the label derive from TWinControl; the label derives from
 * TControl. Each reacts to a change of its caption through a CaptionChanged override. Form loading
 * reaches them by name through the SetProperty and SetEvent overrides. The edit's text is its
 * caption, and every range or position setter of the scroll bar goes through SetParams.
 */
#pragma once

#include "vcl/Controls.h"

class TButton : public TWinControl {
public:
    static constexpr const char* kClassName = "TButton";
    explicit TButton(TComponent* owner);
    TNotifyEvent OnClick;
    // As a click by the user: runs OnClick through the application's dispatch.
    void Click();
    void SetEvent(const std::string& name, TNotifyEvent handler) override;

protected:
    void CaptionChanged() override;
};

class TLabel : public TControl {
public:
    static constexpr const char* kClassName = "TLabel";
    explicit TLabel(TComponent* owner);
    void SetProperty(const std::string& name, const TFormValue& value) override;

protected:
    void CaptionChanged() override;
};

class TGroupBox : public TWinControl {
public:
    static constexpr const char* kClassName = "TGroupBox";
    explicit TGroupBox(TComponent* owner);
    // Below the caption line and inside the frame.
    TRect AdjustedClientRect() const override;

protected:
    void CaptionChanged() override;
};

class TEdit : public TWinControl {
public:
    static constexpr const char* kClassName = "TEdit";
    explicit TEdit(TComponent* owner);
    // The text is the control's caption, so a change to the text arrives through CaptionChanged
    // like any caption change.
    const AnsiString& Text() const { return Caption(); }
    // Writes only when the text differs; every change of the text, typed or set, runs OnChange.
    void SetText(const AnsiString& text);
    TNotifyEvent OnChange;
    void SetProperty(const std::string& name, const TFormValue& value) override;
    void SetEvent(const std::string& name, TNotifyEvent handler) override;

protected:
    void CaptionChanged() override;

private:
    void TextEdited();
    bool updatingWidget_ = false;
};

enum TScrollBarKind { sbHorizontal, sbVertical };

class TScrollBar : public TWinControl {
public:
    static constexpr const char* kClassName = "TScrollBar";
    explicit TScrollBar(TComponent* owner);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    int PageSize() const { return pageSize_; }
    int SmallChange() const { return smallChange_; }
    int LargeChange() const { return largeChange_; }
    TScrollBarKind Kind() const { return kind_; }
    // These pass the current position through SetParams, as SetPosition does, so it is clamped
    // into the new range too: position 80 followed by SetMax(50) leaves 50.
    void SetMin(int min) { SetParams(position_, min, max_); }
    void SetMax(int max) { SetParams(position_, min_, max); }
    // Clamps into Min..Max; OnChange runs only when the stored position changed.
    void SetPosition(int position) { SetParams(position, min_, max_); }
    void SetParams(int position, int min, int max);
    void SetPageSize(int pageSize);
    void SetSmallChange(int step);
    void SetLargeChange(int step);
    void SetKind(TScrollBarKind kind);
    TNotifyEvent OnChange;
    void SetProperty(const std::string& name, const TFormValue& value) override;
    void SetEvent(const std::string& name, TNotifyEvent handler) override;

private:
    void ApplyRange();
    // Defaults are a range of 0..100 at position 0, no page size, steps of 1 and a horizontal bar,
    // until SetProperty or the setters change them.
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int pageSize_ = 0;
    int smallChange_ = 1;
    int largeChange_ = 1;
    TScrollBarKind kind_ = sbHorizontal;
};
