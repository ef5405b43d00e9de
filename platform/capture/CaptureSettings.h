#pragma once

namespace capture {

// How a capture window records sequences: chosen in its compression dialog.
struct CompressionSettings {
    enum class Codec { Uncompressed, MotionJpeg };
    Codec codec = Codec::Uncompressed;
    int quality = 75;  // Motion JPEG only, 1..100
};

}  // namespace capture
