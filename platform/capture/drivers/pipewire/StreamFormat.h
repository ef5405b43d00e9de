#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct spa_pod;
struct spa_pod_builder;

namespace capture::pipewire {

// One way a camera can send its pictures: a raw format or Motion JPEG, a size
// and a rate (frames per rateDenominator seconds; 0 when it says none).
struct StreamFormat {
    bool motionJpeg = false;
    std::uint32_t rawFormat = 0;  // an spa_video_format, for raw pictures
    int width = 0;
    int height = 0;
    int rateNumerator = 0;
    int rateDenominator = 1;

    bool operator==(const StreamFormat&) const = default;
    double Rate() const { return rateDenominator > 0 ? static_cast<double>(rateNumerator) / rateDenominator : 0.0; }
};

// "YUY2", "NV12", "Motion JPEG" and so on.
std::string FormatName(const StreamFormat& format);

// The EnumFormat parameters a camera stream offers: every format this driver
// takes at any size the program takes, or only the one chosen. Built into
// builder, whose buffer must outlive them.
std::vector<const spa_pod*> OfferedFormats(spa_pod_builder& builder, const std::optional<StreamFormat>& chosen);

// The format a Format parameter fixes, if it is one this driver takes.
std::optional<StreamFormat> ParseFormat(const spa_pod* format);

// Every format, size and rate a node's EnumFormat parameter lists, for the
// format dialog; a range contributes its default and its ends.
std::vector<StreamFormat> ListedFormats(const spa_pod* enumFormat);

}  // namespace capture::pipewire
