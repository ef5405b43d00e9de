/*
 * Converts between integers and the platform's 8-bit strings. IntToStr formats through
 * std::to_string. StrToInt hands the string's bytes to a local parser and raises EConvertError
 * quoting the text when the parser refuses them.
 */
#include "vcl/SysUtils.h"

#include <cstdint>
#include <string>

AnsiString IntToStr(int value) { return AnsiString(std::to_string(value)); }

namespace {

// Gives -1 for any character that is not a hex digit, which the parser treats as a rejection.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseInteger(const std::string& s, int& result) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool hex = false;
    // A bare x or X counts as a prefix as well, so "x1F" gives 31.
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (hex) {
        // A prefix with no digits after it, such as "$", is rejected.
        if (i == s.size()) return false;
        unsigned long long value = 0;
        for (; i < s.size(); ++i) {
            const int d = HexDigit(s[i]);
            if (d < 0) return false;
            value = value * 16 + static_cast<unsigned>(d);
            // The check runs after every digit, so the sum never grows past 0xFFFFFFFF*16+15.
            // "$100000000" fails at its ninth digit.
            if (value > 0xFFFFFFFFull) return false;
        }
        result = static_cast<int>(static_cast<std::uint32_t>(value));  // $FFFFFFFF is -1
        return true;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // A lone sign such as "-" is rejected; a trailing space fails at the digit test below.
    if (i == s.size()) return false;
    long long value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
        // 2147483648 passes here so that "-2147483648" can be read; without a minus sign the check
        // after negation rejects it.
        if (value > 2147483648LL) return false;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return false;
    result = static_cast<int>(value);
    return true;
}

}  // namespace

int StrToInt(const AnsiString& text) {
    int result = 0;
    if (!ParseInteger(text.Bytes(), result)) throw EConvertError("'" + text + "' is not a valid integer value");
    return result;
}
