#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image {

// A picture as a Windows bitmap file: file and info headers, 24 bits per
// pixel, uncompressed, rows bottom-up and padded to four bytes. bgr holds its
// pixels as the reader gives them: blue, green, red, rows top-down, stride 3 * width.
std::vector<std::uint8_t> EncodeBitmap(int width, int height, const std::uint8_t* bgr);
// Writes it in one piece beside path and renames it over; false and nothing
// changed on failure, or when the picture is empty, and why, when given, says
// why as a log says it.
bool WriteBitmapFile(const std::string& path, int width, int height, const std::uint8_t* bgr, std::string* why = nullptr);

}  // namespace image
