#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layout/PropertyValue.h"
#include "vcl/System.h"

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

class TPersistent : public TObject {};

// An event handler bound to its object: the sender is the component that raised it.
using TNotifyEvent = std::function<void(TObject* sender)>;

// One property value of a stored form layout, with the typed reads that raise
// the class library's EReadError when the value has the wrong kind.
struct TFormValue : layout::PropertyValue {
    TFormValue() = default;
    explicit TFormValue(const layout::PropertyValue& value) : layout::PropertyValue(value) {}

    bool AsBool() const;        // True / False
    AnsiString AsAnsi() const;  // String, converted to the ANSI code page
};

class TComponent : public TPersistent {
public:
    // The owner frees what it owns when it goes; a null owner means the caller does.
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    const AnsiString& Name() const { return name_; }
    void SetName(const AnsiString& name) { name_ = name; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(index); }
    TComponent* FindComponent(const AnsiString& name) const;

    // Stored-layout streaming: each class takes the properties and events it
    // publishes and hands the rest to its base; the base raises EReadError.
    virtual void SetProperty(const std::string& name, const TFormValue& value);
    virtual void SetEvent(const std::string& name, TNotifyEvent handler);
    // Called once every property of the layout has been applied.
    virtual void Loaded() {}

protected:
    void DestroyComponents();

private:
    void Insert(TComponent* component);
    void Remove(TComponent* component);

    TComponent* owner_;
    AnsiString name_;
    std::vector<TComponent*> components_;
};

using TComponentFactory = std::function<TComponent*(TComponent* owner)>;

// Classes the layout reader can make by name.
void RegisterClass(const std::string& className, TComponentFactory factory);
TComponentFactory FindClassFactory(const std::string& className);

template <class T>
TComponentFactory FactoryOf() {
    return [](TComponent* owner) -> TComponent* { return new T(owner); };
}

// The design environment's palette: classes registered on a page.
struct TRegisteredComponent {
    std::string page;
    std::string className;
};
void RegisterComponents(const AnsiString& page, std::vector<std::pair<std::string, TComponentFactory>> classes);
const std::vector<TRegisteredComponent>& RegisteredComponents();
