// StrToInt on any bytes, against a plain reading of the rule it documents:
// leading spaces, then a signed decimal that fits 32 bits, or "$", "x", "X",
// "0x" or "0X" and hex digits that fit 32 bits; nothing after.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "vcl/SysUtils.h"

namespace {

std::optional<int> Reference(const std::string& s) {
    std::size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos) return std::nullopt;
    std::string rest = s.substr(i);
    std::string digits;
    int base = 10;
    bool negative = false;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
        base = 16;
        digits = rest.substr(1);
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        base = 16;
        digits = rest.substr(2);
    } else {
        if (rest[0] == '+' || rest[0] == '-') {
            negative = rest[0] == '-';
            rest = rest.substr(1);
        }
        digits = rest;
    }
    if (digits.empty()) return std::nullopt;
    // Leading zeros never change the value; drop them so that the width test below is exact.
    const std::size_t first = digits.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    for (char c : digits) {
        const bool decimal = c >= '0' && c <= '9';
        const bool hex = decimal || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (base == 10 ? !decimal : !hex) return std::nullopt;
    }
    if (significant.size() > (base == 16 ? 8u : 10u)) return std::nullopt;
    const unsigned long long value = std::stoull(significant, nullptr, base);
    if (base == 16) return static_cast<int>(static_cast<std::uint32_t>(value));
    const long long signedValue = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return std::nullopt;
    return static_cast<int>(signedValue);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<int> expected = Reference(bytes);
    try {
        const int value = StrToInt(AnsiString(bytes));
        FUZZ_CHECK(expected.has_value() && *expected == value);
        // What IntToStr writes, StrToInt reads back.
        FUZZ_CHECK(StrToInt(IntToStr(value)) == value);
    } catch (const EConvertError& error) {
        FUZZ_CHECK(!expected.has_value());
        FUZZ_CHECK(error.Message() == AnsiString("'" + bytes + "' is not a valid integer value"));
    }
    return 0;
}
