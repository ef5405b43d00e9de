/*
 * Provides forms, message boxes, event dispatch and the application object. A TForm is a scroll
 * area used as a top-level window around a client widget that holds its children. Its stored size
 * is the outer size, and the client size comes from subtracting a fixed frame and caption bar.
 * CreateFromLayout loads a layout resource named after the form's class, makes and binds its
 * components, scales fonts to the screen's pixels per inch and bounds to the font's text height,
 * and then fires OnCreate. Exceptions from event handlers pass through DispatchEvent to
 * TApplication::HandleException, which shows an error box. The first form created becomes the main
 * form, and closing or destroying it ends the application.
 */
#include "vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QWindow>
#include <algorithm>

#include "layout/FormReader.h"
#include "vcl/Dialogs.h"
#include "vcl/LabelNames.h"
#include "vcl/QtBridge.h"
#include "win/AccessibleRole.h"
#include "win/ScreenCentring.h"

// The helpers below check this pointer for null before use, and the application's destructor
// clears it.
TApplication* Application = nullptr;
// Initialize runs this hook only when it has been set.
void (*TApplication::InitProc)() = nullptr;

namespace {

// The frame the layout's outer sizes include: sizing border and caption bar.
constexpr int kFrameWidth = 4;
// The frame counts on each side and the caption bar once: an outer size of 320 × 240 gives a
// client area of 312 × 213.
constexpr int kCaptionHeight = 19;

// A QPointer is used because exec runs a nested loop in which the owner form can be destroyed and
// take the box with it.
void ShowBox(QMessageBox::Icon icon, const AnsiString& text) {
    // A child of the main window: a window system that places windows itself
    // (Wayland) puts a box without a parent anywhere.
    QWidget* owner = Application && Application->MainForm() ? Application->MainForm()->Widget() : nullptr;
    QPointer<QMessageBox> box = new QMessageBox(icon, vcl::ToQString(Application ? Application->Title() : AnsiString()),
                                                vcl::ToQString(text), QMessageBox::Ok, owner);
    // Plain text means the message is never read as rich-text markup.
    box->setTextFormat(Qt::PlainText);
    win::CentreOnScreen(*box);
    box->exec();  // a nested message loop: timers go on ticking meanwhile
    delete box;   // unless it went with its owner meanwhile
}

}  // namespace

// A full stop is added when the last byte sorts above '.' as an unsigned value. "Disk full"
// becomes "Disk full.", while "Done.", "Stop!" (since '!' is below '.') and an empty message stay
// unchanged. Bytes above 127 also get a full stop.
AnsiString ErrorBoxText(const AnsiString& message) {
    const std::string& bytes = message.Bytes();
    if (!bytes.empty() && static_cast<unsigned char>(bytes.back()) > static_cast<unsigned char>('.')) return message + ".";
    return message;
}

void ShowMessage(const AnsiString& message) { ShowBox(QMessageBox::NoIcon, message); }

namespace vcl {

// An empty handler does nothing. HandleException is called inside the catch block because it
// rethrows the current exception to find out its type. Without an Application the exception is
// dropped.
void DispatchEvent(const TNotifyEvent& handler, TObject* sender) {
    if (!handler) return;
    try {
        handler(sender);
    } catch (...) {
        if (Application) Application->HandleException(sender);
    }
}

}  // namespace vcl

// The form's top-level window: a scrolling frame around the client area, and
// the close box turned into the form's own Close.
class TForm::FormWidget final : public QScrollArea {
public:
    // With a resizable widget, the client area grows with the viewport. The minimum size that
    // UpdateScrollExtent sets is what brings up the scroll bars.
    explicit FormWidget(TForm& form) : form_(form) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setFocusPolicy(Qt::NoFocus);  // the frame is no tab stop of the form's
        win::SetAccessibleRole(*this, QAccessible::Window);
    }

protected:
    // The event is ignored so Qt does not close the window itself, and Close decides instead.
    // Going through DispatchEvent means an exception thrown by Close shows an error box instead of
    // escaping into Qt's event loop.
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        vcl::DispatchEvent([this](TObject*) { form_.Close(); }, &form_);
    }

private:
    TForm& form_;
};

// The client widget goes into the scroll area before AttachWidget, so ChildHost already exists
// when any child is parented. SetVisible(false) overrides the default visible_ of true.
TForm::TForm(TComponent* owner) : TWinControl(owner) {
    auto* window = new FormWidget(*this);
    client_ = new QWidget;
    client_->setAutoFillBackground(true);
    window->setWidget(client_);
    AttachWidget(window);
    SetColor(clBtnFace);
    SetBounds(0, 0, 320, 240);
    SetVisible(false);  // a form shows when it is told to
}

TForm::~TForm() {
    // The window goes first, with every window below it; the components after.
    Hide();
    DestroyHandle();
    DestroyComponents();
    // Destroying the main form also ends the application's message loop.
    if (Application && Application->MainForm() == this) Application->Terminate();
}

// Children go into the client widget, not into the scroll area itself.
QWidget* TForm::ChildHost() const { return client_; }

// Both sizes are clamped at zero: an outer height of 20 gives a client height of 0, not -7.
TRect TForm::ClientRect() const {
    return TRect{0, 0, std::max(0, Width() - 2 * kFrameWidth), std::max(0, Height() - 2 * kFrameWidth - kCaptionHeight)};
}

// The top-level widget is sized to the client area, because the layout's outer sizes include the
// frame and caption bar.
void TForm::ApplyGeometry() {
    QWidget* window = Widget();
    if (!window) return;
    const TRect client = ClientRect();
    window->move(Left(), Top());
    window->resize(client.Width(), client.Height());
    UpdateScrollExtent();
}

// The extent covers direct children only, measured from the origin. With no children the minimum
// size is 0 × 0.
void TForm::UpdateScrollExtent() {
    // Scroll bars appear when the window is smaller than what it holds.
    int right = 0;
    int bottom = 0;
    for (int i = 0; i < ControlCount(); ++i) {
        const TControl* control = Controls(i);
        right = std::max(right, control->Left() + control->Width());
        bottom = std::max(bottom, control->Top() + control->Height());
    }
    client_->setMinimumSize(right, bottom);
}

void TForm::CaptionChanged() { Widget()->setWindowTitle(vcl::ToQString(Caption())); }

// Close hides the form. If it is the main form, it also ends the application.
void TForm::Close() {
    // No close-query or close handler: the close is allowed and the action is to hide.
    Hide();
    if (Application && Application->MainForm() == this) Application->Terminate();
}

// PixelsPerInch and TextHeight are only stored here, for the scaling in CreateFromLayout.
// OldCreateOrder and Scaled are accepted and ignored. A ClientWidth of 312 sets Width to 320.
void TForm::SetProperty(const std::string& name, const TFormValue& value) {
    if (name == "PixelsPerInch") designPixelsPerInch_ = static_cast<int>(value.integer);
    else if (name == "TextHeight") designTextHeight_ = static_cast<int>(value.integer);
    else if (name == "OldCreateOrder" || name == "Scaled") (void)value;
    else if (name == "ClientWidth") SetWidth(static_cast<int>(value.integer) + 2 * kFrameWidth);
    else if (name == "ClientHeight") SetHeight(static_cast<int>(value.integer) + 2 * kFrameWidth + kCaptionHeight);
    else TWinControl::SetProperty(name, value);
}

// OnCreate is only stored here. It fires at the end of CreateFromLayout.
void TForm::SetEvent(const std::string& name, TNotifyEvent handler) {
    if (name == "OnCreate") OnCreate = std::move(handler);
    else TWinControl::SetEvent(name, std::move(handler));
}

// Applies a parsed layout to a form: components by class, properties, events and fields by name.
class TForm::LayoutReader {
public:
    // The reader holds references to the form and the bindings, so it must not outlive either.
    // CreateFromLayout uses it as a temporary.
    LayoutReader(TForm& form, const TFormBindings& bindings) : form_(form), bindings_(bindings) {}

    // Loaded runs only after the whole tree has been read, in creation order, so parents come
    // before their children. The form itself is not in made_.
    void ReadRoot(const layout::ObjectNode& root) {
        form_.SetName(AnsiString(root.name));
        ReadProperties(root, form_);
        for (const layout::ObjectNode& child : root.children) ReadChild(child, &form_);
        for (TComponent* component : made_) component->Loaded();
    }

private:
    // A field binding's factory is used only when the field's class name matches the node's class.
    // Otherwise the class registry decides. The form owns every component made here, while the
    // parent is the nearest windowed ancestor, so children of a non-windowed component go to that
    // same parent.
    void ReadChild(const layout::ObjectNode& node, TWinControl* parent) {
        const TFieldBinding* field = FindField(node.name);
        TComponentFactory factory;
        if (field && field->className == node.className) factory = field->factory;
        else factory = FindClassFactory(node.className);
        if (!factory) throw EReadError(AnsiString("Class " + node.className + " not found"));
        TComponent* component = factory(&form_);
        made_.push_back(component);
        component->SetName(AnsiString(node.name));
        // SetParent runs before the properties, so inherited font and colour come first and the
        // layout's own values override them. A Font.Height, for example, clears ParentFont through
        // OnChange.
        if (auto* control = dynamic_cast<TControl*>(component)) control->SetParent(parent);
        ReadProperties(node, *component);
        // The field is bound only after the properties have been read. A false result from assign
        // raises a read error.
        if (field && !field->assign(component)) throw EReadError(AnsiString("Invalid class type for field " + node.name));
        auto* container = dynamic_cast<TWinControl*>(component);
        for (const layout::ObjectNode& child : node.children) ReadChild(child, container ? container : parent);
    }

    void ReadProperties(const layout::ObjectNode& node, TComponent& component) {
        for (const layout::PropertyNode& property : node.properties) {
            // Only a property whose name starts with "On" and whose value is an identifier counts
            // as an event. Its method is looked up at once, and an unknown name throws.
            if (property.name.rfind("On", 0) == 0 && property.value.kind == TFormValue::Kind::Identifier) {
                component.SetEvent(property.name, FindMethod(property.value.identifier));
            } else {
                component.SetProperty(property.name, TFormValue(property.value));
            }
        }
    }

    // Returns the first field with this name, or null when there is none.
    const TFieldBinding* FindField(const std::string& name) const {
        for (const TFieldBinding& field : bindings_.fields)
            if (field.name == name) return &field;
        return nullptr;
    }

    TNotifyEvent FindMethod(const std::string& name) const {
        for (const TMethodBinding& method : bindings_.methods)
            if (method.name == name) return method.handler;
        throw EReadError(AnsiString("Method " + name + " not found"));
    }

    TForm& form_;
    const TFormBindings& bindings_;
    std::vector<TComponent*> made_;
};

// The resource name is the upper-cased class name, so "TMainForm" is read from
// ":/forms/TMAINFORM". A syntax error is raised again as EReadError.
void TForm::CreateFromLayout(const TFormBindings& bindings) {
    QString resource = QString::fromStdString(bindings.className).toUpper();
    QFile file(QStringLiteral(":/forms/") + resource);
    if (!file.open(QIODevice::ReadOnly)) throw EResNotFound(AnsiString("Resource " + bindings.className + " not found"));
    const QByteArray text = file.readAll();
    layout::ObjectNode root;
    try {
        root = layout::ParseLayout(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    } catch (const layout::SyntaxError& error) {
        throw EReadError(AnsiString(error.what()));
    }
    LayoutReader(*this, bindings).ReadRoot(root);
    vcl::NameControlsByLabels(*this);

    // Fonts follow the screen's pixels per inch; positions and sizes follow the
    // text height that the form's font then has.
    const int ppi = ScreenPixelsPerInch();
    // Owned components are checked at every depth. Controls that follow their parent's font are
    // skipped, because the form's font change reaches them through OnChange. For example, a height
    // of 12 designed at 96 becomes 15 at 120.
    if (designPixelsPerInch_ > 0 && ppi != designPixelsPerInch_) {
        std::vector<TFont*> fonts{Font()};
        for (int i = 0; i < ComponentCount(); ++i)
            if (auto* control = dynamic_cast<TControl*>(Components(i)); control && !control->ParentFont()) fonts.push_back(control->Font());
        for (TFont* font : fonts)
            font->SetHeight(static_cast<int>(std::lround(static_cast<double>(font->Height()) * ppi / designPixelsPerInch_)));
    }
    // The client rectangle is taken before the children are scaled. With a design text height of
    // 13 and an actual one of 16, a 312 × 213 client becomes 384 × 262, so the outer size is 392 ×
    // 289.
    const int textHeight = vcl::TextHeight(*Font());
    if (designTextHeight_ > 0 && textHeight != designTextHeight_) {
        const TRect client = ClientRect();
        for (int i = 0; i < ControlCount(); ++i) Controls(i)->ScaleBounds(textHeight, designTextHeight_);
        SetBounds(Left(), Top(),
                  static_cast<int>(std::lround(static_cast<double>(client.Width()) * textHeight / designTextHeight_)) + 2 * kFrameWidth,
                  static_cast<int>(std::lround(static_cast<double>(client.Height()) * textHeight / designTextHeight_)) + 2 * kFrameWidth +
                      kCaptionHeight);
    }
    // OnCreate fires last, so its handler sees the final layout. An exception it throws goes to
    // HandleException.
    UpdateScrollExtent();
    vcl::DispatchEvent(OnCreate, this);
}

// "Editor.exe" gives "Editor" and "CalcTool" gives "Calctool". Without a full stop, find returns
// npos and the whole name is kept.
TApplication::TApplication(TComponent* owner) : TComponent(owner) {
    // The title is the program's file name up to its first full stop, all but
    // the first character in lower case.
    std::string name = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    name = name.substr(0, name.find('.'));
    for (size_t i = 1; i < name.size(); ++i) name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    title_ = AnsiString(name);
}

TApplication::~TApplication() {
    DestroyComponents();
    if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
    if (InitProc) InitProc();
}

// Only the first form reported becomes the main form, and its handle is made at once. Later forms
// are ignored here.
void TApplication::FormCreated(TForm* form) {
    if (!mainForm_) {
        mainForm_ = form;
        form->Handle();
    }
}

// If Terminate ran before Run, for example in OnCreate, the main form is still shown but the
// message loop is never entered.
void TApplication::Run() {
    if (mainForm_) mainForm_->Show();
    if (!terminated_) QApplication::exec();
}

void TApplication::Terminate() {
    terminated_ = true;
    // Posted, as a quit message is: handlers running now finish first.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void TApplication::ShowException(const Exception& error) { ShowBox(QMessageBox::Critical, ErrorBoxText(error.Message())); }

// This must be called while an exception is being handled, because it rethrows that exception.
// EAbort is caught first and shows nothing. A std::exception shows its what() text, and any other
// type shows an empty message.
void TApplication::HandleException(TObject*) {
    try {
        throw;
    } catch (const EAbort&) {
    } catch (const Exception& error) {
        ShowException(error);
    } catch (const std::exception& error) {
        ShowException(Exception(AnsiString(error.what())));
    } catch (...) {
        ShowException(Exception(AnsiString()));
    }
}

// mainForm_ is cleared before the forms are destroyed, so the form destructors do not call
// Terminate.
void TApplication::Teardown() {
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* form = dynamic_cast<TForm*>(Components(i))) form->Hide();
    mainForm_ = nullptr;
    DestroyComponents();
}
