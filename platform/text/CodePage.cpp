#include "text/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace text {
namespace {

bool IsAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Converts with iconv; a byte sequence the target cannot hold becomes the
// replacement, so a stray byte never loses the rest of the text, or with exact
// set throws ConversionError.
std::string Convert(const char* to, const char* from, const std::string& in, const std::string& replacement, bool exact = false) {
    const bool utf8Source = std::string_view(from) == "UTF-8";
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("code page 950 is not available");
    std::string out;
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            const size_t used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
            continue;
        }
        if (exact) {
            iconv_close(cd);
            throw ConversionError("not a character of code page 950 at byte " + std::to_string(src - in.data()));
        }
        // EILSEQ or EINVAL: skip the character, put one replacement out. From
        // UTF-8 that is the lead byte and its continuation bytes; otherwise one
        // byte, so that the next byte gets its own chance to start a character.
        ++src;
        --srcLeft;
        if (utf8Source)
            while (srcLeft > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) {
                ++src;
                --srcLeft;
            }
        if (dstLeft < replacement.size()) {
            const size_t used = dst - out.data();
            out.resize(out.size() * 2 + replacement.size());
            dst = out.data() + used;
            dstLeft = out.size() - used;
        }
        for (char c : replacement) *dst++ = c;
        dstLeft -= replacement.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(dst - out.data());
    iconv_close(cd);
    return out;
}

}  // namespace

QString FromAnsi(const std::string& bytes) {
    if (IsAscii(bytes)) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::fromStdString(Convert("UTF-8", "CP950", bytes, "\xEF\xBF\xBD"));
}

std::string ToAnsi(const QString& unicode) {
    const std::string utf8 = unicode.toStdString();
    if (IsAscii(utf8)) return utf8;
    return Convert("CP950", "UTF-8", utf8, "?");
}

std::string AnsiToExactFileName(const std::string& bytes) {
    if (IsAscii(bytes)) return bytes;
    return Convert("UTF-8", "CP950", bytes, "", true);
}

}  // namespace text
