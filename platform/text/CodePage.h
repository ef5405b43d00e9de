#pragma once

// The platform's 8-bit interfaces speak the ANSI code page 950 (Big5); Qt and the
// Linux file system speak Unicode. These convert at that border.

#include <string>

#include <QString>

namespace text {

QString FromAnsi(const std::string& bytes);
std::string ToAnsi(const QString& unicode);
// A file name as the 8-bit interfaces pass it, as the file system wants it (UTF-8).
std::string AnsiToFileName(const std::string& bytes);

}  // namespace text
