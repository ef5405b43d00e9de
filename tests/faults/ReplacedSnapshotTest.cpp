// "2.bmp" replaced between two ticks of the threshold view by whatever another
// program wrote: a bitmap of any depth and encoding shows as its picture, a bad
// one brings its message and leaves the last good cut on the screen.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "support/FaultSupport.h"
#include "support/MainFormFixture.h"
#include "support/ModalAnswerer.h"
#include "support/Wait.h"

namespace {

using faults::BitmapFormat;
using faults::Colour;
using Header = BitmapFormat::Header;
using Pixels = BitmapFormat::Pixels;

constexpr int kWidth = 5;  // odd, so that rows of every depth need padding
constexpr int kHeight = 3;

// Colours whose channels are 0 or 255 survive every depth exactly; each pixel
// differs from its neighbours, so that a row or column out of place shows.
std::vector<Colour> Colourful() {
    const Colour c[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0}, {255, 0, 255}, {0, 0, 255}, {255, 0, 0}, {0, 0, 0}};
    std::vector<Colour> pixels;
    for (int i = 0; i < kWidth * kHeight; ++i) pixels.push_back(c[(i * 3) % 8]);
    return pixels;
}

// One bit a pixel holds two colours.
std::vector<Colour> TwoColours() {
    std::vector<Colour> pixels;
    for (int i = 0; i < kWidth * kHeight; ++i) pixels.push_back(i % 3 == 0 ? Colour{0, 255, 255} : Colour{255, 0, 0});
    return pixels;
}

QByteArray Le32(std::uint32_t v) {
    QByteArray out;
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// A bitmap's headers saying width x height, padded with zeros to size bytes.
QByteArray Claiming(int width, int height, int bits, int compression, int size) {
    QByteArray file = "BM" + Le32(size) + Le32(0) + Le32(54) + Le32(40) + Le32(width) + Le32(height);
    file += QByteArray("\x01\x00", 2) + static_cast<char>(bits) + '\0' + Le32(compression) + QByteArray(20, '\0');
    return file + QByteArray(size - file.size(), '\0');
}

QByteArray Good() { return faults::EncodeBitmap({}, kWidth, kHeight, Colourful()); }

struct Replacement {
    const char* name;
    QByteArray bytes;             // null: the file is removed
    const char* message;          // the box; null for none
    std::vector<Colour> picture;  // what the view then cuts; empty: the last good cut stays
};

std::vector<Replacement> Replacements() {
    const std::vector<Colour> colourful = Colourful();
    auto as = [&](BitmapFormat format, const std::vector<Colour>& pixels = Colourful()) {
        return faults::EncodeBitmap(format, kWidth, kHeight, pixels);
    };
    QByteArray corrupt = Good();
    corrupt[0] = 'X';
    QByteArray oddHeader = Good();
    oddHeader[14] = 41;
    QByteArray noPlanes = Good();
    noPlanes[26] = 0;
    QByteArray sevenBits = Good();
    sevenBits[28] = 7;
    QByteArray overlappingMasks = as({16, Header::Info, Pixels::BitFields});
    overlappingMasks[54 + 4] = '\xFF';  // green's mask reaches into blue's
    QByteArray rleEndless = as({8, Header::Info, Pixels::Rle});
    rleEndless.chop(2);  // no end-of-bitmap code
    QByteArray rleTooTall = as({8, Header::Info, Pixels::Rle});
    rleTooTall.chop(2);
    rleTooTall += QByteArray(2 * kHeight + 2, '\0') + QByteArray("\x01\x00\x00\x01", 4);  // lines above the top

    return {
        {"24 bits", Good(), nullptr, colourful},
        {"cut short inside the pixels", Good().left(Good().size() - 7), "Stream read error.", {}},
        {"1 bit", as({1}, TwoColours()), nullptr, TwoColours()},
        {"cut short inside the headers", Good().left(30), "Stream read error.", {}},
        {"4 bits", as({4}), nullptr, colourful},
        {"not a bitmap", corrupt, "Bitmap image is not valid.", {}},
        {"8 bits", as({8}), nullptr, colourful},
        {"100 bytes claiming 100000 x 100000", Claiming(100000, 100000, 24, 0, 100), "Bitmap image is not valid.", {}},
        {"100 bytes claiming 4000 x 4000", Claiming(4000, 4000, 24, 0, 100), "Stream read error.", {}},
        {"16 bits", as({16}), nullptr, colourful},
        {"run-length 100 bytes claiming 100000 x 100000", Claiming(100000, 100000, 8, 1, 100), "Bitmap image is not valid.", {}},
        {"16 bits, 5-6-5 bit fields", as({16, Header::Info, Pixels::BitFields}), nullptr, colourful},
        {"header of an unknown size", oddHeader, "Bitmap image is not valid.", {}},
        {"32 bits", as({32}), nullptr, colourful},
        {"no planes", noPlanes, "Bitmap image is not valid.", {}},
        {"32 bits, bit fields in a version 4 header", as({32, Header::V4, Pixels::BitFields}), nullptr, colourful},
        {"7 bits a pixel", sevenBits, "Bitmap image is not valid.", {}},
        {"8 bits run-length", as({8, Header::Info, Pixels::Rle}), nullptr, colourful},
        {"run-length without an end", rleEndless, "Stream read error.", {}},
        {"4 bits run-length", as({4, Header::Info, Pixels::Rle}), nullptr, colourful},
        {"run-length above the top row", rleTooTall, "Bitmap image is not valid.", {}},
        {"24 bits top-down, version 5 header", as({24, Header::V5, Pixels::Plain, true}), nullptr, colourful},
        {"overlapping bit fields", overlappingMasks, "Bitmap image is not valid.", {}},
        {"8 bits, core header", as({8, Header::Core}), nullptr, colourful},
        {"removed", QByteArray(), "Cannot open file 2.bmp.", {}},
        {"24 bits, core header", as({24, Header::Core}), nullptr, colourful},
    };
}

using ReplacedSnapshotTest = MainFormFixture;

void ExpectPicture(const TBitmap* bitmap, const std::vector<Colour>& picture, bool cut) {
    ::ExpectPicture(bitmap, kWidth, kHeight, picture, cut);
}

TEST_F(ReplacedSnapshotTest, EachReplacementShowsItsPictureOrItsMessage) {
    std::vector<Colour> lastGood;
    for (const Replacement& r : Replacements()) {
        SCOPED_TRACE(r.name);
        // Written in place, not renamed into it, as a careless program would.
        if (r.bytes.isNull()) QFile::remove("2.bmp");
        else faults::WriteAll("2.bmp", r.bytes);
        ModalAnswerer answerer;
        Tick();
        ASSERT_TRUE(WaitForNoModalBox());
        if (r.message) {
            ASSERT_EQ(answerer.Texts().size(), 1u);
            EXPECT_EQ(answerer.Texts()[0], QString::fromLatin1(r.message));
            EXPECT_EQ(answerer.Windows()[0].icon, 3);  // the error box
        } else {
            EXPECT_TRUE(answerer.Windows().empty());
        }
        if (!r.picture.empty()) {
            ExpectPicture(form_->Image1->Picture()->Bitmap(), r.picture, false);
            lastGood = r.picture;
        }
        ASSERT_FALSE(lastGood.empty());
        ExpectPicture(form_->Image2->Picture()->Bitmap(), lastGood, true);
    }
}

TEST_F(ReplacedSnapshotTest, EmptyFileAsksForAPictureAndBlanksTheView) {
    faults::WriteAll("2.bmp", Good());
    Tick();
    ASSERT_FALSE(form_->Image2->Picture()->Bitmap()->Empty());
    faults::WriteAll("2.bmp", QByteArray());
    ModalAnswerer answerer;
    Tick();
    ASSERT_TRUE(WaitForNoModalBox());
    ASSERT_EQ(answerer.Texts().size(), 1u);
    EXPECT_EQ(answerer.Texts()[0], QString::fromUtf8("請載入圖檔!!"));
    EXPECT_EQ(answerer.Windows()[0].icon, 0);  // a plain message, not an error
    EXPECT_TRUE(form_->Image2->Picture()->Bitmap()->Empty());
    // And the next good one is back.
    faults::WriteAll("2.bmp", Good());
    Tick();
    ExpectPicture(form_->Image2->Picture()->Bitmap(), Colourful(), true);
}

// What no bitmap reader should wait on or read whole: the tick says it cannot
// open the file, or reads only the picture the headers declare.
TEST_F(ReplacedSnapshotTest, SnapshotThatIsNoPlainFileNeitherHangsNorIsReadWhole) {
    const struct {
        const char* name;
        std::function<bool()> make;
        const char* message;  // null: the picture shows
    } cases[] = {
        {"a FIFO", [] { return ::mkfifo("2.bmp", 0600) == 0; }, "Cannot open file 2.bmp."},
        {"a link to /dev/zero", [] { return ::symlink("/dev/zero", "2.bmp") == 0; }, "Cannot open file 2.bmp."},
        // Larger than any memory: read whole, it could not even be held.
        {"a picture followed by a terabyte of nothing",
         [] {
             faults::WriteAll("2.bmp", Good());
             return ::truncate("2.bmp", off_t{1} << 40) == 0;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink("2.bmp");
        ASSERT_TRUE(c.make());
        ModalAnswerer answerer;
        Tick();
        ASSERT_TRUE(WaitForNoModalBox());
        if (c.message) {
            ASSERT_EQ(answerer.Texts().size(), 1u);
            EXPECT_EQ(answerer.Texts()[0], QString::fromLatin1(c.message));
        } else {
            EXPECT_TRUE(answerer.Windows().empty());
            ExpectPicture(form_->Image1->Picture()->Bitmap(), Colourful(), false);
        }
    }
    ::unlink("2.bmp");
}

TEST_F(ReplacedSnapshotTest, DirectoryInThePlaceOfTheSnapshot) {
    faults::WriteAll("2.bmp", Good());
    Tick();
    QFile::remove("2.bmp");
    ASSERT_TRUE(QDir().mkdir("2.bmp"));
    ModalAnswerer answerer;
    Tick();
    ASSERT_TRUE(WaitForNoModalBox());
    ASSERT_EQ(answerer.Texts().size(), 1u);
    EXPECT_EQ(answerer.Texts()[0], QStringLiteral("Cannot open file 2.bmp."));
    ExpectPicture(form_->Image2->Picture()->Bitmap(), Colourful(), true);
}

}  // namespace
