/*
 * Turns a raw camera picture in one of the formats listed in kRawFormats into a Frame's BGR
 * pixels, with libyuv doing the conversion. ConvertRawFrame first checks through Fit and Split
 * that the planes hold every byte a whole picture needs, and only then hands libyuv the checked
 * views. Formats with no direct libyuv path go through a four-bytes-a-pixel image in the caller's
 * scratch buffer. RawFrameShortfall repeats the same checks to put a refusal into words, and
 * BufferWidth reads a narrower picture width from a packed buffer's stride.
 */
#include "capture/drivers/pipewire/RawConversion.h"

#include <spa/param/video/raw.h>

#include <libyuv.h>

#include <array>

namespace capture::pipewire {
namespace {

// Packed keeps every pixel in one plane; SemiPlanar has a luma plane and one interleaved chroma
// plane; Planar has a luma plane and two separate chroma planes, as the Split calls in
// ConvertRawFrame lay them out.
enum class Layout { Packed, SemiPlanar, Planar };

// How a raw format lies in memory; the conversion itself is libyuv's.
struct RawFormat {
    std::uint32_t spa;
    Layout layout;
    // For two-byte formats a pair of pixels shares four bytes, which BufferWidth and
    // ConvertRawFrame both account for.
    int bytesPerPixel;  // packed formats only
};

// clang-format off
constexpr RawFormat kRawFormats[] = {
    {SPA_VIDEO_FORMAT_YUY2, Layout::Packed, 2},
    {SPA_VIDEO_FORMAT_UYVY, Layout::Packed, 2},
    {SPA_VIDEO_FORMAT_NV12, Layout::SemiPlanar, 1},
    {SPA_VIDEO_FORMAT_NV21, Layout::SemiPlanar, 1},
    {SPA_VIDEO_FORMAT_I420, Layout::Planar, 1},
    {SPA_VIDEO_FORMAT_YV12, Layout::Planar, 1},
    {SPA_VIDEO_FORMAT_BGR,  Layout::Packed, 3},
    {SPA_VIDEO_FORMAT_RGB,  Layout::Packed, 3},
    {SPA_VIDEO_FORMAT_BGRx, Layout::Packed, 4},
    {SPA_VIDEO_FORMAT_BGRA, Layout::Packed, 4},
    {SPA_VIDEO_FORMAT_RGBx, Layout::Packed, 4},
    {SPA_VIDEO_FORMAT_RGBA, Layout::Packed, 4},
    {SPA_VIDEO_FORMAT_xRGB, Layout::Packed, 4},
    {SPA_VIDEO_FORMAT_ARGB, Layout::Packed, 4},
    {SPA_VIDEO_FORMAT_xBGR, Layout::Packed, 4},
    {SPA_VIDEO_FORMAT_ABGR, Layout::Packed, 4},
};
// clang-format on

const RawFormat* Find(std::uint32_t spaFormat) {
    // A linear search over the sixteen entries; null for any format the table does not list.
    for (const RawFormat& format : kRawFormats)
        if (format.spa == spaFormat) return &format;
    return nullptr;
}

// A plane ready to read: rows bytes apart, each at least rowBytes long.
struct View {
    const std::uint8_t* data = nullptr;
    int stride = 0;
};

// The plane's view, when it holds rows of rowBytes each.
bool Fit(const Plane& plane, int stride, int rowBytes, int rows, View& view) {
    // A stride of 0 means the buffer did not say, and the rows then lie back to back.
    if (stride == 0) stride = rowBytes;
    if (!plane.data || stride < rowBytes || rows <= 0) return false;
    // The last row needs only rowBytes, not a whole stride: at stride 2048, rowBytes 1280 and 480
    // rows, 2048 * 479 + 1280 = 982,272 bytes. The size_t casts keep the product from overflowing
    // int.
    const std::size_t needed = static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows - 1) + static_cast<std::size_t>(rowBytes);
    if (plane.size < needed) return false;
    view = {plane.data, stride};
    return true;
}

// The planes of a multi-plane picture. Each its own block, or packed in the
// first one, the chroma rows at the stride the luma rows imply.
bool Split(std::span<const Plane> planes, int count, const std::array<int, 3>& rowBytes, const std::array<int, 3>& rows,
           const std::array<int, 3>& strideDivisor, std::array<View, 3>& views) {
    if (planes.empty()) return false;
    // Enough blocks for every plane: each plane is checked against its own block and its own
    // stride.
    if (static_cast<int>(planes.size()) >= count) {
        for (int i = 0; i < count; ++i)
            if (!Fit(planes[i], planes[i].stride, rowBytes[i], rows[i], views[i])) return false;
        return true;
    }
    const Plane& block = planes[0];
    // One block: the luma stride, or rowBytes when none is given, sets every later plane's stride
    // through strideDivisor.
    const int lumaStride = block.stride != 0 ? block.stride : rowBytes[0];
    std::size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        // For I420 at 640 x 480 with no stride, the luma plane takes 640 * 480 = 307,200 bytes.
        // Each chroma plane then gets stride 320 and 240 rows; the first starts at 307,200 and the
        // second at 384,000.
        const int stride = lumaStride / strideDivisor[i];
        // Refuses before the pointer arithmetic below could step past the block.
        if (offset > block.size) return false;
        const Plane part{block.data + offset, block.size - offset, stride};
        if (!Fit(part, stride, rowBytes[i], rows[i], views[i])) return false;
        // Advances by a full stride for every row, the last row included, which is more than the
        // minimum Fit asks.
        offset += static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows[i]);
    }
    return true;
}

// A packed picture with four bytes a pixel, by way of libyuv's ARGB (B, G, R, A in memory).
bool FourBytesToFrame(std::uint32_t spaFormat, const View& in, int width, int height, Frame& out, std::vector<std::uint8_t>& scratch) {
    // BGRx and BGRA already lie in memory as libyuv's ARGB; the other four-byte formats are
    // reordered into scratch first.
    const int argbStride = width * 4;
    const std::uint8_t* argb = in.data;
    int stride = in.stride;
    if (spaFormat != SPA_VIDEO_FORMAT_BGRx && spaFormat != SPA_VIDEO_FORMAT_BGRA) {
        scratch.resize(static_cast<std::size_t>(argbStride) * height);
        int result = 0;
        // libyuv names formats by their order in a little-endian word, SPA by the bytes.
        switch (spaFormat) {
            case SPA_VIDEO_FORMAT_RGBx:
            case SPA_VIDEO_FORMAT_RGBA: result = libyuv::ABGRToARGB(in.data, in.stride, scratch.data(), argbStride, width, height); break;
            case SPA_VIDEO_FORMAT_xRGB:
            case SPA_VIDEO_FORMAT_ARGB: result = libyuv::BGRAToARGB(in.data, in.stride, scratch.data(), argbStride, width, height); break;
            // The remaining xBGR and ABGR, with the padding or alpha byte first in memory, are
            // what libyuv calls RGBA.
            default: result = libyuv::RGBAToARGB(in.data, in.stride, scratch.data(), argbStride, width, height); break;
        }
        if (result != 0) return false;
        argb = scratch.data();
        stride = argbStride;
    }
    // ARGBToRGB24 drops the fourth byte and writes B, G, R.
    return libyuv::ARGBToRGB24(argb, stride, out.bgr.data(), out.Stride(), width, height) == 0;
}

bool PackedToFrame(std::uint32_t spaFormat, const View& in, int width, int height, Frame& out, std::vector<std::uint8_t>& scratch) {
    switch (spaFormat) {
        // BGR needs no reordering, only a row-by-row copy that honours both strides; CopyPlane
        // returns nothing, so success is assumed. libyuv's RAW is R, G, B in memory, so RAWToRGB24
        // swaps the outer bytes.
        case SPA_VIDEO_FORMAT_BGR: libyuv::CopyPlane(in.data, in.stride, out.bgr.data(), out.Stride(), width * 3, height); return true;
        case SPA_VIDEO_FORMAT_RGB: return libyuv::RAWToRGB24(in.data, in.stride, out.bgr.data(), out.Stride(), width, height) == 0;
        case SPA_VIDEO_FORMAT_YUY2:
        case SPA_VIDEO_FORMAT_UYVY: {
            // libyuv has no direct way from these to 24-bit pixels.
            const int argbStride = width * 4;
            // scratch belongs to the caller, so resize keeps its capacity across frames of the
            // same size.
            scratch.resize(static_cast<std::size_t>(argbStride) * height);
            const int result = spaFormat == SPA_VIDEO_FORMAT_YUY2
                                   ? libyuv::YUY2ToARGB(in.data, in.stride, scratch.data(), argbStride, width, height)
                                   : libyuv::UYVYToARGB(in.data, in.stride, scratch.data(), argbStride, width, height);
            return result == 0 && libyuv::ARGBToRGB24(scratch.data(), argbStride, out.bgr.data(), out.Stride(), width, height) == 0;
        }
        default: return FourBytesToFrame(spaFormat, in, width, height, out, scratch);
    }
}

}  // namespace

bool TakesRawFormat(std::uint32_t spaFormat) { return Find(spaFormat) != nullptr; }

int BufferWidth(std::uint32_t spaFormat, int width, int height, const Plane& plane) {
    const RawFormat* format = Find(spaFormat);
    // Only packed formats are measured; a missing size or stride leaves the agreed width.
    if (!format || format->layout != Layout::Packed || width <= 0 || height <= 0 || plane.stride <= 0) return width;
    // Two-byte formats carry two pixels in four bytes.
    const int unitBytes = format->bytesPerPixel == 2 ? 4 : format->bytesPerPixel;
    const int unitPixels = format->bytesPerPixel == 2 ? 2 : 1;
    // YUY2 agreed at 640 wide with a stride of 1272: 1272 / 4 = 318 units of two pixels give 636,
    // under 640, so 636 is returned once the plane holds 480 full strides.
    const int units = plane.stride / unitBytes;
    // A stride as wide as the agreed width or wider is padding, not a narrower picture.
    if (units == 0 || units * unitPixels >= width) return width;
    // Rows that do not add up to a whole picture say nothing about its width.
    if (plane.size / static_cast<std::size_t>(plane.stride) < static_cast<std::size_t>(height)) return width;
    return units * unitPixels;
}

bool ConvertRawFrame(std::uint32_t spaFormat, int width, int height, std::span<const Plane> planes, Frame& frame,
                     std::vector<std::uint8_t>& scratch) {
    const RawFormat* format = Find(spaFormat);
    // An unknown format, no size or no planes is refused before anything is read.
    if (!format || width <= 0 || height <= 0 || planes.empty()) return false;
    // Chroma is half the picture rounded up, so 641 x 481 has 321 x 241 chroma samples.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    std::array<View, 3> views{};
    bool fits = false;
    switch (format->layout) {
        case Layout::Packed: {
            // Two-byte formats carry two pixels in four bytes.
            const int rowBytes = format->bytesPerPixel == 2 ? chromaWidth * 4 : width * format->bytesPerPixel;
            fits = Fit(planes[0], planes[0].stride, rowBytes, height, views[0]);
            break;
        }
        // NV12 and NV21 interleave the two chroma values, so a chroma row is twice chromaWidth
        // bytes and shares the luma stride (divisor 1).
        case Layout::SemiPlanar: fits = Split(planes, 2, {width, chromaWidth * 2, 0}, {height, chromaHeight, 0}, {1, 1, 1}, views); break;
        case Layout::Planar:
            fits = Split(planes, 3, {width, chromaWidth, chromaWidth}, {height, chromaHeight, chromaHeight}, {1, 2, 2}, views);
            break;
    }
    // frame is not touched before this point, so a refused picture leaves it as it was.
    if (!fits) return false;

    // Only arguments libyuv refuses fail from here on, and those were checked.
    Frame& out = frame;
    out.width = width;
    out.height = height;
    // Sized for 3 bytes a pixel, with no padding between rows.
    out.bgr.resize(static_cast<std::size_t>(width) * height * 3);
    bool converted = false;
    std::uint8_t* bgr = out.bgr.data();
    switch (spaFormat) {
        case SPA_VIDEO_FORMAT_NV12:
            converted =
                libyuv::NV12ToRGB24(views[0].data, views[0].stride, views[1].data, views[1].stride, bgr, out.Stride(), width, height) == 0;
            break;
        case SPA_VIDEO_FORMAT_NV21:
            converted =
                libyuv::NV21ToRGB24(views[0].data, views[0].stride, views[1].data, views[1].stride, bgr, out.Stride(), width, height) == 0;
            break;
        case SPA_VIDEO_FORMAT_I420:
        case SPA_VIDEO_FORMAT_YV12: {
            // YV12 is I420 with the chroma planes the other way round.
            const View& u = spaFormat == SPA_VIDEO_FORMAT_I420 ? views[1] : views[2];
            const View& v = spaFormat == SPA_VIDEO_FORMAT_I420 ? views[2] : views[1];
            converted = libyuv::I420ToRGB24(views[0].data, views[0].stride, u.data, u.stride, v.data, v.stride, bgr, out.Stride(), width,
                                            height) == 0;
            break;
        }
        // Every packed format, converted from the single view Fit checked.
        default: converted = PackedToFrame(spaFormat, views[0], width, height, out, scratch); break;
    }
    return converted;
}

namespace {

// What Fit finds wrong with a plane, or nothing.
std::string PlaneShortfall(const char* name, const Plane& plane, int stride, int rowBytes, int rows) {
    // Follows Fit's checks in the same order, so the first one to fail is the one reported.
    if (stride == 0) stride = rowBytes;
    if (!plane.data) return std::string("no ") + name;
    if (stride < rowBytes)
        return std::string(name) + " rows of " + std::to_string(rowBytes) + " bytes at a stride of " + std::to_string(stride);
    const std::size_t needed = static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows - 1) + static_cast<std::size_t>(rowBytes);
    if (plane.size < needed)
        return std::string(name) + " of " + std::to_string(plane.size) + " bytes, " + std::to_string(needed) + " needed for " +
               std::to_string(rows) + (rows == 1 ? " row" : " rows") + " at a stride of " + std::to_string(stride);
    return {};
}

}  // namespace

// Walks the planes as ConvertRawFrame's checks do and stops at the first one that falls short.
std::string RawFrameShortfall(std::uint32_t spaFormat, int width, int height, std::span<const Plane> planes) {
    const RawFormat* format = Find(spaFormat);
    if (!format) return "a raw format this program does not take";
    if (width <= 0 || height <= 0) return "no picture size";
    if (planes.empty()) return "no picture data";
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    if (format->layout == Layout::Packed) {
        const int rowBytes = format->bytesPerPixel == 2 ? chromaWidth * 4 : width * format->bytesPerPixel;
        return PlaneShortfall("picture", planes[0], planes[0].stride, rowBytes, height);
    }
    // As Split lays them out.
    const bool semi = format->layout == Layout::SemiPlanar;
    const int count = semi ? 2 : 3;
    const std::array<const char*, 3> names = semi ? std::array<const char*, 3>{"luma plane", "chroma plane", ""}
                                                  : std::array<const char*, 3>{"luma plane", "first chroma plane", "second chroma plane"};
    const std::array<int, 3> rowBytes =
        semi ? std::array<int, 3>{width, chromaWidth * 2, 0} : std::array<int, 3>{width, chromaWidth, chromaWidth};
    const std::array<int, 3> rows{height, chromaHeight, chromaHeight};
    // Only the planar formats halve the luma stride for chroma, matching the 1, 2, 2 divisors
    // passed to Split.
    const int divisor = semi ? 1 : 2;
    const bool separate = static_cast<int>(planes.size()) >= count;
    const int lumaStride = planes[0].stride != 0 ? planes[0].stride : rowBytes[0];
    std::size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        std::string shortfall;
        if (separate) {
            shortfall = PlaneShortfall(names[i], planes[i], planes[i].stride, rowBytes[i], rows[i]);
        } else {
            // Past the end of the block, the plane becomes a null one and is reported as missing.
            const int stride = i == 0 ? lumaStride : lumaStride / divisor;
            const Plane part{offset <= planes[0].size ? planes[0].data + offset : nullptr,
                             offset <= planes[0].size ? planes[0].size - offset : 0, stride};
            shortfall = PlaneShortfall(names[i], part, stride, rowBytes[i], rows[i]);
            // The offset grows by whole strides, as in Split, so each plane's start matches what
            // ConvertRawFrame would use.
            offset += static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows[i]);
        }
        // The suffix tells a log reader that the planes were carved out of one block, so a stride
        // shown for chroma was derived from the luma stride.
        if (!shortfall.empty()) return shortfall + (separate ? "" : ", all planes in one block");
    }
    return {};
}

}  // namespace capture::pipewire
