#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/Frame.h"
#include "capture/stream/CameraFrame.h"

namespace capture {

// The newest frame of a camera's stream, kept as the camera sent it, and what
// the pump made of it: the top-left region a view shows (a fifth of the whole
// decode of a 1080p Motion JPEG frame, for a panel of a third of its rows), or
// the whole frame where a snapshot, a recording or a view as large as the
// frame asks for it; each at most once a frame. Only Take and Make decode;
// the looks read what they made.
class NewestCameraFrame {
public:
    // What was decoded, tried or not, for tests and benchmarks.
    struct Decodes {
        std::uint64_t whole = 0;
        std::uint64_t topLeft = 0;
    };

    // Two decoders of one kind, so that each keeps buffers of its own size: a
    // region's small ones never grow to a whole frame's.
    NewestCameraFrame(std::unique_ptr<PictureDecoder> whole, std::unique_ptr<PictureDecoder> topLeft);

    // The pump's, for a new frame: makes what wanted asks of it now, which
    // also tells whether it is broken. Taken, it changes places with the
    // frame kept before, which frame then holds (its bytes to be filled
    // again). False, the newest frame as it was and Reason() saying why, for
    // a broken frame.
    bool Take(CameraFrame& frame, const WantedPicture& wanted);
    // The pump's, without a new frame: makes what wanted asks of the newest
    // frame that was not made yet (a view of another size, a snapshot).
    // Damage that only now shows (below the region Take decoded) makes the
    // frame broken after all: BrokenSinceTaken says why, once.
    void Make(const WantedPicture& wanted);
    const std::string& Reason() const { return reason_; }
    std::optional<std::string> BrokenSinceTaken();

    // The newest frame as the camera sent it; null while there is none.
    const CameraFrame* Sent() const { return newest_.sequence != 0 ? &newest_ : nullptr; }
    // The newest frame whole as the pump made it, or, where it was not asked
    // for or turned out broken, the last frame made whole before it (its own
    // sequence says which); null if none was.
    const Frame* Whole() const { return whole_.Empty() ? nullptr : &whole_; }
    // What a view shows of the newest frame: its whole decode where the pump
    // made one, else its top-left region; null while there is no frame.
    const Frame* Shown() const;
    // Forgets the frame (the device closed).
    void Clear();
    const Decodes& Counts() const { return decodes_; }

private:
    // A region of the newest frame whose decode was tried.
    struct Region {
        std::uint64_t sequence = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Region&) const = default;
    };
    bool DecodeWhole(const CameraFrame& frame);
    bool DecodeTopLeft(const CameraFrame& frame, int width, int height);

    std::unique_ptr<PictureDecoder> wholeDecoder_;
    std::unique_ptr<PictureDecoder> topLeftDecoder_;
    std::string reason_;
    CameraFrame newest_;  // sequence 0: none; drivers number frames from 1
    Frame whole_;         // the last whole decode that succeeded
    Frame topLeft_;       // the last region decode that succeeded
    // What was tried of the newest frame: its whole decode, its last region.
    bool wholeTried_ = false;
    Region regionTried_;
    std::optional<std::string> brokenSinceTaken_;
    Decodes decodes_;
};

}  // namespace capture
