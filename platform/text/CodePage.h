#pragma once

// The platform's 8-bit interfaces speak the ANSI code page 950 (Big5); Qt and the
// Linux file system speak Unicode. These convert at that border.

#include <stdexcept>
#include <string>

#include <QString>

namespace text {

QString FromAnsi(const std::string& bytes);
std::string ToAnsi(const QString& unicode);
// Bytes that are no text of the code page.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A file name as the 8-bit interfaces pass it, as the file system wants it
// (UTF-8). Bytes that are no character of the code page throw ConversionError:
// a name with replacement characters in it would name another file.
std::string AnsiToExactFileName(const std::string& bytes);

}  // namespace text
