#pragma once

// Platform-internal: file names as the class library's 8-bit interfaces pass them.

#include <optional>
#include <string>

#include "text/CodePage.h"
#include "vcl/System.h"

namespace vcl {

// The name as the file system wants it, converted exactly; none where a byte is
// no character of the code page, since a replaced one would name another file
// (two such names, one file). The caller raises its own "Cannot ... file" error.
inline std::optional<std::string> FileNameOf(const AnsiString& name) {
    try {
        return text::AnsiToExactFileName(name.Bytes());
    } catch (const text::ConversionError&) {
        return std::nullopt;
    }
}

}  // namespace vcl
