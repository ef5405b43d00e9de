#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/CaptureSettings.h"
#include "capture/Frame.h"

namespace capture {

// Frames per second as an exact fraction, so that 1000000 / 66667 stays exactly that.
struct FrameRate {
    std::int64_t frames = 30;
    std::int64_t seconds = 1;
};

// The Motion JPEG quantiser (1 to 31, lower is finer) for a quality of 1
// (smallest files) to 100 (best picture), on the usual JPEG quality scale, so
// that quality 75 looks like a JPEG picture saved at 75.
int MotionJpegQscale(int quality);

// Writes one video stream into an AVI file, frame by frame.
//
// Uncompressed: 24-bit BI_RGB frames stored bottom-up with a positive height,
// rows padded to four bytes, as bitmaps are. Motion JPEG: one baseline JPEG a
// frame (full-range 4:2:0), tagged MJPG. Every frame is a key frame; files pass
// 1 GB as OpenDML (further RIFF parts with their own indexes).
//
// No call throws: each says whether it worked and Error() tells why not.
class AviWriter {
public:
    using Codec = CompressionSettings::Codec;

    AviWriter();
    // Finishes an open file as Close does.
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Writes the file through fd, an empty file open for writing and seeking
    // that stays the caller's: nothing is opened by name, and fd is not closed.
    // quality matters for Motion JPEG only.
    bool Open(int fd, int width, int height, FrameRate rate, Codec codec, int quality);
    // Appends a frame of the size given to Open (BGR, top-down) as the next time slot.
    bool WriteFrame(const Frame& frame);
    // Appends the previous frame again without converting or compressing it anew.
    bool RepeatFrame();
    // Hands what the muxer holds to the file when a second has passed since it
    // last did, so that a killed recording leaves all but its last second.
    bool FlushIfDue();
    // Writes the indexes and lets go of the file; false when anything since Open failed.
    bool Close();

    bool IsOpen() const { return state_ != nullptr; }
    // The disk (or the file-size limit) took no further frame: the frames so far
    // are whole and Close still writes a valid file, with its index, in the room
    // kept for it.
    bool DiskFull() const { return diskFull_; }
    std::int64_t FramesWritten() const { return frames_; }
    const std::string& Error() const { return error_; }

private:
    struct State;
    bool Fail(const std::string& what, int code = 0);
    bool WritePacket();
    // Keeps room on the disk for bytes more at the end and the index after them.
    bool Reserve(std::int64_t bytes);

    std::unique_ptr<State> state_;
    std::int64_t frames_ = 0;
    bool failed_ = false;
    bool diskFull_ = false;
    std::string error_;
};

}  // namespace capture
