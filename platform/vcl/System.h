#pragma once

// The platform's 8-bit string: bytes in the ANSI code page (950), compared and
// concatenated as bytes. Value semantics; std::string does the reference work.

#include <cstddef>
#include <string>
#include <string_view>

class AnsiString {
public:
    AnsiString() = default;
    AnsiString(const char* text) : bytes_(text ? text : "") {}
    AnsiString(std::string bytes) : bytes_(std::move(bytes)) {}
    AnsiString(std::string_view bytes) : bytes_(bytes) {}

    // Never null: an empty string gives the address of a terminating zero.
    const char* c_str() const { return bytes_.c_str(); }
    int Length() const { return static_cast<int>(bytes_.size()); }
    const std::string& Bytes() const { return bytes_; }

    friend AnsiString operator+(const AnsiString& a, const AnsiString& b) { return AnsiString(a.bytes_ + b.bytes_); }
    AnsiString& operator+=(const AnsiString& other) {
        bytes_ += other.bytes_;
        return *this;
    }
    bool operator==(const AnsiString& other) const = default;

private:
    std::string bytes_;
};
