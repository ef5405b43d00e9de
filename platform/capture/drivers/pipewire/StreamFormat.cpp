/*
 * Builds the EnumFormat parameters a PipeWire camera stream offers, and reads back the formats a
 * node lists or fixes. OfferedFormats writes one object for raw pictures and one for Motion JPEG:
 * open to any size and rate when nothing is chosen, pinned to the chosen format otherwise.
 * ParseFormat turns a negotiated Format into a StreamFormat, and ListedFormats expands an
 * EnumFormat into every combination of format, size and rate for the dialog. Both reading paths
 * drop raw formats TakesRawFormat refuses and sizes image::FitsFrameLimits refuses.
 */
#include "capture/drivers/pipewire/StreamFormat.h"

#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <algorithm>

#include "capture/drivers/pipewire/RawConversion.h"
#include "image/FrameLimits.h"

namespace capture::pipewire {
namespace {

// clang-format off
// Offered in this order: the formats cheapest to turn into BGR first.
constexpr std::uint32_t kOfferedRaw[] = {
    SPA_VIDEO_FORMAT_BGR,  SPA_VIDEO_FORMAT_RGB,  SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
    SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB,
    SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_UYVY,
    SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_NV21, SPA_VIDEO_FORMAT_I420, SPA_VIDEO_FORMAT_YV12,
};
struct Named { std::uint32_t format; const char* name; };
constexpr Named kNames[] = {
    {SPA_VIDEO_FORMAT_BGR, "BGR"},   {SPA_VIDEO_FORMAT_RGB, "RGB"},   {SPA_VIDEO_FORMAT_BGRx, "BGRx"}, {SPA_VIDEO_FORMAT_BGRA, "BGRA"},
    {SPA_VIDEO_FORMAT_RGBx, "RGBx"}, {SPA_VIDEO_FORMAT_RGBA, "RGBA"}, {SPA_VIDEO_FORMAT_xRGB, "xRGB"}, {SPA_VIDEO_FORMAT_ARGB, "ARGB"},
    {SPA_VIDEO_FORMAT_xBGR, "xBGR"}, {SPA_VIDEO_FORMAT_ABGR, "ABGR"}, {SPA_VIDEO_FORMAT_YUY2, "YUY2"}, {SPA_VIDEO_FORMAT_UYVY, "UYVY"},
    {SPA_VIDEO_FORMAT_NV12, "NV12"}, {SPA_VIDEO_FORMAT_NV21, "NV21"}, {SPA_VIDEO_FORMAT_I420, "I420"}, {SPA_VIDEO_FORMAT_YV12, "YV12"},
};
// clang-format on

constexpr spa_rectangle kDefaultSize{320, 240};
constexpr spa_fraction kDefaultRate{30, 1};

// The size and rate ranges of an offer, and the object closed.
const spa_pod* FinishAny(spa_pod_builder& builder, spa_pod_frame& frame) {
    const spa_rectangle minSize{1, 1};
    // The largest size offered is the program's frame side limit.
    const spa_rectangle maxSize{image::kMaxFrameSide, image::kMaxFrameSide};
    // 0/1 at the bottom keeps formats without a rate inside the range.
    const spa_fraction minRate{0, 1};
    const spa_fraction maxRate{1000, 1};
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&kDefaultSize, &minSize, &maxSize),
                        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&kDefaultRate, &minRate, &maxRate), 0);
    // spa_pod_builder_pop returns null when the builder's buffer ran out, which OfferedFormats
    // checks for.
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

const spa_pod* Offer(spa_pod_builder& builder, bool motionJpeg, const std::optional<StreamFormat>& chosen) {
    spa_pod_frame frame{};
    // Opens the object that FinishAny, or the pop at the end, closes; frame must live until then.
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(motionJpeg ? SPA_MEDIA_SUBTYPE_mjpg : SPA_MEDIA_SUBTYPE_raw), 0);
    if (!motionJpeg) {
        // A bare property key; the value that follows is either one id or the choice below.
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
        if (chosen) {
            spa_pod_builder_id(&builder, chosen->rawFormat);
        } else {
            spa_pod_frame choice{};
            spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
            // An enum choice carries its default as its first element, which Values skips when a
            // list is read back.
            spa_pod_builder_id(&builder, kOfferedRaw[0]);  // the default
            for (const std::uint32_t format : kOfferedRaw) spa_pod_builder_id(&builder, format);
            spa_pod_builder_pop(&builder, &choice);
        }
    }
    // Nothing chosen: ranges of size and rate instead of fixed values.
    if (!chosen) return FinishAny(builder, frame);
    const spa_rectangle size{static_cast<std::uint32_t>(chosen->width), static_cast<std::uint32_t>(chosen->height)};
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
    // A chosen format with no rate leaves the rate out, and so open.
    if (chosen->rateNumerator > 0) {
        const spa_fraction rate{static_cast<std::uint32_t>(chosen->rateNumerator), static_cast<std::uint32_t>(chosen->rateDenominator)};
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

// The values a property holds: one, the alternatives of an enumeration, or a
// range's default and ends.
template <typename T>
std::vector<T> Values(const spa_pod* pod, std::uint32_t type) {
    if (!pod) return {};
    std::uint32_t count = 0;
    std::uint32_t choice = 0;
    const spa_pod* value = spa_pod_get_values(pod, &count, &choice);
    // A value of the wrong type yields nothing rather than a misread body.
    if (!value || value->type != type || count == 0) return {};
    const T* values = static_cast<const T*>(SPA_POD_BODY_CONST(value));
    std::vector<T> result;
    // A range has count 3, so its default, minimum and maximum all come back, and the default may
    // repeat an end.
    const std::uint32_t first = choice == SPA_CHOICE_Enum && count > 1 ? 1 : 0;  // an enumeration's first is its default
    for (std::uint32_t i = first; i < count; ++i) result.push_back(values[i]);
    return result;
}

const spa_pod* Property(const spa_pod* object, std::uint32_t key) {
    const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, key);
    return prop ? &prop->value : nullptr;
}

}  // namespace

std::string FormatName(const StreamFormat& format) {
    if (format.motionJpeg) return "Motion JPEG";
    for (const Named& named : kNames)
        if (named.format == format.rawFormat) return named.name;
    return "format " + std::to_string(format.rawFormat);
}

std::vector<const spa_pod*> OfferedFormats(spa_pod_builder& builder, const std::optional<StreamFormat>& chosen) {
    std::vector<const spa_pod*> params;
    // Raw first: it costs a conversion, Motion JPEG a whole decode.
    if (!chosen || !chosen->motionJpeg) params.push_back(Offer(builder, false, chosen));
    if (!chosen || chosen->motionJpeg) params.push_back(Offer(builder, true, chosen));
    // A builder that ran out of room leaves nulls: offer nothing rather than half.
    if (std::find(params.begin(), params.end(), nullptr) != params.end()) params.clear();
    return params;
}

std::optional<StreamFormat> ParseFormat(const spa_pod* format) {
    spa_video_info info{};
    // spa_format_parse fills only the media type and subtype; the size and rate come from the
    // subtype's own parse below.
    if (!format || spa_format_parse(format, &info.media_type, &info.media_subtype) < 0 || info.media_type != SPA_MEDIA_TYPE_video)
        return std::nullopt;
    StreamFormat parsed;
    if (info.media_subtype == SPA_MEDIA_SUBTYPE_mjpg) {
        if (spa_format_video_mjpg_parse(format, &info.info.mjpg) < 0) return std::nullopt;
        parsed.motionJpeg = true;
        parsed.width = static_cast<int>(info.info.mjpg.size.width);
        parsed.height = static_cast<int>(info.info.mjpg.size.height);
        parsed.rateNumerator = static_cast<int>(info.info.mjpg.framerate.num);
        // A denominator of 0 is stored as 1, the StreamFormat default.
        parsed.rateDenominator = static_cast<int>(std::max<std::uint32_t>(info.info.mjpg.framerate.denom, 1));
    } else if (info.media_subtype == SPA_MEDIA_SUBTYPE_raw) {
        if (spa_format_video_raw_parse(format, &info.info.raw) < 0 || !TakesRawFormat(info.info.raw.format)) return std::nullopt;
        parsed.rawFormat = info.info.raw.format;
        parsed.width = static_cast<int>(info.info.raw.size.width);
        parsed.height = static_cast<int>(info.info.raw.size.height);
        parsed.rateNumerator = static_cast<int>(info.info.raw.framerate.num);
        parsed.rateDenominator = static_cast<int>(std::max<std::uint32_t>(info.info.raw.framerate.denom, 1));
    } else {
        return std::nullopt;
    }
    // A dimension too large for int turns negative in the cast and is checked as 0.
    if (!image::FitsFrameLimits(static_cast<std::uint64_t>(std::max(parsed.width, 0)),
                                static_cast<std::uint64_t>(std::max(parsed.height, 0))))
        return std::nullopt;
    return parsed;
}

std::vector<StreamFormat> ListedFormats(const spa_pod* enumFormat) {
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    if (!enumFormat || spa_format_parse(enumFormat, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video) return {};
    std::vector<std::uint32_t> raw;
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
        // Keeps each taken raw format once, in the order the node lists them.
        for (const std::uint32_t format : Values<std::uint32_t>(Property(enumFormat, SPA_FORMAT_VIDEO_format), SPA_TYPE_Id))
            if (TakesRawFormat(format) && std::find(raw.begin(), raw.end(), format) == raw.end()) raw.push_back(format);
        if (raw.empty()) return {};
    } else if (mediaSubtype != SPA_MEDIA_SUBTYPE_mjpg) {
        return {};
    }
    std::vector<spa_rectangle> sizes = Values<spa_rectangle>(Property(enumFormat, SPA_FORMAT_VIDEO_size), SPA_TYPE_Rectangle);
    std::vector<spa_fraction> rates = Values<spa_fraction>(Property(enumFormat, SPA_FORMAT_VIDEO_framerate), SPA_TYPE_Fraction);
    // With no rate listed, each size still gets one entry, at 0/1, meaning none.
    if (rates.empty()) rates.push_back({0, 1});
    std::vector<StreamFormat> listed;
    const auto add = [&](bool motionJpeg, std::uint32_t format) {
        for (const spa_rectangle& size : sizes) {
            if (!image::FitsFrameLimits(size.width, size.height)) continue;
            for (const spa_fraction& rate : rates) {
                const StreamFormat entry{motionJpeg,
                                         format,
                                         static_cast<int>(size.width),
                                         static_cast<int>(size.height),
                                         static_cast<int>(rate.num),
                                         static_cast<int>(std::max<std::uint32_t>(rate.denom, 1))};
                // Ranges can repeat a value, such as a default equal to an end, so duplicates are
                // dropped.
                if (std::find(listed.begin(), listed.end(), entry) == listed.end()) listed.push_back(entry);
            }
        }
    };
    // Motion JPEG entries carry rawFormat 0.
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) add(true, 0);
    for (const std::uint32_t format : raw) add(false, format);
    return listed;
}

}  // namespace capture::pipewire
