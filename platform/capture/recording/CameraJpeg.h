#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace capture {

// A camera's Motion JPEG frame, looked over to be stored as the camera sent
// it. Many USB cameras leave out the Huffman tables (they send the standard
// ones' data and no DHT segment), which players and ffprobe then cannot read;
// such a frame gets the standard tables put in front of its first scan.
struct CameraJpeg {
    std::size_t end = 0;       // the frame up to and with its end-of-image marker; zeros after it are padding
    std::size_t tablesAt = 0;  // where its first scan begins
    bool hasTables = true;     // false: the standard tables go in at tablesAt

    std::size_t StoredSize() const;
};

// The frame's markers and segments walked without decoding it, as a muxer
// would store it: nullopt, and *reason saying why, for a frame that is not one
// whole JPEG of width x height (cut short, a stray or misplaced marker, a
// segment running past the end, another size, anything but zeros after its
// end). Damage inside the coded picture data that keeps to the marker rules
// is not found without a decode.
std::optional<CameraJpeg> InspectCameraJpeg(std::span<const std::uint8_t> bytes, int width, int height, std::string* reason);

// Writes the frame as it is stored, jpeg.StoredSize() bytes, to out: the
// camera's bytes up to its end, with the standard tables put in where it has none.
void CopyStoredJpeg(std::span<const std::uint8_t> bytes, const CameraJpeg& jpeg, std::uint8_t* out);

// The DHT segment, marker and all, of the tables of the JPEG standard's
// Annex K.3 (luminance and chrominance, DC and AC), which libjpeg uses by default.
std::span<const std::uint8_t> StandardHuffmanTables();

}  // namespace capture
