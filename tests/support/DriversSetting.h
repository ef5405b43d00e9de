#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets CAPTURE_DRIVERS (or clears it, for a null value) for one scope and puts
// the previous value back after, so no test leaks its camera table into the next.
class DriversSetting {
public:
    explicit DriversSetting(const char* value) {
        if (const char* old = std::getenv(kName)) old_ = old;
        Set(value);
    }
    explicit DriversSetting(const std::string& value) : DriversSetting(value.c_str()) {}
    // Leaves the value as it is, for a scope that sets it later with Set.
    DriversSetting() {
        if (const char* old = std::getenv(kName)) old_ = old;
    }
    ~DriversSetting() { Set(old_ ? old_->c_str() : nullptr); }
    DriversSetting(const DriversSetting&) = delete;
    DriversSetting& operator=(const DriversSetting&) = delete;

    // Changes the table inside the scope; the destructor still restores the
    // value from before the scope.
    static void Set(const char* value) {
        if (value) setenv(kName, value, 1);
        else unsetenv(kName);
    }
    static void Set(const std::string& value) { Set(value.c_str()); }

private:
    static constexpr const char* kName = "CAPTURE_DRIVERS";
    std::optional<std::string> old_;
};
