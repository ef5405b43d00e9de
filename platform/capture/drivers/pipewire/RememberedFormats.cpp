/*
 * Converts between stream formats and what the choices file keeps, matching a kept format against
 * the camera's current list by name, size and rate, and names a camera by its node.
 */
#include "capture/drivers/pipewire/RememberedFormats.h"

namespace capture::pipewire {

RememberedFormat Remembered(const StreamFormat& format) {
    // A format with no rate is kept with denominator 0, which OfferedAs takes to mean any rate.
    return {FormatName(format), format.width, format.height, format.rateNumerator, format.rateNumerator != 0 ? format.rateDenominator : 0};
}

std::optional<StreamFormat> OfferedAs(const RememberedFormat& kept, const std::vector<StreamFormat>& listed) {
    for (const StreamFormat& format : listed) {
        const RememberedFormat offered = Remembered(format);
        // A rate kept as none takes the camera's first rate of that size.
        const bool rateFits =
            kept.rateDenominator == 0 || (offered.rateNumerator == kept.rateNumerator && offered.rateDenominator == kept.rateDenominator);
        if (offered.pixels == kept.pixels && offered.width == kept.width && offered.height == kept.height && rateFits) return format;
    }
    return std::nullopt;
}

// An empty node name gives no identity, not a bare prefix.
std::string CameraIdentity(const std::string& nodeName) { return nodeName.empty() ? std::string() : "pipewire:" + nodeName; }

}  // namespace capture::pipewire
