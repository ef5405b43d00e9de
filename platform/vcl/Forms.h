#pragma once

#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/SysUtils.h"

// A top-level window. A form class with a stored layout builds itself from it in
// its constructor with CreateFromLayout; a bare TForm has no layout.
class TForm : public TWinControl {
public:
    static constexpr const char* kClassName = "TForm";
    explicit TForm(TComponent* owner);
    ~TForm() override;

    // Closes as the user's close request does: the form hides and, when it is
    // the main form, the application is told to terminate.
    void Close();
    TNotifyEvent OnCreate;

    TRect ClientRect() const override;
    bool TopLevel() const override { return true; }
    void SetProperty(const std::string& name, const TFormValue& value) override;
    void SetEvent(const std::string& name, TNotifyEvent handler) override;
    QWidget* ChildHost() const override;

protected:
    struct TFieldBinding {
        std::string name;
        std::string className;
        TComponentFactory factory;
        std::function<bool(TComponent*)> assign;  // false when the class does not fit
    };
    struct TMethodBinding {
        std::string name;
        TNotifyEvent handler;
    };
    struct TFormBindings {
        std::string className;  // the layout resource is this name in upper case
        std::vector<TFieldBinding> fields;
        std::vector<TMethodBinding> methods;
    };

    template <class T>
    static TFieldBinding Field(const char* name, T*& field) {
        return TFieldBinding{name, T::kClassName, FactoryOf<T>(), [&field](TComponent* component) {
                                 field = dynamic_cast<T*>(component);
                                 return field != nullptr;
                             }};
    }
    template <class F>
    static TMethodBinding Method(const char* name, F* form, void (F::*method)(TObject*)) {
        return TMethodBinding{name, [form, method](TObject* sender) { (form->*method)(sender); }};
    }

    // Reads the stored layout, makes its components, scales it to this screen,
    // then runs OnCreate.
    void CreateFromLayout(const TFormBindings& bindings);

    void ApplyGeometry() override;
    void CaptionChanged() override;

private:
    class FormWidget;
    class LayoutReader;
    void UpdateScrollExtent();
    QWidget* client_ = nullptr;
    int designPixelsPerInch_ = 0;
    int designTextHeight_ = 0;
};

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* owner);
    ~TApplication() override;

    // The start-up hook that Initialize runs; none is installed by default.
    static void (*InitProc)();

    void Initialize();
    // Makes a form owned by the application; the first one becomes the main form.
    template <class T>
    void CreateForm(T*& reference) {
        void* memory = ::operator new(sizeof(T));
        reference = static_cast<T*>(memory);
        try {
            new (memory) T(this);
        } catch (...) {
            reference = nullptr;
            ::operator delete(memory);
            throw;
        }
        FormCreated(reference);
    }
    // Shows the main form and dispatches messages until Terminate.
    void Run();
    void Terminate();
    // The error box.
    void ShowException(const Exception& error);
    // Shows the exception in flight as a handler's escaping error is shown.
    void HandleException(TObject* sender);
    const AnsiString& Title() const { return title_; }
    void SetTitle(const AnsiString& title) { title_ = title; }
    TForm* MainForm() const { return mainForm_; }
    // Hides the pop-ups and frees every form: what the platform does at process exit.
    void Teardown();

private:
    void FormCreated(TForm* form);
    AnsiString title_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
};

extern TApplication* Application;

// The error box's text: a full stop follows a message whose last byte sorts after ".".
AnsiString ErrorBoxText(const AnsiString& message);
