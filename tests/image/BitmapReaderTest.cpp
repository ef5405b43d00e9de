/*
 * Tests image::DecodeBitmap against bitmap files built byte by byte, against Qt's writer and,
 * where installed, ImageMagick's. The File struct describes a whole file, by default a 1 x 1
 * uncompressed 24-bit one, and its Build writes the file header, info or core header, masks,
 * palette, gap and pixels, then patches the size and pixel offset. Helpers such as Paletted,
 * RunLength, Core and Fields set only the fields a case is about. Decode turns an unexpected
 * BitmapError into a test failure, Message turns any outcome into the error's message or
 * "(decoded)", and Rgb flattens decoded pixels into 0xRRGGBB values, top row first, so whole
 * images compare in one expectation.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "image/BitmapReader.h"
#include "support/InstalledTools.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The exact message expected when the data ends before the decoder has what it needs, whether
// inside a header, the palette, the pixels or the run-length codes.
constexpr const char* kReadError = "Stream read error";
// The exact message expected when a field is refused: a wrong signature, header size, plane count,
// bit count, compression, size, colour count, mask set, or run-length codes that go above the top
// row or claim too many pixels.
constexpr const char* kNotValid = "Bitmap image is not valid";

// Little-endian, low byte first, and only the low 16 bits are kept: 0x1234 appends 0x34 then 0x12.
void Put16(Bytes& out, std::uint32_t value) {
    out.push_back(value & 0xFF);
    out.push_back((value >> 8) & 0xFF);
}
// Low half first, so 0x11223344 appends 44 33 22 11, the order every multi-byte field of a bitmap
// file uses.
void Put32(Bytes& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}
// Overwrites four bytes already in the vector, low byte first, so at + 3 must be inside it; Build
// uses this for the file size and pixel offset, which are only known once everything is appended.
void Set32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = (value >> (8 * i)) & 0xFF;
}
// Appends a whole byte run, so Build and the helpers can write a palette or row in one step.
Bytes& operator+=(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// A value Build reads as "put the real start of the pixels here"; any other pixelOffset is written
// as given, so a test can point it anywhere, though never at 0xFFFFFFFF itself.
constexpr std::uint32_t kAuto = 0xFFFFFFFF;

// A bitmap file field by field, so that each test changes just what it is about.
struct File {
    // Written byte for byte, so any two characters, or a different length, can be tried.
    std::string signature = "BM";
    std::uint32_t pixelOffset = kAuto;  // kAuto: where the pixels are put
    // 12 selects the core layout with 16-bit width, height, planes and bit count; any other value,
    // even 0, 16 or 0xFFFFFFFF, is written into the size field as given while the 40 bytes of info
    // fields still follow.
    std::uint32_t headerSize = 40;
    // Signed; a negative height is written as its two's complement, which a bitmap reads as rows
    // stored top row first.
    std::int32_t width = 1;
    std::int32_t height = 1;
    // Written as given, so 0, 2 or 3 planes can be tried.
    std::uint32_t planes = 1;
    std::uint32_t bitCount = 24;
    std::uint32_t compression = 0;
    // Only the 40-byte and larger layouts carry this field; a core header has no room for it.
    std::uint32_t coloursUsed = 0;
    std::vector<std::uint32_t> masks;  // inside the header from 52 bytes on, after a 40-byte one
    Bytes palette;
    Bytes gap;  // between the palette and the pixels
    // One 24-bit pixel padded to a four-byte row, so the default file decodes as one black pixel.
    Bytes pixels{0, 0, 0, 0};

    // The default File builds 58 bytes: 14 of file header, 40 of info header, no palette or gap,
    // then 4 of pixels, with 58 written as the file size and 54 as the pixel offset.
    Bytes Build() const {
        Bytes out(signature.begin(), signature.end());
        Put32(out, 0);  // file size, set below
        Put32(out, 0);  // reserved
        Put32(out, 0);  // pixel offset, set below
        // Written as the test set it, before any check, so a bad header size reaches the decoder
        // unchanged.
        Put32(out, headerSize);
        // The core header is 12 bytes: the size field and four 16-bit fields, so width and height
        // keep only their low 16 bits here.
        if (headerSize == 12) {
            Put16(out, static_cast<std::uint32_t>(width));
            Put16(out, static_cast<std::uint32_t>(height));
            Put16(out, planes);
            Put16(out, bitCount);
        } else {
            Put32(out, static_cast<std::uint32_t>(width));
            Put32(out, static_cast<std::uint32_t>(height));
            Put16(out, planes);
            Put16(out, bitCount);
            Put32(out, compression);
            // The image size field holds however many pixel bytes follow, run-length codes and
            // trailing junk included.
            Put32(out, static_cast<std::uint32_t>(pixels.size()));
            Put32(out, 2835);  // pixels per metre
            Put32(out, 2835);
            Put32(out, coloursUsed);
            Put32(out, 0);  // important colours
            // Sizes no reader knows get no more than the largest known header.
            const std::size_t headerEnd = 14 + std::size_t{std::min<std::uint32_t>(headerSize, 124)};
            // Only headers longer than 40 bytes carry masks inside them, four at most and only
            // while one still fits: a 52-byte header (end at 66) takes three, at 54, 58 and 62; a
            // 56-byte one takes four, the last being alpha. Masks not given are written as zero,
            // and any room left is zero-filled by the loop below.
            for (std::size_t i = 0; headerSize > 40 && i < 4 && out.size() + 4 <= headerEnd; ++i)
                Put32(out, i < masks.size() ? masks[i] : 0);
            while (out.size() < headerEnd) out.push_back(0);
            // A 40-byte header has no room for masks, so they follow it directly, before the
            // palette, as many as the test lists.
            if (headerSize == 40)
                for (std::uint32_t mask : masks) Put32(out, mask);
        }
        // Palette, then the optional gap, then pixels: the pixel offset written below points past
        // the gap, unless the test overrides it.
        out += palette;
        out += gap;
        const std::size_t start = out.size();
        out += pixels;
        // Both fields being patched lie inside the first 14 bytes.
        if (out.size() >= 14) {
            // The whole length, trailing bytes included, is written as the file size.
            Set32(out, 2, static_cast<std::uint32_t>(out.size()));
            // With kAuto, the offset is where the pixels were really appended, for example 54 +
            // palette size + gap size.
            Set32(out, 10, pixelOffset == kAuto ? static_cast<std::uint32_t>(start) : pixelOffset);
        }
        return out;
    }
};

// Takes the file by value, so the base file a case starts from stays the same for every other case
// built from it.
template <typename Change>
Bytes With(File file, Change change) {
    change(file);
    return file.Build();
}

// Keeps only the first size bytes, simulating a file that ends early at exactly that point.
Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Palette entries from 0xRRGGBB values, four bytes each or, for the core header, three.
Bytes Quads(std::initializer_list<std::uint32_t> colours) {
    // The fourth, reserved byte is 0x5A rather than zero, so a decoder that read it as colour
    // would show the difference; P0 = 0x102030 becomes 30 20 10 5A, blue first.
    Bytes out;
    for (std::uint32_t c : colours) out += Bytes{std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), 0x5A};
    return out;
}
// Three bytes an entry, blue first, as a core-header palette stores them.
Bytes Triples(std::initializer_list<std::uint32_t> colours) {
    Bytes out;
    for (std::uint32_t c : colours) out += Bytes{std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)};
    return out;
}

// Pixel rows in file order, each padded to four bytes with junk that must be ignored.
Bytes Rows(std::initializer_list<Bytes> rows) {
    Bytes out;
    for (const Bytes& row : rows) {
        out += row;
        // A 9-byte row gets three bytes of 0xEE and a 4-byte row none; these bytes are expected
        // never to show up in a decoded pixel.
        for (std::size_t i = row.size(); i % 4 != 0; ++i) out.push_back(0xEE);
    }
    return out;
}

// Values for 16-bit pixels, each written low byte first as they appear in a row.
Bytes Le16(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (std::uint32_t v : values) Put16(out, v);
    return out;
}
// Values for 32-bit pixels, each written low byte first, so 0xFFF80004 is stored as 04 00 F8 FF.
Bytes Le32(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (std::uint32_t v : values) Put32(out, v);
    return out;
}

// The decoded pixels as 0xRRGGBB, top row first, which reads well in a failure.
std::vector<std::uint32_t> Rgb(const image::DecodedBitmap& bitmap) {
    std::vector<std::uint32_t> out;
    // The decoded buffer is blue, green, red per pixel with no row padding, so bgr[i + 2] is red;
    // the i + 2 bound stops at the last whole pixel.
    for (std::size_t i = 0; i + 2 < bitmap.bgr.size(); i += 3)
        out.push_back(std::uint32_t{bitmap.bgr[i + 2]} << 16 | std::uint32_t{bitmap.bgr[i + 1]} << 8 | bitmap.bgr[i]);
    return out;
}

// "(decoded)" is returned when DecodeBitmap returns normally, so one string comparison covers both
// success and the exact error; exceptions other than BitmapError are not caught here.
std::string Message(const Bytes& bytes) {
    try {
        image::DecodeBitmap(bytes.data(), bytes.size());
    } catch (const image::BitmapError& error) {
        return error.message;
    }
    return "(decoded)";
}

// On an unexpected error the failure is recorded and an empty bitmap returned, so the case goes on
// and its size and pixel comparisons fail too, with the case's trace attached.
image::DecodedBitmap Decode(const Bytes& bytes) {
    try {
        return image::DecodeBitmap(bytes.data(), bytes.size());
    } catch (const image::BitmapError& error) {
        ADD_FAILURE() << "unexpected error: " << error.message;
        return {};
    }
}

// Colours that are easy to tell apart.
constexpr std::uint32_t P0 = 0x102030, P1 = 0xA0B0C0, P2 = 0x00FF7F, P3 = 0xFF00FF, BLACK = 0;

// The 256-entry palette of the 8-bit cases: entry i is (i, 255 - i, 7).
std::uint32_t Ramp(std::uint32_t i) { return i << 16 | (255 - i) << 8 | 7; }
// The first count entries of the ramp in four-byte form, reserved byte zero, so a short palette
// can be built and indexes past it tested.
Bytes RampQuads(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out += Bytes{7, std::uint8_t(255 - i), std::uint8_t(i), 0};
    return out;
}
// All 256 ramp entries in the three-byte form a core header uses.
Bytes RampTriples() {
    Bytes out;
    for (int i = 0; i < 256; ++i) out += Bytes{7, std::uint8_t(255 - i), std::uint8_t(i)};
    return out;
}

// Keeps the default 40-byte header and compression 0, changing only bit count, size and pixel
// bytes.
File Uncompressed(int bitCount, int width, int height, Bytes pixels) {
    File f;
    f.bitCount = bitCount;
    f.width = width;
    f.height = height;
    f.pixels = std::move(pixels);
    return f;
}

// coloursUsed is written as given, so 0 can be tested as "the full count for the bit count" and
// oversized values as refusals.
File Paletted(int bitCount, int width, int height, Bytes palette, std::uint32_t coloursUsed, Bytes pixels) {
    File f = Uncompressed(bitCount, width, height, std::move(pixels));
    f.palette = std::move(palette);
    f.coloursUsed = coloursUsed;
    return f;
}

// Compression 1 pairs with 8 bits and 2 with 4 bits; coloursUsed is the number of four-byte
// entries given, so Quads({P0, P1, P2}) of 12 bytes gives 3.
File RunLength(std::uint32_t compression, int width, int height, Bytes palette, Bytes codes) {
    File f = Paletted(compression == 1 ? 8 : 4, width, height, std::move(palette), 0, std::move(codes));
    f.compression = compression;
    f.coloursUsed = static_cast<std::uint32_t>(f.palette.size() / 4);
    return f;
}

// Sets headerSize 12, so the palette given is expected in three-byte entries and no colour count
// or compression is written.
File Core(int bitCount, int width, int height, Bytes palette, Bytes pixels) {
    File f = Paletted(bitCount, width, height, std::move(palette), 0, std::move(pixels));
    f.headerSize = 12;
    return f;
}

// A single-row image with compression 3, so the masks decide the channels; where the masks go
// depends on headerSize, as Build shows.
File Fields(std::uint32_t headerSize, int bitCount, int width, std::vector<std::uint32_t> masks, Bytes pixels) {
    File f = Uncompressed(bitCount, width, 1, std::move(pixels));
    f.headerSize = headerSize;
    f.compression = 3;
    f.masks = std::move(masks);
    return f;
}

// Both a null pointer and a real one with size 0 must give a 0 x 0 bitmap without throwing, so an
// empty input is not an error.
TEST(BitmapReader, EmptyInputIsAnEmptyBitmap) {
    const std::uint8_t byte = 0;
    for (const std::uint8_t* data : {static_cast<const std::uint8_t*>(nullptr), &byte}) {
        const image::DecodedBitmap bitmap = image::DecodeBitmap(data, 0);
        EXPECT_EQ(bitmap.width, 0);
        EXPECT_EQ(bitmap.height, 0);
        EXPECT_TRUE(bitmap.bgr.empty());
    }
}

// Pixel rows are stored bottom row first unless the height is negative: in bitmap24 the file's
// first row {1, 2, 3, ...} is the bottom row, and its first pixel, blue 1, green 2, red 3, reads
// as 0x030201. Each 9-byte row is padded to 12.
TEST(BitmapReader, DecodesEachDepthAndCompression) {
    const File bitmap24 = Uncompressed(24, 3, 2, Rows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}}));
    // One row of the table: a name, the file bytes, and the size and 0xRRGGBB pixels the decode
    // must give, top row first.
    const struct {
        const char* what;
        Bytes file;
        int width, height;
        std::vector<std::uint32_t> rgb;  // top row first
        // clang-format off
    } cases[] = {
        {"24 bits, bottom-up, rows padded", bitmap24.Build(), 3, 2, {0x0C0B0A, 0x0F0E0D, 0x121110, 0x030201, 0x060504, 0x090807}},
        {"24 bits, top-down", With(bitmap24, [](File& f) { f.height = -2; }), 3, 2,
         {0x030201, 0x060504, 0x090807, 0x0C0B0A, 0x0F0E0D, 0x121110}},
        {"24 bits, info header of 124 bytes whose unused masks are zero", With(bitmap24, [](File& f) { f.headerSize = 124; }), 3, 2,
         {0x0C0B0A, 0x0F0E0D, 0x121110, 0x030201, 0x060504, 0x090807}},
        {"24 bits, 108-byte header", With(bitmap24, [](File& f) { f.headerSize = 108; }), 3, 2,
         {0x0C0B0A, 0x0F0E0D, 0x121110, 0x030201, 0x060504, 0x090807}},
        {"24 bits, core header", Core(24, 2, 1, {}, Rows({{0x33, 0x22, 0x11, 0x66, 0x55, 0x44}})).Build(), 2, 1, {0x112233, 0x445566}},
        {"24 bits, trailing bytes ignored", With(bitmap24, [](File& f) { f.pixels += Bytes(9, 0xAB); }), 3, 2,
         {0x0C0B0A, 0x0F0E0D, 0x121110, 0x030201, 0x060504, 0x090807}},

        {"1 bit, leftmost pixel in the high bit, unused bits ignored",
         Paletted(1, 3, 2, Quads({P0, P1}), 2, Rows({{0x7F}, {0x80}})).Build(), 3, 2, {P1, P0, P0, P0, P1, P1}},
        {"1 bit, colours used 0 means two", Paletted(1, 2, 1, Quads({P0, P1}), 0, Rows({{0x40}})).Build(), 2, 1, {P0, P1}},
        {"1 bit, index past a one-entry palette is black", Paletted(1, 2, 1, Quads({P2}), 1, Rows({{0x40}})).Build(), 2, 1,
         {P2, BLACK}},
        {"1 bit, 33 pixels in a padded row of 8 bytes",
         Paletted(1, 33, 1, Quads({P0, P1}), 2, Rows({{0x80, 0, 0, 0x01, 0x80}})).Build(), 33, 1,
         {P1, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0, P0,
          P1, P1}},
        {"4 bits, index past the palette is black", Paletted(4, 3, 1, Quads({P0, P1, P2}), 3, Rows({{0x12, 0xF0}})).Build(), 3, 1,
         {P1, P2, BLACK}},
        {"4 bits, two rows", Paletted(4, 2, 2, Quads({P0, P1, P2, P3}), 4, Rows({{0x30}, {0x12}})).Build(), 2, 2, {P1, P2, P3, P0}},
        {"8 bits, full palette, bottom-up", Paletted(8, 2, 2, RampQuads(256), 0, Rows({{0, 255}, {16, 128}})).Build(), 2, 2,
         {Ramp(16), Ramp(128), Ramp(0), Ramp(255)}},
        {"8 bits, top-down", Paletted(8, 2, -2, RampQuads(256), 256, Rows({{0, 255}, {16, 128}})).Build(), 2, 2,
         {Ramp(0), Ramp(255), Ramp(16), Ramp(128)}},
        {"8 bits, index past a short palette is black", Paletted(8, 3, 1, RampQuads(2), 2, Rows({{1, 2, 200}})).Build(), 3, 1,
         {Ramp(1), BLACK, BLACK}},
        {"1 bit, core header, three-byte entries", Core(1, 3, 1, Triples({P0, P1}), Rows({{0xA0}})).Build(), 3, 1, {P1, P0, P1}},
        {"4 bits, core header, sixteen entries",
         Core(4, 2, 1, Triples({P0, P1, P2, P3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x010203}), Rows({{0x3F}})).Build(), 2, 1,
         {P3, 0x010203}},
        {"8 bits, core header", Core(8, 2, 1, RampTriples(), Rows({{9, 250}})).Build(), 2, 1, {Ramp(9), Ramp(250)}},

        {"16 bits 5-5-5, top bit ignored, 5 bits widened by repeating them",
         Uncompressed(16, 3, 2, Rows({Le16({0x0421, 0x4210, 0x0000}), Le16({0x7C00, 0x03E0, 0x801F})})).Build(), 3, 2,
         {0xFF0000, 0x00FF00, 0x0000FF, 0x080808, 0x848484, BLACK}},
        {"16 bits 5-6-5, masks after a 40-byte header",
         Fields(40, 16, 4, {0xF800, 0x07E0, 0x001F}, Rows({Le16({0xF800, 0x07E0, 0x001F, 0x0820})})).Build(), 4, 1,
         {0xFF0000, 0x00FF00, 0x0000FF, 0x080400}},
        {"16 bits 4-4-4, masks inside a 108-byte header, other bits ignored",
         Fields(108, 16, 4, {0x0F00, 0x00F0, 0x000F}, Rows({Le16({0x0F00, 0x0080, 0x0001, 0xF123})})).Build(), 4, 1,
         {0xFF0000, 0x008800, 0x000011, 0x112233}},
        {"16 bits, plain compression ignores the masks of a 124-byte header",
         With(Fields(124, 16, 1, {0x000F, 0x00F0, 0x0F00}, Rows({Le16({0x7C00})})), [](File& f) { f.compression = 0; }), 1, 1,
         {0xFF0000}},
        {"32 bits, blue green red and an unused byte", Uncompressed(32, 2, 1, Rows({{1, 2, 3, 0xFF, 0xFE, 0xFD, 0xFC, 0}})).Build(), 2, 1,
         {0x030201, 0xFCFDFE}},
        {"32 bits, bytes red green blue through masks inside a 52-byte header",
         Fields(52, 32, 1, {0x000000FF, 0x0000FF00, 0x00FF0000}, Bytes{0x11, 0x22, 0x33, 0x44}).Build(), 1, 1, {0x112233}},
        {"32 bits, 10-bit channels narrowed, 56-byte header with an alpha mask",
         Fields(56, 32, 1, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, Le32({0xFFF80004})).Build(), 1, 1, {0xFF8001}},
        {"32 bits, a channel without bits is zero", Fields(40, 32, 1, {0x00FF0000, 0, 0x000000FF}, Le32({0x00ABCDEF})).Build(), 1, 1,
         {0xAB00EF}},

        {"run-length 8: runs, absolute run with pad byte, line end, move, end",
         RunLength(1, 6, 3, Quads({P0, P1, P2}),
                   {3, 1, 0, 3, 2, 1, 2, 0,  // bottom row: three of 1, then 2 1 2 and a pad byte
                    0, 0,                    // next row
                    0, 2, 2, 1,              // two right and one up: the middle row stays untouched
                    2, 2,                    // two of 2 on the top row
                    0, 1})
             .Build(),
         6, 3, {P0, P0, P2, P2, P0, P0, P0, P0, P0, P0, P0, P0, P1, P1, P1, P2, P1, P2}},
        {"run-length 8: pixels right of the image are dropped",
         RunLength(1, 2, 2, Quads({P0, P1, P2}), {3, 1, 0, 0, 0, 3, 2, 1, 2, 0, 0, 1}).Build(), 2, 2, {P2, P1, P1, P1}},
        {"run-length 8: index past the palette is black", RunLength(1, 2, 1, Quads({P0, P1}), {1, 1, 1, 9, 0, 1}).Build(), 2, 1,
         {P1, BLACK}},
        {"run-length 8: ends without a last line end", RunLength(1, 1, 2, Quads({P0, P1}), {1, 1, 0, 1}).Build(), 1, 2, {P0, P1}},
        {"run-length 4: runs alternate the two nibbles, absolute run without pad",
         RunLength(2, 5, 2, Quads({P0, P1, P2, P3}),
                   {5, 0x12, 0, 0,          // bottom row: 1 2 1 2 1
                    0, 3, 0x31, 0x20,       // 3 1 2: two bytes, no pad
                    2, 0x33, 0, 1})
             .Build(),
         5, 2, {P3, P1, P2, P3, P3, P1, P2, P1, P2, P1}},
        {"run-length 4: absolute run of five nibbles with pad byte",
         RunLength(2, 5, 1, Quads({P0, P1, P2, P3}), {0, 5, 0x12, 0x31, 0x20, 0, 0, 1}).Build(), 5, 1, {P1, P2, P3, P1, P2}},

        {"pixel offset 0 means right after the palette",
         With(Paletted(8, 2, 1, RampQuads(2), 2, Rows({{0, 1}})), [](File& f) { f.pixelOffset = 0; }), 2, 1, {Ramp(0), Ramp(1)}},
        {"pixel offset inside the headers means right after the palette",
         With(Paletted(8, 2, 1, RampQuads(2), 2, Rows({{0, 1}})), [](File& f) { f.pixelOffset = 20; }), 2, 1, {Ramp(0), Ramp(1)}},
        {"pixel offset past a gap is honoured",
         With(Paletted(8, 2, 1, RampQuads(2), 2, Rows({{0, 1}})), [](File& f) { f.gap = Bytes(6, 1); }), 2, 1, {Ramp(0), Ramp(1)}},
        {"pixel offset inside the palette keeps the entries before it",
         With(Paletted(8, 3, 1, RampQuads(2), 0, Rows({{0, 1, 2}})), [](File& f) { f.pixelOffset = 14 + 40 + 8; }), 3, 1,
         {Ramp(0), Ramp(1), BLACK}},
        {"24 bits, pixel offset 0", With(bitmap24, [](File& f) { f.pixelOffset = 0; }), 3, 2,
         {0x0C0B0A, 0x0F0E0D, 0x121110, 0x030201, 0x060504, 0x090807}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Names the case in any failure, since all cases share one test.
        SCOPED_TRACE(c.what);
        const image::DecodedBitmap bitmap = Decode(c.file);
        EXPECT_EQ(bitmap.width, c.width);
        EXPECT_EQ(bitmap.height, c.height);
        // Three bytes a pixel and no padding: a 3 x 2 image has 18 bytes whatever the source
        // depth. Worked case: the 1-bit rows {0x7F} then {0x80} are bottom then top, so the top
        // row reads bits 1 0 0 as P1 P0 P0 and the bottom row 0 1 1 as P0 P1 P1.
        EXPECT_EQ(bitmap.bgr.size(), std::size_t(3) * c.width * c.height);
        // For the 16-bit 5-5-5 case, 0x0421 holds 1 in each five-bit channel, and repeating the
        // top bits, 00001 widened to 00001000, gives 0x08 per channel, 0x080808.
        EXPECT_EQ(Rgb(bitmap), c.rgb);
    }
}

// The codes draw index 1 at (0, 0) and (1, 0), move to (18, 5) and draw one pixel, end the line to
// (0, 6), move 255 rows up to (0, 261) and draw one pixel, then end the image.
TEST(BitmapReader, SparseRunLengthImageKeepsTheFirstColourWhereNothingIsDrawn) {
    // 640 x 480 from 18 bytes of codes: far more pixels than bytes, as a mostly plain image is.
    const Bytes file = RunLength(1, 640, 480, Quads({P0, P1}),
                                 {2, 1,          // (0, 0) and (1, 0)
                                  0, 2, 16, 5,   // to (18, 5)
                                  1, 1,          //
                                  0, 0,          // to (0, 6)
                                  0, 2, 0, 255,  // to (0, 261)
                                  1, 1, 0, 1})
                           .Build();
    // A 640 x 480 image must come from 18 bytes of codes plus headers, so the decoder is expected
    // to allow far more pixels than code bytes when the size is modest.
    const image::DecodedBitmap bitmap = Decode(file);
    ASSERT_EQ(bitmap.width, 640);
    ASSERT_EQ(bitmap.height, 480);
    const std::vector<std::uint32_t> rgb = Rgb(bitmap);
    // Positions are given from the bottom as the codes address them; row 479 - y from the top
    // holds them, so (18, 5) is index 474 * 640 + 18.
    auto at = [&](int x, int yFromBottom) { return rgb[static_cast<std::size_t>(479 - yFromBottom) * 640 + x]; };
    int drawn = 0;
    // Exactly four pixels were drawn with index 1; every other pixel must hold palette entry 0,
    // P0, rather than black or garbage.
    for (std::uint32_t pixel : rgb) drawn += pixel == P1;
    EXPECT_EQ(drawn, 4);
    EXPECT_EQ(at(0, 0), P1);
    EXPECT_EQ(at(1, 0), P1);
    EXPECT_EQ(at(18, 5), P1);
    EXPECT_EQ(at(0, 261), P1);
    // A pixel next to a drawn run but never drawn itself keeps entry 0.
    EXPECT_EQ(at(2, 0), P0);
}

// Each broken file must fail with exactly one of the two messages, checked against the decoder's
// full error string.
TEST(BitmapReader, RejectsBrokenFilesWithTheRightMessage) {
    const File plain = Uncompressed(24, 3, 2, Rows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}}));
    // 54 bytes of headers, then two rows padded from 9 to 12 bytes, so 78 in all; cuts below are
    // counted against these offsets.
    const Bytes good = plain.Build();  // 54 bytes of headers, 24 of pixels
    // 54 bytes of headers, 16 of palette for four entries, then one padded row of 4: 74 bytes.
    const File paletted = Paletted(8, 2, 1, RampQuads(4), 4, Rows({{0, 1}}));
    // Core header with a full 256-entry three-byte palette: 14 + 12 + 768 + 4 = 798 bytes.
    const File core = Core(8, 2, 1, RampTriples(), Rows({{0, 1}}));
    // Codes: two pixels of index 1, line end, two more, end of image, filling both rows of the 2 x
    // 2 image.
    const File rle8 = RunLength(1, 2, 2, Quads({P0, P1}), {2, 1, 0, 0, 2, 1, 0, 1});
    // The same drawing in 4-bit codes: 0x11 gives index 1 in both nibbles.
    const File rle4 = RunLength(2, 2, 2, Quads({P0, P1}), {2, 0x11, 0, 0, 2, 0x11, 0, 1});
    // 5-6-5 masks after a 40-byte header; the base that the mask cases change.
    const File fields = Fields(40, 16, 2, {0xF800, 0x07E0, 0x001F}, Rows({Le16({1, 2})}));
    // Masks inside a 124-byte header, so refusal is also checked where masks sit in the header.
    const File fields124 = Fields(124, 32, 1, {0xFF0000, 0xFF00, 0xFF}, Le32({1}));

    // A 100-byte file that claims 100000 x 100000 pixels.
    File huge = plain;
    huge.width = huge.height = 100000;
    huge.pixels = Bytes(100 - 54, 0);
    // 62 bytes of headers and a two-entry palette, then 38 code bytes: 18 line ends and, after the
    // change below, an end code, so the codes themselves are well formed.
    File hugeRle = RunLength(1, 100000, 100000, Quads({P0, P1}), Bytes(100 - 62, 0));
    hugeRle.pixels.back() = 1;  // ...with an end code, so only the size is wrong
    // Within the absolute limit, but far more than 38 bytes of codes can stand for.
    File largeRle = hugeRle;
    // 10000 x 10000 is 100,000,000 pixels: under the absolute cap yet far beyond what 38 bytes of
    // codes could describe, so the decoder is expected to refuse it for that.
    largeRle.width = largeRle.height = 10000;
    // Just over the absolute limit of pixels, with ample codes for it: mostly line ends.
    File overLimit = RunLength(1, 16385, 16384, Quads({P0, P1}), Bytes(20000, 0));
    // Turns the last 0, 0 pair into 0, 1, the end-of-image code.
    overLimit.pixels.back() = 1;

    // Cuts inside the headers, palette or pixels, and the 4096 x 4096 claim, which is within
    // limits and so reaches pixels that are not there, expect a read error. Refused fields, codes
    // going above the top row and oversized claims expect "not valid".
    const struct {
        const char* what;
        Bytes file;
        const char* message;
        // clang-format off
    } cases[] = {
        {"one byte", Bytes{'B'}, kReadError},
        {"inside the file header", Cut(good, 13), kReadError},
        {"file header only", Cut(good, 14), kReadError},
        {"inside the header size", Cut(good, 17), kReadError},
        {"inside the info header", Cut(good, 14 + 39), kReadError},
        {"inside the core header", Cut(core.Build(), 14 + 11), kReadError},
        {"inside a 124-byte header", Cut(With(plain, [](File& f) { f.headerSize = 124; }), 14 + 100), kReadError},
        {"inside the masks after the header", Cut(fields.Build(), 14 + 40 + 8), kReadError},
        {"inside the palette", Cut(paletted.Build(), 14 + 40 + 10), kReadError},
        {"inside the three-byte palette", Cut(core.Build(), 14 + 12 + 3 * 255 + 1), kReadError},
        {"palette only", Cut(paletted.Build(), 14 + 40 + 16), kReadError},
        {"inside the pixels", Cut(good, 54 + 13), kReadError},
        {"last row's padding missing", Cut(good, good.size() - 1), kReadError},
        {"top-down, inside the pixels", Cut(With(plain, [](File& f) { f.height = -2; }), 60), kReadError},
        {"1 bit, a row missing", Cut(Paletted(1, 8, 2, Quads({P0, P1}), 2, Rows({{1}, {2}})).Build(), 14 + 40 + 8 + 4), kReadError},
        {"16 bits, inside the pixels", Cut(fields.Build(), fields.Build().size() - 2), kReadError},
        {"pixel offset past the end", With(plain, [](File& f) { f.pixelOffset = 1000; }), kReadError},
        {"100 bytes claiming 100000 x 100000 pixels", huge.Build(), kNotValid},
        {"100 bytes claiming 4096 x 4096 pixels", With(huge, [](File& f) { f.width = f.height = 4096; }), kReadError},

        {"signature MB", With(plain, [](File& f) { f.signature = "MB"; }), kNotValid},
        {"signature bm", With(plain, [](File& f) { f.signature = "bm"; }), kNotValid},
        {"signature BA", With(plain, [](File& f) { f.signature = "BA"; }), kNotValid},
        {"header size 0", With(plain, [](File& f) { f.headerSize = 0; }), kNotValid},
        {"header size 16", With(plain, [](File& f) { f.headerSize = 16; }), kNotValid},
        {"header size 39", With(plain, [](File& f) { f.headerSize = 39; }), kNotValid},
        {"header size 41", With(plain, [](File& f) { f.headerSize = 41; }), kNotValid},
        {"header size 64", With(plain, [](File& f) { f.headerSize = 64; }), kNotValid},
        {"header size 0xFFFFFFFF", With(plain, [](File& f) { f.headerSize = 0xFFFFFFFF; }), kNotValid},
        {"planes 0", With(plain, [](File& f) { f.planes = 0; }), kNotValid},
        {"planes 2", With(plain, [](File& f) { f.planes = 2; }), kNotValid},
        {"core header, planes 3", With(core, [](File& f) { f.planes = 3; }), kNotValid},
        {"bit count 0", With(plain, [](File& f) { f.bitCount = 0; }), kNotValid},
        {"bit count 2", With(plain, [](File& f) { f.bitCount = 2; }), kNotValid},
        {"bit count 12", With(plain, [](File& f) { f.bitCount = 12; }), kNotValid},
        {"bit count 48", With(plain, [](File& f) { f.bitCount = 48; }), kNotValid},
        {"core header, 16 bits", With(core, [](File& f) { f.bitCount = 16; }), kNotValid},
        {"core header, 32 bits", With(core, [](File& f) { f.bitCount = 32; }), kNotValid},
        {"run-length 8 with 4 bits", With(rle4, [](File& f) { f.compression = 1; }), kNotValid},
        {"run-length 4 with 8 bits", With(rle8, [](File& f) { f.compression = 2; }), kNotValid},
        {"run-length 8 with 24 bits", With(plain, [](File& f) { f.compression = 1; }), kNotValid},
        {"bit fields with 8 bits", With(paletted, [](File& f) { f.compression = 3; }), kNotValid},
        {"bit fields with 24 bits", With(plain, [](File& f) { f.compression = 3; f.masks = {0xFF0000, 0xFF00, 0xFF}; }), kNotValid},
        {"compression 4", With(plain, [](File& f) { f.compression = 4; }), kNotValid},
        {"compression 5", With(plain, [](File& f) { f.compression = 5; }), kNotValid},
        {"compression 6", With(fields124, [](File& f) { f.compression = 6; }), kNotValid},
        {"compression 0x7FFFFFFF", With(plain, [](File& f) { f.compression = 0x7FFFFFFF; }), kNotValid},
        {"width 0", With(plain, [](File& f) { f.width = 0; }), kNotValid},
        {"width -3", With(plain, [](File& f) { f.width = -3; }), kNotValid},
        {"width most negative", With(plain, [](File& f) { f.width = std::numeric_limits<std::int32_t>::min(); }), kNotValid},
        {"height 0", With(plain, [](File& f) { f.height = 0; }), kNotValid},
        {"height most negative", With(plain, [](File& f) { f.height = std::numeric_limits<std::int32_t>::min(); }), kNotValid},
        {"core header, width 0", With(core, [](File& f) { f.width = 0; }), kNotValid},
        {"core header, height 0", With(core, [](File& f) { f.height = 0; }), kNotValid},
        {"run-length 8, top-down", With(rle8, [](File& f) { f.height = -2; }), kNotValid},
        {"run-length 4, top-down", With(rle4, [](File& f) { f.height = -2; }), kNotValid},
        {"1 bit, 3 colours used", With(paletted, [](File& f) { f.bitCount = 1; f.coloursUsed = 3; }), kNotValid},
        {"4 bits, 17 colours used", With(paletted, [](File& f) { f.bitCount = 4; f.coloursUsed = 17; }), kNotValid},
        {"8 bits, 257 colours used", With(paletted, [](File& f) { f.coloursUsed = 257; }), kNotValid},
        {"8 bits, colours used 0xFFFFFFFF", With(paletted, [](File& f) { f.coloursUsed = 0xFFFFFFFF; }), kNotValid},
        {"bit fields all zero", With(fields, [](File& f) { f.masks = {0, 0, 0}; }), kNotValid},
        {"red overlaps green", With(fields, [](File& f) { f.masks = {0xF800, 0x0FE0, 0x001F}; }), kNotValid},
        {"green overlaps blue", With(fields, [](File& f) { f.masks = {0xF800, 0x07E0, 0x0030}; }), kNotValid},
        {"red overlaps blue", With(fields, [](File& f) { f.masks = {0x00FF, 0x0F00, 0x0001}; }), kNotValid},
        {"16-bit mask above bit 15", With(fields, [](File& f) { f.masks = {0x1F0000, 0x07E0, 0x001F}; }), kNotValid},
        {"mask with a hole", With(fields, [](File& f) { f.masks = {0xF000, 0x0F0F, 0x00F0}; }), kNotValid},
        {"masks inside a 124-byte header all zero", With(fields124, [](File& f) { f.masks = {0, 0, 0}; }), kNotValid},
        {"masks inside a 124-byte header overlapping", With(fields124, [](File& f) { f.masks = {0xFFFF00, 0xFF00, 0xFF}; }), kNotValid},

        {"run-length: a count without its index", With(rle8, [](File& f) { f.pixels = {2}; }), kReadError},
        {"run-length: a move without its rows", With(rle8, [](File& f) { f.pixels = {0, 2, 1}; }), kReadError},
        {"run-length: an absolute run cut short", With(rle8, [](File& f) { f.pixels = {0, 4, 1, 1}; }), kReadError},
        {"run-length: no end code", With(rle8, [](File& f) { f.pixels = {2, 1, 0, 0, 2, 1, 0, 0}; }), kReadError},
        {"run-length: no codes at all", With(rle8, [](File& f) { f.pixels = {}; }), kReadError},
        {"run-length 4: an absolute run cut short", With(rle4, [](File& f) { f.pixels = {0, 5, 0x11, 0x11}; }), kReadError},
        {"run-length: codes past the end of the file", With(rle8, [](File& f) { f.pixelOffset = 500; }), kReadError},
        {"run-length: a run above the top row", With(rle8, [](File& f) { f.pixels = {0, 0, 0, 0, 1, 1, 0, 1}; }), kNotValid},
        {"run-length: an absolute run above the top row", With(rle8, [](File& f) { f.pixels = {0, 2, 0, 2, 0, 3, 1, 1, 1, 0, 0, 1}; }),
         kNotValid},
        {"run-length: a line end above the top row", With(rle8, [](File& f) { f.pixels = {0, 0, 0, 0, 0, 0, 0, 1}; }), kNotValid},
        {"run-length: a move above the top row", With(rle8, [](File& f) { f.pixels = {0, 2, 0, 3, 0, 1}; }), kNotValid},
        {"run-length 4: a run above the top row", With(rle4, [](File& f) { f.pixels = {0, 0, 0, 0, 1, 0x11, 0, 1}; }), kNotValid},
        {"run-length: 100 bytes claiming 100000 x 100000 pixels", hugeRle.Build(), kNotValid},
        {"run-length: 100 bytes claiming 10000 x 10000 pixels", largeRle.Build(), kNotValid},
        {"run-length: more pixels than any image may have", overLimit.Build(), kNotValid},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Names the case so a wrong message shows which file gave it.
        SCOPED_TRACE(c.what);
        // Message yields "(decoded)" when nothing is thrown, so a file that decodes also shows up
        // as a mismatch.
        EXPECT_EQ(Message(c.file), c.message);
    }
    // Confirms the two size-claim files really are 100 bytes, so their cases test claimed sizes
    // and not missing bytes.
    EXPECT_EQ(huge.Build().size(), 100u);
    EXPECT_EQ(hugeRle.Build().size(), 100u);
}

TEST(BitmapReader, PicturesBeyondTheFrameLimitsAreNotValid) {
    // One bit a pixel keeps the largest pictures small.
    auto ones = [](int width, int height) {
        // A 1-bit row is width bits rounded up to whole 32-bit words: width 16385 gives (16385 +
        // 31) / 32 = 513 words, 2052 bytes a row; 4096 x 4096 is 512 bytes a row, 2,097,152 bytes.
        return Paletted(1, width, height, Quads({P0, P1}), 2, Bytes(static_cast<std::size_t>((width + 31) / 32 * 4) * height, 0)).Build();
    };
    // Run-length codes that end at once: two bytes, so 255 * 2 pixels and the free megapixel.
    auto endAtOnce = [](int width, int height) { return RunLength(1, width, height, Quads({P0, P1}), {0, 1}).Build(); };
    // The size of a file seen in the wild: 16384 x 16384 pixels from 33,848 bytes.
    File bomb = RunLength(1, 16384, 16384, Quads({P0, P1}), Bytes(33848 - 62, 0));
    // The last code byte becomes 1, ending the image after 16892 line ends, so only the size claim
    // is at issue.
    bomb.pixels.back() = 1;
    // The expected results bracket the limits: 16384 a side decodes and 16385 is refused either
    // way, while 4097 x 4096 is refused though both sides are under 16384, so the total pixel
    // count is bounded as well.
    const struct {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"16384 x 1", ones(16384, 1), "(decoded)"},
        {"16385 x 1", ones(16385, 1), kNotValid},
        {"1 x 16385", ones(1, 16385), kNotValid},
        {"4096 x 4096", ones(4096, 4096), "(decoded)"},
        {"4097 x 4096", ones(4097, 4096), kNotValid},
        {"run-length 1024 x 1024 from two bytes", endAtOnce(1024, 1024), "(decoded)"},
        {"run-length 1024 x 1025 from two bytes", endAtOnce(1024, 1025), kNotValid},
        {"run-length 16384 x 16384 from 33,848 bytes", bomb.Build(), kNotValid},
    };
    // Each case must give exactly the message listed, "(decoded)" for those within the limits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing the message, not just "threw", tells a size refusal apart from a read error.
        EXPECT_EQ(Message(c.file), c.message);
    }
}

// Files of four kinds: 4-bit paletted, 1-bit core, 32-bit with a 124-byte header and 4-bit
// run-length.
TEST(BitmapReader, EveryShorterFileFailsWithAReadError) {
    // Cut everywhere, not just at the edges above: nothing may read past the end.
    const Bytes files[] = {
        Paletted(4, 3, 2, Quads({P0, P1, P2}), 3, Rows({{0x12, 0x00}, {0x21, 0x00}})).Build(),
        Core(1, 9, 2, Triples({P0, P1}), Rows({{0xFF, 0x80}, {0x00, 0x00}})).Build(),
        Fields(124, 32, 2, {0xFF0000, 0xFF00, 0xFF}, Le32({1, 2})).Build(),
        RunLength(2, 5, 2, Quads({P0, P1, P2, P3}), {5, 0x12, 0, 0, 0, 3, 0x31, 0x20, 2, 0x33, 0, 1}).Build(),
    };
    // The whole file is checked first, so a failure below comes from the cut and not from a bad
    // file.
    for (const Bytes& file : files) {
        ASSERT_EQ(Message(file), "(decoded)");
        // Sizes start at 1 because an empty input is an empty bitmap, not an error, as the first
        // test requires.
        for (std::size_t size = 1; size < file.size(); ++size) {
            SCOPED_TRACE(size);
            // Every cut, in any header field, palette entry, pixel byte or code, must give the
            // read error, never a decode or the "not valid" message.
            EXPECT_EQ(Message(Cut(file, size)), kReadError);
        }
    }
}

// The image as 0xRRGGBB values, top row first, through Qt.
std::vector<std::uint32_t> Rgb(const QImage& image) {
    std::vector<std::uint32_t> out;
    // Converting to RGB32 makes pixel() give 0xFFRRGGBB for indexed and mono images as well; the
    // mask drops the alpha byte to match Rgb of a decoded bitmap.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) out.push_back(rgb.pixel(x, y) & 0xFFFFFF);
    return out;
}

// Qt writes the BMP into memory through a QBuffer; a failed save is recorded and the empty result
// then fails to decode as expected.
Bytes Saved(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The save result is checked here, so every caller gets the check.
    EXPECT_TRUE(image.save(&buffer, "BMP"));
    return Bytes(bytes.begin(), bytes.end());
}

// Qt's BMP writer on three formats, each compared exactly with the pixels of the image that was
// saved.
TEST(BitmapReader, ReadsWhatQtWrites) {
    QImage colour(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) colour.setPixel(x, y, qRgb(x * 36, y * 60, 255 - x * y * 7));
    QImage indexed = colour.convertToFormat(QImage::Format_Indexed8);
    // Threshold dithering yields a two-colour image, written as a 1-bit file.
    QImage mono = colour.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    // Comparison is with the converted image, not the colour one, so the colour changes of
    // indexing and thresholding do not matter and the match must be exact.
    for (const QImage& image : {colour, indexed, mono}) {
        SCOPED_TRACE(image.format());
        const image::DecodedBitmap bitmap = Decode(Saved(image));
        EXPECT_EQ(bitmap.width, 7);
        EXPECT_EQ(bitmap.height, 5);
        EXPECT_EQ(Rgb(bitmap), Rgb(image));
    }
}

// ImageMagick, when installed, writes the other variants.
class ImageMagick {
public:
    // Available only if convert runs within 30 seconds, exits normally with code 0 and prints
    // "ImageMagick"; a different program called convert leaves it unavailable.
    ImageMagick() {
        QProcess process;
        process.start("convert", {"-version"});
        available_ = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
                     process.readAllStandardOutput().contains("ImageMagick");
    }
    bool Available() const { return available_; }

    // Runs convert; its standard output, or nothing and a failure.
    static QByteArray Run(const QStringList& arguments) {
        // A separate process for each call, so calls share no state.
        QProcess process;
        process.start("convert", arguments);
        // A timeout, crash or non-zero exit is recorded with convert's arguments and standard
        // error; an empty result is returned and the test carries on, failing later on a missing
        // or empty file.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            ADD_FAILURE() << "convert " << arguments.join(' ').toStdString() << ": " << process.readAllStandardError().toStdString();
            return {};
        }
        return process.readAllStandardOutput();
    }

private:
    // False until the constructor's probe succeeds.
    bool available_ = false;
};

// An unreadable file gives no bytes, which the caller's size assertion then rejects.
Bytes ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return Bytes(bytes.begin(), bytes.end());
}

// Reads four bytes low first; the top byte is widened to 32 bits before the 24-bit shift, so a
// byte of 0x80 or more stays unsigned.
std::uint32_t At32(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24; }

// Equal sizes and no channel further apart than tolerance.
testing::AssertionResult Near(const std::vector<std::uint32_t>& actual, const std::vector<std::uint32_t>& expected, int tolerance) {
    // A size mismatch is reported by itself, before any pixel is compared.
    if (actual.size() != expected.size()) return testing::AssertionFailure() << actual.size() << " pixels, expected " << expected.size();
    for (std::size_t i = 0; i < actual.size(); ++i)
        for (int shift : {0, 8, 16}) {
            // Shifts 0, 8 and 16 take blue, green and red of 0xRRGGBB; with tolerance 7, 0xF8
            // against 0xFF passes and 0xF7 fails.
            const int a = (actual[i] >> shift) & 0xFF, e = (expected[i] >> shift) & 0xFF;
            // Both differences are tested, so a channel too high or too low fails, and the first
            // failing pixel is reported in hex.
            if (a - e > tolerance || e - a > tolerance)
                return testing::AssertionFailure() << "pixel " << i << " is " << std::hex << actual[i] << ", expected " << expected[i];
        }
    return testing::AssertionSuccess();
}

// ImageMagick writes each variant from one source picture; the header fields are checked so each
// case covers what it claims, then the decode is compared with ImageMagick's and, where Qt can
// load the file, Qt's own reading.
TEST(BitmapReader, ReadsWhatImageMagickWrites) {
    const ImageMagick magick;
    // The test fails rather than being skipped when convert is absent.
    ASSERT_TRUE(ToolInstalled("convert", "imagemagick"));
    // A convert that runs but is not ImageMagick's fails here with its own message.
    ASSERT_TRUE(magick.Available()) << "the convert on the path is not ImageMagick's";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Colour changing both across and down, odd width so that every row is padded.
    const QString source = dir.filePath("source.png");
    // A 7 x 5 red-to-blue gradient plus a 5 x 7 lime-to-black one turned a quarter turn to 7 x 5,
    // added channel by channel.
    ImageMagick::Run({"-size", "7x5", "gradient:red-blue", "(", "-size", "5x7", "gradient:lime-black", "-rotate", "90", ")", "-compose",
                      "plus", "-composite", source});

    const struct {
        QStringList options;
        QString format;
        std::uint32_t headerSize, bitCount, compression;  // what the file must be, so each case covers what it says
        int tolerance = 0;  // per channel: 16-bit channels are widened by repeating their bits, other readers may shift only
    } cases[] = {
        {{}, "BMP3", 40, 24, 0},
        {{}, "BMP2", 12, 24, 0},
        {{}, "BMP", 124, 24, 0},
        {{"-type", "palette", "-compress", "none"}, "BMP3", 40, 8, 0},
        {{"-colors", "8", "-type", "palette", "-compress", "none"}, "BMP3", 40, 4, 0},
        {{"-type", "bilevel", "-compress", "none"}, "BMP3", 40, 1, 0},
        {{"-type", "palette", "-compress", "none"}, "BMP2", 12, 8, 0},
        {{"-colors", "8", "-type", "palette", "-compress", "none"}, "BMP2", 12, 4, 0},
        {{"-type", "palette", "-compress", "RLE"}, "BMP3", 40, 8, 1},
        {{"-colors", "6", "-type", "palette", "-compress", "RLE"}, "BMP3", 40, 8, 1},
        {{"-define", "bmp:subtype=RGB565"}, "BMP", 124, 16, 3, 7},
        {{"-define", "bmp:subtype=RGB555"}, "BMP", 124, 16, 3, 7},
        {{"-alpha", "on", "-define", "bmp:subtype=ARGB4444"}, "BMP", 124, 16, 3, 15},
        {{"-alpha", "on", "-channel", "A", "-evaluate", "set", "50%", "+channel"}, "BMP", 124, 32, 3},
    };
    // Numbers the output files case0.bmp, case1.bmp and so on, so no case reads another's file.
    int index = 0;
    for (const auto& c : cases) {
        // Each case writes its own file in the temporary directory, removed with it.
        const QString path = dir.filePath(QString("case%1.bmp").arg(index++));
        SCOPED_TRACE((c.options.join(' ') + " " + c.format).toStdString());
        // The format prefix picks the header: BMP2 the 12-byte core header, BMP3 the 40-byte
        // header, BMP the 124-byte one.
        ImageMagick::Run(QStringList{source} + c.options + QStringList{c.format + ":" + path});
        const Bytes file = ReadFile(path);
        ASSERT_GE(file.size(), 30u);
        // The header size sits right after the 14-byte file header.
        const std::uint32_t headerSize = At32(file, 14);
        EXPECT_EQ(headerSize, c.headerSize);
        // Bit count is at 14 + 4 + 2 + 2 + 2 = 24 in a core header, whose fields are 16-bit, and
        // at 14 + 4 + 4 + 4 + 2 = 28 in the larger ones.
        EXPECT_EQ(headerSize == 12 ? (file[24] | file[25] << 8) : (file[28] | file[29] << 8), int(c.bitCount));
        // Only the larger headers have a compression field, at 30.
        if (headerSize != 12) {
            EXPECT_EQ(At32(file, 30), c.compression);
        }

        // Whatever the variant, the decode must give the source's 7 x 5 size.
        const image::DecodedBitmap bitmap = Decode(file);
        EXPECT_EQ(bitmap.width, 7);
        EXPECT_EQ(bitmap.height, 5);
        // ImageMagick reads the written file back as raw 8-bit RGB on standard output, three bytes
        // a pixel, top row first.
        const QByteArray reference = ImageMagick::Run({path, "-depth", "8", "rgb:-"});
        std::vector<std::uint32_t> expected;
        // Each three bytes become one 0xRRGGBB value; the casts keep bytes of 0x80 and more from
        // sign extension.
        for (qsizetype i = 0; i + 2 < reference.size(); i += 3)
            expected.push_back(std::uint32_t(std::uint8_t(reference[i])) << 16 | std::uint32_t(std::uint8_t(reference[i + 1])) << 8 |
                               std::uint8_t(reference[i + 2]));
        // Tolerance covers 16-bit channels, whose widening may differ between readers; other
        // variants must match exactly.
        EXPECT_TRUE(Near(Rgb(bitmap), expected, c.tolerance)) << "as ImageMagick reads it";
        // Qt's reading is a second reference, used only when Qt loads the file.
        const QImage qt(path);
        if (!qt.isNull()) {
            EXPECT_TRUE(Near(Rgb(bitmap), Rgb(qt), c.tolerance)) << "as Qt reads it";
        }
    }
}

}  // namespace
