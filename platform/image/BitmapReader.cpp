#include "image/BitmapReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "image/BitmapFormat.h"
#include "image/FrameLimits.h"

namespace image {
namespace {

using Kind = BitmapError::Kind;
constexpr Kind kReadError = Kind::ReadError;
constexpr Kind kNotValid = Kind::NotValid;

[[noreturn]] void Fail(Kind kind) { throw BitmapError{kind, kind == kReadError ? "Stream read error" : "Bitmap image is not valid"}; }

constexpr std::uint64_t kFileHeaderSize = image::kBitmapFileHeaderSize;
constexpr std::uint64_t kCoreHeaderSize = image::kBitmapCoreHeaderSize;
constexpr std::uint64_t kInfoHeaderSize = image::kBitmapInfoHeaderSize;
// The most bytes of run-length code a picture can take: a code for every pixel
// (four bytes, for a move by one), and a line end for every row.
constexpr std::uint64_t kRunLengthBytesPerPixel = 4;

enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

using Colour = std::array<std::uint8_t, 3>;  // blue, green, red
constexpr Colour kBlack{0, 0, 0};

// The parts of a file that were read, its start and its pixels, with every
// access checked against their ends.
class Input {
public:
    Input(const std::uint8_t* head, std::size_t headSize) : head_(head), headSize_(headSize) {}
    Input(const std::uint8_t* head, std::size_t headSize, std::uint64_t pixelsAt, const std::uint8_t* pixels, std::size_t pixelsSize)
        : head_(head), headSize_(headSize), pixelsAt_(pixelsAt), pixels_(pixels), pixelsSize_(pixelsSize) {}

    // The bytes [offset, offset + length), or a read error when they are not all there.
    const std::uint8_t* At(std::uint64_t offset, std::uint64_t length) const {
        if (offset >= pixelsAt_) {
            const std::uint64_t at = offset - pixelsAt_;
            if (at > pixelsSize_ || length > pixelsSize_ - at) Fail(kReadError);
            return pixels_ + at;
        }
        if (offset > headSize_ || length > headSize_ - offset) Fail(kReadError);
        return head_ + offset;
    }
    // How many bytes were read from offset on.
    std::uint64_t From(std::uint64_t offset) const {
        if (offset >= pixelsAt_) return offset - pixelsAt_ < pixelsSize_ ? pixelsSize_ - (offset - pixelsAt_) : 0;
        return offset < headSize_ ? headSize_ - offset : 0;
    }

private:
    const std::uint8_t* head_;
    std::uint64_t headSize_;
    std::uint64_t pixelsAt_ = std::numeric_limits<std::uint64_t>::max();
    const std::uint8_t* pixels_ = nullptr;
    std::uint64_t pixelsSize_ = 0;
};

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
           (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t S32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }

// One colour channel of a 16- or 32-bit pixel, widened or narrowed to 8 bits.
class Channel {
public:
    Channel() = default;
    explicit Channel(std::uint32_t mask) : mask_(mask), shift_(mask ? std::countr_zero(mask) : 0), bits_(std::popcount(mask)) {}

    bool Contiguous() const {
        const std::uint64_t low = mask_ >> shift_;
        return (low & (low + 1)) == 0;
    }

    std::uint8_t From(std::uint32_t pixel) const {
        if (bits_ == 0) return 0;
        const std::uint32_t value = (pixel & mask_) >> shift_;
        if (bits_ >= 8) return static_cast<std::uint8_t>(value >> (bits_ - 8));
        // Repeat the bits downwards so that the largest value becomes 255, not 248.
        std::uint32_t result = value << (8 - bits_);
        for (int filled = bits_; filled < 8; filled *= 2) result |= result >> filled;
        return static_cast<std::uint8_t>(result);
    }

private:
    std::uint32_t mask_ = 0;
    int shift_ = 0;
    int bits_ = 0;
};

struct Header {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool topDown = false;
    bool core = false;
    unsigned bitCount = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t coloursUsed = 0;
    std::array<std::uint32_t, 3> masks{};  // red, green, blue; only for bit fields
};

// Reads the header after the file header and returns where what follows it starts.
std::uint64_t ReadHeader(const Input& in, Header& header) {
    const std::uint32_t headerSize = U32(in.At(kFileHeaderSize, 4));
    switch (headerSize) {
        case kCoreHeaderSize:
        case kInfoHeaderSize:
        case 52:   // with the red, green and blue masks
        case 56:   // and the alpha mask
        case 108:  // and colour space
        case 124:  // and rendering intent and profile
            break;
        default: Fail(kNotValid);
    }
    const std::uint8_t* h = in.At(kFileHeaderSize, headerSize);
    std::uint64_t end = kFileHeaderSize + headerSize;
    unsigned planes = 0;
    if (headerSize == kCoreHeaderSize) {
        header.core = true;
        header.width = U16(h + 4);
        header.height = U16(h + 6);
        planes = U16(h + 8);
        header.bitCount = U16(h + 10);
        if (header.bitCount != 1 && header.bitCount != 4 && header.bitCount != 8 && header.bitCount != 24) Fail(kNotValid);
        if (planes != 1 || header.width == 0 || header.height == 0) Fail(kNotValid);
    } else {
        const std::int32_t width = S32(h + 4);
        const std::int32_t height = S32(h + 8);
        planes = U16(h + 12);
        header.bitCount = U16(h + 14);
        header.compression = U32(h + 16);
        header.coloursUsed = U32(h + 32);
        if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min()) Fail(kNotValid);
        header.width = static_cast<std::uint64_t>(width);
        header.topDown = height < 0;
        header.height = static_cast<std::uint64_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);

        const unsigned bits = header.bitCount;
        bool supported = false;
        switch (header.compression) {
            case kRgb: supported = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; break;
            case kRle8: supported = bits == 8; break;
            case kRle4: supported = bits == 4; break;
            case kBitFields: supported = bits == 16 || bits == 32; break;
            default: break;
        }
        if (!supported || planes != 1) Fail(kNotValid);
        // Run-length data is defined bottom-up only.
        if (header.topDown && (header.compression == kRle8 || header.compression == kRle4)) Fail(kNotValid);
        if (bits <= 8 && header.coloursUsed > (1u << bits)) Fail(kNotValid);

        if (header.compression == kBitFields) {
            // The plain info header keeps its masks just after it, the later ones inside.
            const std::uint8_t* m = h + kInfoHeaderSize;
            if (headerSize == kInfoHeaderSize) {
                m = in.At(end, 12);
                end += 12;
            }
            for (int i = 0; i < 3; ++i) header.masks[i] = U32(m + 4 * i);
            const std::uint32_t allowed = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
            const std::uint32_t r = header.masks[0], g = header.masks[1], b = header.masks[2];
            if ((r | g | b) == 0 || ((r | g | b) & ~allowed) != 0 || (r & g) != 0 || (r & b) != 0 || (g & b) != 0) Fail(kNotValid);
            for (std::uint32_t mask : header.masks)
                if (!Channel(mask).Contiguous()) Fail(kNotValid);
        }
    }
    if (!image::FitsFrameLimits(header.width, header.height)) Fail(kNotValid);
    return end;
}

void PutPixel(std::uint8_t* out, const Colour& colour) {
    out[0] = colour[0];
    out[1] = colour[1];
    out[2] = colour[2];
}

Colour Lookup(const std::vector<Colour>& palette, unsigned index) { return index < palette.size() ? palette[index] : kBlack; }

// 16- and 32-bit pixels: each channel cut out of the pixel by its mask.
template <typename Read>
void DecodeMaskedRow(const std::uint8_t* src, std::size_t pixelBytes, Read read, const std::array<Channel, 3>& channels,
                     std::uint64_t width, std::uint8_t* dst) {
    for (std::uint64_t x = 0; x < width; ++x) {
        const std::uint32_t pixel = read(src + pixelBytes * x);
        dst[3 * x] = channels[2].From(pixel);
        dst[3 * x + 1] = channels[1].From(pixel);
        dst[3 * x + 2] = channels[0].From(pixel);
    }
}

void DecodeRow(const Header& header, const std::vector<Colour>& palette, const std::array<Channel, 3>& channels, const std::uint8_t* src,
               std::uint8_t* dst) {
    const std::uint64_t width = header.width;
    switch (header.bitCount) {
        case 1:
        case 4:
        case 8: {
            const unsigned bits = header.bitCount;
            const unsigned perByte = 8 / bits;
            const unsigned valueMask = (1u << bits) - 1;
            for (std::uint64_t x = 0; x < width; ++x) {
                const unsigned shift = 8 - bits * (1 + static_cast<unsigned>(x % perByte));  // leftmost pixel in the high bits
                PutPixel(dst + 3 * x, Lookup(palette, (src[x / perByte] >> shift) & valueMask));
            }
            break;
        }
        case 16: DecodeMaskedRow(src, 2, U16, channels, width, dst); break;
        case 24: std::memcpy(dst, src, 3 * width); break;
        case 32: DecodeMaskedRow(src, 4, U32, channels, width, dst); break;
    }
}

void DecodeUncompressed(const Input& in, std::uint64_t offset, const Header& header, const std::vector<Colour>& palette,
                        DecodedBitmap& out) {
    const std::uint64_t rowBytes = image::BitmapRowBytes(header.width, header.bitCount);
    // Every row must be there before anything is allocated for them.
    if (rowBytes > in.From(offset) / header.height) Fail(kReadError);

    std::array<Channel, 3> channels;
    if (header.compression == kBitFields) {
        for (int i = 0; i < 3; ++i) channels[i] = Channel(header.masks[i]);
    } else if (header.bitCount == 16) {
        channels = {Channel(0x7C00), Channel(0x03E0), Channel(0x001F)};
    } else {
        channels = {Channel(0x00FF0000), Channel(0x0000FF00), Channel(0x000000FF)};
    }

    const std::uint64_t stride = 3 * header.width;
    out.bgr.resize(stride * header.height);
    const std::uint8_t* pixels = in.At(offset, rowBytes * header.height);
    for (std::uint64_t row = 0; row < header.height; ++row) {
        const std::uint64_t y = header.topDown ? row : header.height - 1 - row;
        DecodeRow(header, palette, channels, pixels + row * rowBytes, out.bgr.data() + y * stride);
    }
}

void DecodeRunLength(const Input& in, std::uint64_t offset, const Header& header, const std::vector<Colour>& palette, DecodedBitmap& out) {
    const std::uint64_t width = header.width;
    const std::uint64_t height = header.height;
    if (width * height > in.From(offset) * kRunLengthPixelsPerByte + kRunLengthFreePixels) Fail(kNotValid);

    // Pixels the codes skip keep the first palette colour: one row is painted
    // and copied to the others, since a short file may claim millions of pixels.
    const Colour background = Lookup(palette, 0);
    const std::uint64_t stride = 3 * width;
    out.bgr.resize(stride * height);
    std::uint8_t* const firstRow = out.bgr.data();
    for (std::uint64_t i = 0; i < width; ++i) PutPixel(firstRow + 3 * i, background);
    for (std::uint64_t row = 1; row < height; ++row) std::memcpy(firstRow + row * stride, firstRow, stride);

    const bool four = header.compression == kRle4;
    // Rows are stored bottom-up; x and y count from the bottom-left corner. Some writers
    // encode rows padded to whole bytes or words, so pixels right of the image are dropped
    // and only going above the top row is an error.
    std::uint64_t x = 0, y = 0;
    std::uint64_t pos = offset;
    auto next = [&]() -> unsigned { return *in.At(pos++, 1); };
    auto put = [&](unsigned count, auto indexOf) {
        if (y >= height) Fail(kNotValid);
        std::uint8_t* row = out.bgr.data() + (height - 1 - y) * stride;
        for (unsigned i = 0; i < count && x + i < width; ++i) PutPixel(row + 3 * (x + i), Lookup(palette, indexOf(i)));
        x += count;
    };

    for (;;) {
        const unsigned count = next();
        const unsigned value = next();
        if (count > 0) {
            if (four) put(count, [value](unsigned i) { return i % 2 == 0 ? value >> 4 : value & 0xF; });
            else put(count, [value](unsigned) { return value; });
            continue;
        }
        switch (value) {
            case 0:  // end of line
                if (y >= height) Fail(kNotValid);
                x = 0;
                ++y;
                break;
            case 1:  // end of bitmap
                return;
            case 2: {  // move right and up
                const unsigned dx = next();
                const unsigned dy = next();
                if (dy > height - y) Fail(kNotValid);
                x += dx;
                y += dy;
                break;
            }
            default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
                const unsigned bytes = four ? (value + 1) / 2 : value;
                if (y >= height) Fail(kNotValid);
                const std::uint8_t* run = in.At(pos, bytes);
                if (four) put(value, [run](unsigned i) { return i % 2 == 0 ? run[i / 2] >> 4 : run[i / 2] & 0xFu; });
                else put(value, [run](unsigned i) { return unsigned{run[i]}; });
                pos += bytes + (bytes & 1);
                break;
            }
        }
    }
}

struct Layout {
    Header header;
    std::vector<Colour> palette;
    std::uint64_t offset = 0;  // of the pixels
};

Layout ReadLayout(const Input& in) {
    Layout layout;
    const std::uint8_t* fileHeader = in.At(0, kFileHeaderSize);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') Fail(kNotValid);
    const std::uint32_t pixelOffset = U32(fileHeader + 10);

    Header& header = layout.header;
    const std::uint64_t paletteStart = ReadHeader(in, header);

    // Colours used counts palette entries even above 8 bits, where the palette is only
    // a display hint that we skip over.
    const std::uint64_t entrySize = header.core ? 3 : 4;
    std::uint64_t entries = header.coloursUsed;
    if (header.bitCount <= 8 && entries == 0) entries = std::uint64_t{1} << header.bitCount;
    std::uint64_t paletteEnd = paletteStart + entries * entrySize;
    // Some writers store fewer entries than they declare and say so only through the
    // pixel offset: keep the entries before it.
    if (pixelOffset >= paletteStart && pixelOffset < paletteEnd) {
        entries = (pixelOffset - paletteStart) / entrySize;
        paletteEnd = pixelOffset;
    }
    if (header.bitCount <= 8) {
        const std::uint8_t* p = in.At(paletteStart, entries * entrySize);
        layout.palette.resize(entries);
        for (std::uint64_t i = 0; i < entries; ++i) layout.palette[i] = {p[i * entrySize], p[i * entrySize + 1], p[i * entrySize + 2]};
    }
    // An offset of zero or one into the headers cannot be meant: the pixels follow the palette.
    layout.offset = pixelOffset < paletteEnd ? paletteEnd : pixelOffset;
    return layout;
}

bool RunLength(const Header& header) { return header.compression == kRle8 || header.compression == kRle4; }

DecodedBitmap Decode(const Input& in) {
    const Layout layout = ReadLayout(in);
    DecodedBitmap out;
    if (RunLength(layout.header)) DecodeRunLength(in, layout.offset, layout.header, layout.palette, out);
    else DecodeUncompressed(in, layout.offset, layout.header, layout.palette, out);
    out.width = static_cast<int>(layout.header.width);
    out.height = static_cast<int>(layout.header.height);
    return out;
}

}  // namespace

PixelSpan LocatePixels(const std::uint8_t* head, std::size_t headSize) {
    const Layout layout = ReadLayout(Input(head, headSize));
    const Header& header = layout.header;
    const std::uint64_t size = RunLength(header) ? kRunLengthBytesPerPixel * (header.width + 1) * header.height + 2
                                                 : image::BitmapRowBytes(header.width, header.bitCount) * header.height;
    return {layout.offset, size};
}

DecodedBitmap DecodeBitmap(const std::uint8_t* head, std::size_t headSize, const std::uint8_t* pixels, std::size_t pixelsSize) {
    if (headSize == 0) return {};
    const PixelSpan span = LocatePixels(head, headSize);
    return Decode(Input(head, headSize, span.offset, pixels, std::min<std::uint64_t>(pixelsSize, span.size)));
}

DecodedBitmap DecodeBitmap(const std::uint8_t* data, std::size_t size) {
    // As a file is read: its start, then only the pixels its headers locate.
    const std::size_t headSize = std::min(size, kHeadBytes);
    if (headSize == 0) return {};
    const PixelSpan span = LocatePixels(data, headSize);
    const bool there = span.offset < size;
    const std::size_t pixelsSize = there ? static_cast<std::size_t>(std::min<std::uint64_t>(span.size, size - span.offset)) : 0;
    return DecodeBitmap(data, headSize, there ? data + span.offset : nullptr, pixelsSize);
}

}  // namespace image
