/*
 * Runs the component model for stored layouts. TFormValue gives typed reads of layout values. Each
 * TComponent keeps a list of what it owns and frees that list when it is destroyed. Global tables
 * map class names to factories and record palette pages. Both tables are function-local statics,
 * built on first use, so registration works from any translation unit's initialisers.
 */
#include "vcl/Classes.h"

#include <algorithm>
#include <map>

#include "text/CodePage.h"
#include "vcl/SysUtils.h"

// Case-sensitive: only the identifiers True and False are accepted, and any other kind or spelling
// raises EReadError.
bool TFormValue::AsBool() const {
    if (kind == Kind::Identifier && identifier == "True") return true;
    if (kind == Kind::Identifier && identifier == "False") return false;
    throw EReadError("Invalid property value");
}

AnsiString TFormValue::AsAnsi() const {
    if (kind != Kind::String) throw EReadError("Invalid property value");
    // Characters the code page lacks become '?' in ToAnsi.
    return AnsiString(text::ToAnsi(QString::fromUtf16(string.data(), static_cast<qsizetype>(string.size()))));
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->Insert(this);
}

// Owned components go first, then this one leaves its own owner's list.
TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) owner_->Remove(this);
}

TComponent* TComponent::FindComponent(const AnsiString& name) const {
    for (TComponent* component : components_)
        if (component->name_ == name) return component;
    return nullptr;
}

// Tag is accepted and dropped; every other name reaching this base raises EReadError.
void TComponent::SetProperty(const std::string& name, const TFormValue&) {
    if (name == "Tag") return;
    throw EReadError(AnsiString("Error reading " + name_.Bytes() + "." + name + ": Property does not exist"));
}

void TComponent::SetEvent(const std::string& name, TNotifyEvent) {
    throw EReadError(AnsiString("Error reading " + name_.Bytes() + "." + name + ": Property does not exist"));
}

void TComponent::DestroyComponents() {
    // Last made, first freed; each one leaves the list before it goes.
    while (!components_.empty()) {
        TComponent* component = components_.back();
        components_.pop_back();
        // Clearing owner_ stops the child's destructor from calling Remove on the list being
        // emptied here.
        component->owner_ = nullptr;
        delete component;
    }
}

void TComponent::Insert(TComponent* component) { components_.push_back(component); }

void TComponent::Remove(TComponent* component) {
    components_.erase(std::remove(components_.begin(), components_.end(), component), components_.end());
}

namespace {

std::map<std::string, TComponentFactory>& ClassRegistry() {
    static std::map<std::string, TComponentFactory> registry;
    return registry;
}

std::vector<TRegisteredComponent>& Palette() {
    static std::vector<TRegisteredComponent> palette;
    return palette;
}

}  // namespace

// Registering a name again replaces the earlier factory.
void RegisterClass(const std::string& className, TComponentFactory factory) { ClassRegistry()[className] = std::move(factory); }

TComponentFactory FindClassFactory(const std::string& className) {
    auto it = ClassRegistry().find(className);
    // An unknown name gives an empty function, which the caller must test before calling.
    return it == ClassRegistry().end() ? TComponentFactory{} : it->second;
}

void RegisterComponents(const AnsiString& page, std::vector<std::pair<std::string, TComponentFactory>> classes) {
    for (auto& [name, factory] : classes) {
        // The palette keeps repeated entries, while the registry keeps only the last factory for
        // each name.
        Palette().push_back(TRegisteredComponent{page.Bytes(), name});
        RegisterClass(name, std::move(factory));
    }
}

const std::vector<TRegisteredComponent>& RegisteredComponents() { return Palette(); }
