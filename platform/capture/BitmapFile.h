#pragma once

#include <string>
#include <vector>

#include "capture/Frame.h"

namespace capture {

// The frame as a Windows bitmap file: file and info headers, 24 bits per pixel,
// uncompressed, rows bottom-up and padded to four bytes.
std::vector<std::uint8_t> EncodeBitmapFile(const Frame& frame);
// Writes it in one piece beside path and renames it over; false and nothing
// changed on failure, and why, when given, says why as a log says it.
bool WriteBitmapFile(const std::string& path, const Frame& frame, std::string* why = nullptr);

}  // namespace capture
