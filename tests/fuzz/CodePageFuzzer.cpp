// The code page 950 border on any bytes: text that comes in as ANSI bytes (file
// names, captions, typed text) and Unicode that goes out to it.

#include <cstddef>
#include <cstdint>
#include <string>

#include <QString>

#include "FuzzCheck.h"
#include "text/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const QString unicode = text::FromAnsi(bytes);
    // Each input byte gives at most one character, a stray one the replacement.
    FUZZ_CHECK(unicode.size() <= static_cast<qsizetype>(bytes.size()));
    // Decoded text goes back to the bytes it came from, but for what was replaced.
    if (!unicode.contains(QChar(0xFFFD))) FUZZ_CHECK(text::FromAnsi(text::ToAnsi(unicode)) == unicode);
    // The same bytes as UTF-8, the way Qt hands text to the 8-bit interfaces.
    const std::string back = text::ToAnsi(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    (void)back;
    // A file name converts exactly, as the text decodes, or not at all.
    try {
        FUZZ_CHECK(QString::fromStdString(text::AnsiToExactFileName(bytes)) == unicode);
    } catch (const text::ConversionError&) {
        FUZZ_CHECK(unicode.contains(QChar(0xFFFD)));
    }
    return 0;
}
