#pragma once

#include <cstdint>
#include <optional>

namespace capture {

// How a capture window records sequences: chosen in its compression dialog.
struct CompressionSettings {
    // MotionJpegAsSent: the camera's own Motion JPEG frames, neither decoded
    // nor compressed again; where the camera sends none, Motion JPEG.
    enum class Codec { Uncompressed, MotionJpeg, MotionJpegAsSent };
    Codec codec = Codec::Uncompressed;
    int quality = 75;  // Motion JPEG compressed here only, 1..100
};

// The presses that stop a recording, wherever in the application they come.
struct AbortKeys {
    bool escape = true;
    bool leftButton = false;
    bool rightButton = false;
};

// How one recording runs, taken from the capture window's sequence setup when it starts.
struct RecordingSettings {
    std::int64_t microSecondsPerFrame = 66667;
    std::optional<std::int64_t> limitSeconds;  // none: until it is stopped
    AbortKeys abortKeys;
};

}  // namespace capture
