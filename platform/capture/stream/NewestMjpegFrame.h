#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/Frame.h"
#include "capture/stream/MjpegDecoder.h"

namespace capture {

// The newest frame of a Motion JPEG stream, kept as the camera sent it and
// decoded only as far as it is looked at: the preview shows the top-left of a
// frame, a fifth of the cost of the whole decode, and only a snapshot or a
// recording needs the whole frame. Each decode happens at most once a frame.
//
// The looks are const and decode into a cache of their own (mutable), so
// what they give is what a whole decode of the newest frame gives there.
class NewestMjpegFrame {
public:
    // What was decoded, tried or not, for tests and benchmarks.
    struct Decodes {
        std::uint64_t whole = 0;
        std::uint64_t topLeft = 0;
    };

    // Takes one frame of a width x height stream, decoding now what tells
    // whether it is broken: the whole frame when whole is set or no region was
    // asked for yet, else the top-left region last asked for (TopLeft), whose
    // decode refuses a frame cut short. False, the newest frame as it was and
    // Reason() saying why, for a broken frame.
    bool Take(const std::uint8_t* data, std::size_t size, int width, int height, bool whole, std::uint64_t sequence, std::int64_t timeNs);
    const std::string& Reason() const { return reason_; }

    // The newest frame whole, decoded on the first look. Damage below the rows
    // Take decoded shows only now: the frame is then broken after all
    // (BrokenSinceTaken), and the look gives the last whole frame decoded
    // before it, null if none. Valid until the next Take or Clear.
    const Frame* Whole() const;
    // The newest frame's top-left width x height pixels (the whole frame where
    // it is no larger, or where the whole frame is decoded anyway), with the
    // pixels Whole() has there. The size is remembered: the next Take decodes
    // that region. Null while there is no frame. A look at another size may
    // change the region given before; valid until the next Take or Clear.
    const Frame* TopLeft(int width, int height) const;

    // Why the newest frame was found broken by a look after it was taken, once.
    std::optional<std::string> BrokenSinceTaken();
    // Forgets the frame (the device closed); the region asked for stays.
    void Clear();
    const Decodes& Counts() const { return decodes_; }

private:
    bool DecodeWhole(const std::uint8_t* data, std::size_t size) const;
    bool DecodeTopLeft(const std::uint8_t* data, std::size_t size, int width, int height) const;
    bool ShowsWhole(int width, int height) const { return width >= width_ && height >= height_; }

    // One decoder each, so that each keeps a buffer of its own size to decode
    // into: a region's small one never has to grow to a whole frame's.
    mutable MjpegDecoder wholeDecoder_;
    mutable MjpegDecoder topLeftDecoder_;
    std::string reason_;
    int width_ = 0;
    int height_ = 0;
    std::uint64_t sequence_ = 0;  // 0: no frame; drivers number frames from 1
    std::int64_t timeNs_ = 0;
    std::vector<std::uint8_t> jpeg_;  // the newest frame as sent, while its whole decode may still be asked for

    mutable Frame whole_;                   // the newest frame's whole decode, or the last one that succeeded
    mutable std::uint64_t wholeTried_ = 0;  // the frame whose whole decode was tried
    mutable Frame topLeft_;
    struct Tried {
        std::uint64_t sequence = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Tried&) const = default;
    };
    mutable Tried topLeftTried_;  // the frame and region whose decode was tried last
    mutable int shownWidth_ = 0;  // the region last asked for; 0: none yet
    mutable int shownHeight_ = 0;
    mutable std::optional<std::string> brokenSinceTaken_;
    mutable Decodes decodes_;
};

}  // namespace capture
