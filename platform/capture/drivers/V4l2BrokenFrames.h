#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace capture::v4l2 {

// Counts the broken frames a camera sends in bursts, so that they are logged
// once a burst and not once a frame. A burst ends when a second has passed
// since its last broken frame and a few whole ones have come since (so that a
// slow stream with every other frame broken stays one burst), or with the
// stream. Times are nanoseconds on the frame clock.
class BrokenFrameBursts {
public:
    static constexpr std::int64_t kQuietNs = 1'000'000'000;
    static constexpr int kWholeFrames = 5;

    struct Burst {
        int frames = 0;
        std::int64_t lengthNs = 0;  // from its first broken frame to its last
        std::string lastReason;
    };

    void Note(std::int64_t nowNs, std::string reason) {
        if (m_frames == 0) m_firstNs = nowNs;
        ++m_frames;
        m_lastNs = nowNs;
        m_wholeSince = 0;
        m_reason = std::move(reason);
    }
    void NoteWhole() { ++m_wholeSince; }
    // The burst that is over by nowNs, once.
    std::optional<Burst> Ended(std::int64_t nowNs) {
        if (m_frames == 0 || nowNs - m_lastNs < kQuietNs || m_wholeSince < kWholeFrames) return std::nullopt;
        return Flush();
    }
    // The burst in progress, ended now (the stream stops).
    std::optional<Burst> Flush() {
        if (m_frames == 0) return std::nullopt;
        Burst burst{m_frames, m_lastNs - m_firstNs, std::move(m_reason)};
        m_frames = 0;
        m_reason.clear();
        return burst;
    }

private:
    int m_frames = 0;
    std::int64_t m_firstNs = 0;
    std::int64_t m_lastNs = 0;
    int m_wholeSince = 0;
    std::string m_reason;
};

}  // namespace capture::v4l2
