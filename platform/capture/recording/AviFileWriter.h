#pragma once

// The seam between the recorder and its module: the module writes the AVI
// files through FFmpeg, and is loaded only when a program first records, so
// that FFmpeg's libraries are not loaded at start. Both sides are compiled from
// this header; the module refuses a caller of another interface version.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/CaptureSettings.h"
#include "capture/Clock.h"

namespace capture {

// Frames per second as an exact fraction, so that 1000000 / 66667 stays exactly that.
struct FrameRate {
    std::int64_t frames = 30;
    std::int64_t seconds = 1;
};

// Where a frame's rows go in the bytes a file writer takes: rowBytes apart,
// the bottom row first or the top row first. Padding bytes are zero.
struct FrameLayout {
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    bool bottomUp = false;
    std::size_t Bytes() const { return static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height); }
};

// Bytes for one frame, left as they are when made: every byte is written
// before it is read.
class FrameBuffer {
public:
    explicit FrameBuffer(std::size_t size) : bytes_(new std::uint8_t[size]), size_(size) {}
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_;
};

// One frame's pixels (blue, green, red) in a writer's layout. Shared, so that
// the muxer and the slot repeats hold the bytes without copying them; the
// buffer goes back to its pool when the last holder lets go.
using FrameBytes = std::shared_ptr<const FrameBuffer>;

// One AVI file being written, as the module makes it. No call throws: each says
// whether it worked and Error() tells why not.
class AviFileWriter {
public:
    virtual ~AviFileWriter() = default;
    // The layout Write takes: uncompressed frames as the file stores them,
    // Motion JPEG frames as the encoder reads them; none (rowBytes 0) for
    // frames as the camera sent them, each a JPEG of its own size.
    virtual FrameLayout Layout() const = 0;
    // Appends a frame of Layout().Bytes() bytes (as sent: the whole buffer,
    // stored as it is) as the next time slot.
    virtual bool Write(FrameBytes pixels) = 0;
    // Appends the previous frame again without converting or compressing it anew.
    virtual bool Repeat() = 0;
    // Hands what the muxer holds to the file when a second has passed on the
    // writer's clock since it last did (Write and Repeat ask too).
    virtual bool FlushIfDue() = 0;
    // Writes the indexes; false when anything since the file was opened failed.
    virtual bool Close() = 0;
    virtual bool DiskFull() const = 0;
    virtual std::int64_t FramesWritten() const = 0;
    virtual const std::string& Error() const = 0;
};

// Raised whenever this header's declarations change.
constexpr int kAviFileWriterInterface = 2;

// The module's one entry point, by this name: a writer over fd (see
// AviWriter::Open) that keeps time on clock, which must outlive it and is
// read on the writer's thread; or null with *error saying why.
inline constexpr char kOpenAviFileWriterSymbol[] = "orvane_open_avi_file_writer";
using OpenAviFileWriterFunction = AviFileWriter*(int interfaceVersion, int fd, int width, int height, FrameRate rate,
                                                 CompressionSettings::Codec codec, int quality, const Clock& clock, std::string* error);

// The Motion JPEG quantiser (1 to 31, lower is finer) for a quality of 1
// (smallest files) to 100 (best picture), on the usual JPEG quality scale, so
// that quality 75 looks like a JPEG picture saved at 75.
inline int MotionJpegQscale(int quality) {
    quality = std::clamp(quality, 1, 100);
    // The usual quality scale: a percentage of the reference quantisation tables.
    const double percent = quality < 50 ? 5000.0 / quality : 200.0 - 2.0 * quality;
    // The encoder quantises with the MPEG-1 intra matrix times qscale / 8; the
    // reference JPEG luminance table is about 1.47 times that matrix.
    const int qscale = static_cast<int>(std::lround(percent / 100.0 * 8.0 * 1.47));
    return std::clamp(qscale, 1, 31);
}

}  // namespace capture
