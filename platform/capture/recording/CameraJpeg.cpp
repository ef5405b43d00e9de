/*
 * Walks a camera's JPEG marker by marker, without decoding it, to prove that it is one whole frame
 * of the expected size, to find where its first scan starts and to learn whether it carries
 * Huffman tables. InspectCameraJpeg steps over header segments by their lengths, checks the
 * start-of-frame size, and hands each scan's coded data to WalkScan. WalkScan skips stuffed and
 * fill bytes and checks restart markers until the next real marker. The resulting CameraJpeg tells
 * CopyStoredJpeg how many bytes to keep and where to put the standard tables. Those tables are
 * built once by MakeStandardTables and shared through StandardHuffmanTables.
 */
#include "capture/recording/CameraJpeg.h"

#include <array>
#include <cstring>
#include <vector>

namespace capture {
namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kHuffmanTables = 0xC4;
constexpr std::uint8_t kRestartInterval = 0xDD;
constexpr std::uint8_t kFirstRestart = 0xD0;
constexpr std::uint8_t kLastRestart = 0xD7;

// Start-of-frame markers: C0 to CF but DHT (C4), JPG (C8) and DAC (CC). C0 to
// C7 code with Huffman tables, C9 and up arithmetically.
bool IsStartOfFrame(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != kHuffmanTables && marker != 0xC8 && marker != 0xCC;
}
// It is only called with a start-of-frame marker, so a value at or below C7 is one of C0 to C3 or
// C5 to C7, the Huffman-coded ones.
bool CodesWithHuffmanTables(std::uint8_t marker) { return marker <= 0xC7; }

std::vector<std::uint8_t> MakeStandardTables() {
    struct Table {
        std::uint8_t classAndId;
        std::array<std::uint8_t, 16> counts;  // codes of each length, 1 to 16 bits
        std::vector<std::uint8_t> values;
    };
    // In each entry the counts must add up to the number of values that follow; the first entry's
    // counts sum to 12, matching its 12 values.
    const Table tables[] = {
        {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x10,
         {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
         {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81,
          0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18,
          0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
          0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
          0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
          0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
          0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5,
          0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
        {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x11,
         {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
         {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08,
          0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25,
          0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47,
          0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74,
          0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
          0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
          0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4,
          0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
    };
    // The two zero bytes hold the place of the length, which is known only once every table is
    // appended.
    std::vector<std::uint8_t> segment = {kMarker, kHuffmanTables, 0, 0};
    // Each table goes in as its class-and-id byte, its sixteen counts and then its values, the
    // order a DHT segment holds them in.
    for (const Table& table : tables) {
        segment.push_back(table.classAndId);
        segment.insert(segment.end(), table.counts.begin(), table.counts.end());
        segment.insert(segment.end(), table.values.begin(), table.values.end());
    }
    // The length counts its own two bytes but not the marker: the four tables take 29, 179, 29 and
    // 179 bytes, 416 in all, so the field reads 418 and the segment is 420 bytes.
    const std::size_t length = segment.size() - 2;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length & 0xFF);
    return segment;
}

// It stores the reason only when the caller asked for one, and returns false so that a caller can
// return it directly.
bool Broken(std::string* reason, const char* why) {
    if (reason) *reason = why;
    return false;
}

// Walks one scan's coded data from at: stuffed bytes, fill bytes and restart
// markers in their order. Leaves at on the marker that ends the scan.
bool WalkScan(std::span<const std::uint8_t> bytes, std::size_t& at, bool restarts, std::string* reason) {
    // Restart markers must run D0, D1 and on to D7, then wrap to D0; nextRestart holds the offset
    // of the one expected.
    int nextRestart = 0;
    while (true) {
        // Only an FF byte can begin a marker, so the coded data is searched for that byte
        // directly.
        const void* found = std::memchr(bytes.data() + at, kMarker, bytes.size() - at);
        if (!found) return Broken(reason, "no end-of-image marker: the frame was cut short");
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes.data());
        std::size_t next = at + 1;
        while (next < bytes.size() && bytes[next] == kMarker) ++next;  // fill bytes
        if (next >= bytes.size()) return Broken(reason, "no end-of-image marker: the frame was cut short");
        const std::uint8_t marker = bytes[next];
        // FF 00 is a stuffed data byte and not a marker, so the walk moves past it.
        if (marker == 0x00) {
            at = next + 1;
            continue;
        }
        if (marker >= kFirstRestart && marker <= kLastRestart) {
            // A restart marker is accepted only when a DRI segment set a nonzero interval, and
            // only in sequence: after D0 and D1 the next must be D2.
            if (!restarts || marker != kFirstRestart + nextRestart) return Broken(reason, "a stray marker in the picture data");
            nextRestart = (nextRestart + 1) % 8;
            at = next + 1;
            continue;
        }
        // at goes back to the last FF before the marker byte, so the caller reads this marker the
        // way it reads any header marker.
        at = next - 1;
        return true;
    }
}

}  // namespace

std::span<const std::uint8_t> StandardHuffmanTables() {
    // Built on first use; a function-local static is initialised once, even when several threads
    // reach it.
    static const std::vector<std::uint8_t> tables = MakeStandardTables();
    return tables;
}

// A frame without tables grows by the whole DHT segment, 420 bytes.
std::size_t CameraJpeg::StoredSize() const { return end + (hasTables ? 0 : StandardHuffmanTables().size()); }

std::optional<CameraJpeg> InspectCameraJpeg(std::span<const std::uint8_t> bytes, int width, int height, std::string* reason) {
    const std::size_t size = bytes.size();
    // The check needs the start-of-image marker and room for at least one more marker after it.
    if (size < 4 || bytes[0] != kMarker || bytes[1] != kStartOfImage) {
        Broken(reason, "no start-of-image marker");
        return std::nullopt;
    }
    CameraJpeg jpeg;
    bool tables = false;
    bool restarts = false;
    // Stays -1 until a start-of-frame segment is seen; it then holds that marker, which later
    // tells whether the frame codes with Huffman tables.
    int frameMarker = -1;
    bool scanned = false;
    std::size_t at = 2;
    while (true) {
        if (at >= size || bytes[at] != kMarker) {
            Broken(reason, at >= size ? "no end-of-image marker: the frame was cut short" : "a segment where a marker belongs");
            return std::nullopt;
        }
        while (at + 1 < size && bytes[at + 1] == kMarker) ++at;  // fill bytes
        if (at + 1 >= size) {
            Broken(reason, "no end-of-image marker: the frame was cut short");
            return std::nullopt;
        }
        const std::uint8_t marker = bytes[at + 1];
        if (marker == kEndOfImage) {
            if (!scanned) {
                Broken(reason, "an end-of-image marker before any picture data");
                return std::nullopt;
            }
            // Bytes after the end marker are accepted only if they are zero; they are left out of
            // the stored frame.
            jpeg.end = at + 2;
            for (std::size_t i = jpeg.end; i < size; ++i)
                if (bytes[i] != 0) {
                    Broken(reason, "data after the end-of-image marker");
                    return std::nullopt;
                }
            return jpeg;
        }
        // None of these takes a length and none may stand among the headers: a second SOI, FF 00
        // stuffing, TEM, or a restart marker.
        if (marker == kStartOfImage || marker == 0x00 || marker == 0x01 || (marker >= kFirstRestart && marker <= kLastRestart)) {
            Broken(reason, "a stray marker among the headers");
            return std::nullopt;
        }
        if (at + 4 > size) {
            Broken(reason, "no end-of-image marker: the frame was cut short");
            return std::nullopt;
        }
        // The length is big-endian and covers its own two bytes but not the marker, so the next
        // segment starts at at + 2 + length.
        const std::size_t length = static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        // A length under 2 cannot even cover the length field itself.
        if (length < 2 || at + 2 + length > size) {
            Broken(reason, "a segment longer than the frame");
            return std::nullopt;
        }
        const std::uint8_t* segment = bytes.data() + at + 4;  // past the marker and the length
        if (marker == kHuffmanTables) tables = true;
        // The two interval bytes are read only when the segment is long enough to hold them; a
        // zero interval, or a later DRI segment, turns restart markers off again.
        if (marker == kRestartInterval) restarts = length >= 4 && (segment[0] != 0 || segment[1] != 0);
        if (IsStartOfFrame(marker)) {
            // A length of 8 covers the length, precision, height, width and component count,
            // enough to read the size from segment[1] to segment[4].
            if (frameMarker >= 0 || length < 8) {
                Broken(reason, "a second or short start-of-frame segment");
                return std::nullopt;
            }
            frameMarker = marker;
            // segment[0] is the sample precision; height and then width follow, each big-endian.
            const int frameHeight = segment[1] << 8 | segment[2];
            const int frameWidth = segment[3] << 8 | segment[4];
            if (frameWidth != width || frameHeight != height) {
                if (reason)
                    *reason = "a " + std::to_string(frameWidth) + " x " + std::to_string(frameHeight) + " frame in a " +
                              std::to_string(width) + " x " + std::to_string(height) + " stream";
                return std::nullopt;
            }
        }
        if (marker == kStartOfScan) {
            if (frameMarker < 0) {
                Broken(reason, "picture data before the start-of-frame segment");
                return std::nullopt;
            }
            if (!scanned) {
                // The insertion point and hasTables are fixed at the first scan, so the inserted
                // tables come before all coded data, and a DHT segment that appears only after the
                // first scan does not count. Arithmetic-coded frames count as having tables
                // because they need none.
                jpeg.tablesAt = at;
                jpeg.hasTables = tables || !CodesWithHuffmanTables(static_cast<std::uint8_t>(frameMarker));
            }
            scanned = true;
            // at moves past the SOS header to the coded data, and WalkScan leaves it on the marker
            // that ends the scan, which the loop then reads.
            at += 2 + length;
            if (!WalkScan(bytes, at, restarts, reason)) return std::nullopt;
            continue;
        }
        at += 2 + length;
    }
}

void CopyStoredJpeg(std::span<const std::uint8_t> bytes, const CameraJpeg& jpeg, std::uint8_t* out) {
    if (jpeg.hasTables) {
        // With tables, the stored frame is the camera's bytes up to the end marker, without the
        // zeros after it.
        std::memcpy(out, bytes.data(), jpeg.end);
        return;
    }
    const std::span<const std::uint8_t> tables = StandardHuffmanTables();
    // Otherwise the headers, then the standard DHT segment, then everything from the first scan to
    // the end marker, StoredSize bytes in all.
    std::memcpy(out, bytes.data(), jpeg.tablesAt);
    std::memcpy(out + jpeg.tablesAt, tables.data(), tables.size());
    std::memcpy(out + jpeg.tablesAt + tables.size(), bytes.data() + jpeg.tablesAt, jpeg.end - jpeg.tablesAt);
}

}  // namespace capture
