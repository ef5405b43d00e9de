/*
 * Checks the luminance formula and the strict cut, then drives the main form from MainFormFixture.
 * The form cases cover how the edit box and scroll bar follow each other, and how Tick turns 2.bmp
 * from the working directory into a black-and-white picture in Image2. They also cover load
 * errors, which show a stop-icon box and keep the last result, and the prompt for an empty
 * snapshot. The rest covers the BMP button before a camera is open, a camera fed by an image
 * driver, and boxes from a running timer. A ModalAnswerer collects every box shown while it
 * exists, so each case creates one just before the action whose boxes it checks.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>

#include "Luminance.h"
#include "Unit1.h"
#include "support/DriversSetting.h"
#include "support/MainFormFixture.h"
#include "support/ModalAnswerer.h"
#include "support/Wait.h"
#include "vcl/GraphicsPixels.h"
#include "vcl/QtBridge.h"

namespace {

// One colour and the integer luminance Y the formula must give for it.
struct LuminanceCase {
    int r, g, b;
    int y;
};

// Each non-zero grey comes out one below its value: grey 81 gives 80, and the loop below checks
// every grey b from 1 to 255 gives b - 1. Pure blue 8 still gives 0 while blue 9 gives 1.
TEST(LuminanceTest, KnownColours) {
    // clang-format off
    const LuminanceCase cases[] = {
        {0, 0, 0, 0},       {1, 1, 1, 0},       {80, 80, 80, 79},   {81, 81, 81, 80},   {82, 82, 82, 81},
        {254, 254, 254, 253}, {255, 255, 255, 254}, {255, 0, 0, 76},  {0, 255, 0, 149},   {0, 0, 255, 29},
        {0, 0, 8, 0},       {0, 0, 9, 1},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(Luminance(c.r, c.g, c.b), c.y) << c.r << "," << c.g << "," << c.b;
    for (int b = 1; b <= 255; ++b) EXPECT_EQ(Luminance(b, b, b), b - 1) << b;
}

// CutAt is 255 only when Y is strictly above the threshold. Grey 81 (Y 80) stays black at
// threshold 80 and grey 82 (Y 81) turns white. Since Y tops out at 254, threshold 254 or 255
// leaves even white at 0.
TEST(LuminanceTest, CutIsStrictlyAboveTheThreshold) {
    struct Cut {
        int threshold, grey, value;
    };
    const Cut cuts[] = {{0, 1, 0},     {0, 2, 255},   {80, 81, 0},   {80, 82, 255}, {80, 80, 0},
                        {254, 255, 0}, {255, 255, 0}, {254, 254, 0}, {0, 0, 0}};
    for (const auto& c : cuts) EXPECT_EQ(CutAt(c.threshold, c.grey, c.grey, c.grey), c.value) << c.threshold << " " << c.grey;
    // Pure blue 8 has Y 0, so it is not above threshold 0; blue 9 has Y 1, so it is.
    EXPECT_EQ(CutAt(0, 0, 0, 8), 0);
    EXPECT_EQ(CutAt(0, 0, 0, 9), 255);
}

class ThresholdFormTest : public MainFormFixture {
protected:
    // The ASSERT in this void helper stops only the helper on failure, not the calling test. Files
    // go to the working directory by relative name, which is where the form cases look for 2.bmp.
    static void WriteFile(const char* name, const QByteArray& bytes) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QString EditText() const { return vcl::ToQString(form_->Edit1->Text()); }
};

TEST_F(ThresholdFormTest, EditShowsTheStartingThreshold) {
    EXPECT_EQ(EditText(), "80");
    EXPECT_EQ(form_->ScrollBar1->Position(), 80);
}

// One typed entry: the bar's position before and after, what the box then shows, and the error
// text expected.
struct Typed {
    const char* text;
    int startPosition;
    int position;          // afterwards
    const char* shown;     // the edit box afterwards
    const char* errorBox;  // null for none
};

// Numbers past the range clamp the bar and the box is rewritten to the clamped value, except when
// the bar already sits at 255: there "300" stays as typed. "$1F" and "0x1F" read as hex 31. A
// leading space is accepted but a trailing one is not. Invalid text leaves position and text
// untouched and raises exactly one error box.
TEST_F(ThresholdFormTest, TypedTextAndScrollBarFollowEachOther) {
    const Typed cases[] = {
        {"300", 100, 255, "255", nullptr},
        {"300", 255, 255, "300", nullptr},
        {"-5", 80, 0, "0", nullptr},
        {"$1F", 80, 31, "31", nullptr},
        {"0x1F", 80, 31, "31", nullptr},
        {" 12", 80, 12, "12", nullptr},
        {"12 ", 80, 80, "12 ", "'12 ' is not a valid integer value."},
        {"12a", 80, 80, "12a", "'12a' is not a valid integer value."},
        {"", 80, 80, "", "'' is not a valid integer value."},
        {"-", 80, 80, "-", "'-' is not a valid integer value."},
    };
    auto* edit = static_cast<QLineEdit*>(form_->Edit1->Widget());
    for (const Typed& c : cases) {
        SCOPED_TRACE(c.text);
        form_->ScrollBar1->SetPosition(c.startPosition);
        ModalAnswerer answerer;
        edit->setText(QString::fromLatin1(c.text));  // as typed: the widget changes first
        EXPECT_EQ(form_->ScrollBar1->Position(), c.position);
        EXPECT_EQ(EditText(), QString::fromLatin1(c.shown));
        // The box must be gone before its recorded text is read.
        ASSERT_TRUE(WaitForNoModalBox());
        if (c.errorBox) {
            ASSERT_EQ(answerer.Texts().size(), 1u);
            EXPECT_EQ(answerer.Texts()[0], QString::fromLatin1(c.errorBox));
        } else {
            EXPECT_TRUE(answerer.Texts().empty());
        }
    }
}

// 80 up one step gives 81, and 81 down one page gives 80, so the bar's page step here is 1.
TEST_F(ThresholdFormTest, ScrollBarMovesReachTheEditBox) {
    auto* bar = static_cast<QAbstractSlider*>(form_->ScrollBar1->Widget());
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(EditText(), "81");
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(EditText(), "80");
}

// A small picture with known luminances: greys 81 and 82 around threshold 80.
QImage Snapshot() {
    // Row 0 holds greys 0, 81, 82, 255 and row 1 the same in reverse, so each row has one pixel on
    // each side of threshold 80.
    QImage image(4, 2, QImage::Format_RGB888);
    const int greys[] = {0, 81, 82, 255, 255, 82, 81, 0};
    for (int i = 0; i < 8; ++i) image.setPixelColor(i % 4, i / 4, QColor(greys[i], greys[i], greys[i]));
    return image;
}

// At threshold 80 the greys 81 (Y 80) turn black and the 82s (Y 81) white. The three bytes of each
// pixel are checked at offset 3 per pixel, so the result is a 24-bit bitmap. Image1's pixel 1 must
// still read 81 after the cut.
TEST_F(ThresholdFormTest, TickShowsTheCutAtItsNaturalSize) {
    ASSERT_TRUE(Snapshot().save("2.bmp", "BMP"));
    form_->ScrollBar1->SetPosition(80);
    Tick();
    const TBitmap* result = form_->Image2->Picture()->Bitmap();
    ASSERT_EQ(result->Width(), 4);
    ASSERT_EQ(result->Height(), 2);
    const int expected[] = {0, 0, 255, 255, 255, 255, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t* p = result->ScanLine(i / 4) + 3 * (i % 4);
        EXPECT_EQ(p[0], expected[i]);
        EXPECT_EQ(p[1], expected[i]);
        EXPECT_EQ(p[2], expected[i]);
    }
    // The loaded picture is left as it was read.
    EXPECT_EQ(form_->Image1->Picture()->Bitmap()->ScanLine(0)[3], 81);
}

// The bar already at 255 left "300" in the box; Tick writes the position back and replaces it.
TEST_F(ThresholdFormTest, TickPutsThePositionBackIntoTheEditBox) {
    ASSERT_TRUE(Snapshot().save("2.bmp", "BMP"));
    form_->ScrollBar1->SetPosition(255);
    static_cast<QLineEdit*>(form_->Edit1->Widget())->setText("300");
    EXPECT_EQ(EditText(), "300");
    Tick();
    EXPECT_EQ(EditText(), "255");
}

struct BadFile {
    const char* name;
    QByteArray bytes;  // null: the file is missing
    const char* message;
};

// last is the result of one good Tick. Each case then deletes 2.bmp and, unless bytes is null,
// writes the bad contents. Setting the box to "7" shows whether Tick went on past the failed load.
TEST_F(ThresholdFormTest, LoadErrorsReachTheErrorBoxAndKeepTheLastResult) {
    ASSERT_TRUE(Snapshot().save("2.bmp", "BMP"));
    Tick();
    const QImage last = form_->Image2->Picture()->Bitmap()->Data().image;
    const BadFile cases[] = {
        {"missing", QByteArray(), "Cannot open file 2.bmp."},
        {"shorter than its header", QByteArray("BM\x10\x00", 4), "Stream read error."},
        {"not a bitmap", QByteArray(64, 'x'), "Bitmap image is not valid."},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove("2.bmp");
        if (!c.bytes.isNull()) WriteFile("2.bmp", c.bytes);
        form_->Edit1->SetText("7");  // a failed load does not reach the edit box
        ModalAnswerer answerer;
        Tick();
        ASSERT_EQ(answerer.Texts().size(), 1u);
        EXPECT_EQ(answerer.Texts()[0], QString::fromLatin1(c.message));
        EXPECT_EQ(answerer.Windows()[0].icon, 3);
        EXPECT_EQ(form_->Image2->Picture()->Bitmap()->Data().image, last);
        EXPECT_EQ(EditText(), "7");
    }
}

// A zero-byte 2.bmp is not treated as a load error: it raises the form's prompt and leaves
// Image2's bitmap empty.
TEST_F(ThresholdFormTest, EmptySnapshotAsksForAPictureAndLeavesTheViewBlank) {
    WriteFile("2.bmp", QByteArray());
    ModalAnswerer answerer;
    Tick();
    ASSERT_EQ(answerer.Texts().size(), 1u);
    EXPECT_EQ(answerer.Texts()[0], QString::fromUtf8("請載入圖檔!!"));
    EXPECT_TRUE(form_->Image2->Picture()->Bitmap()->Empty());
}

TEST_F(ThresholdFormTest, BmpBeforeOpeningWritesNothingAndSaysNothing) {
    ModalAnswerer answerer;
    form_->Button3->Click();
    EXPECT_FALSE(QFile::exists("1.bmp"));
    EXPECT_TRUE(answerer.Windows().empty());
}

// The image driver serves camera.png. After Button1 opens it, Button3 writes 1.bmp at the
// snapshot's 4 x 2 size, and 2.bmp and the cut arrive later, hence the waits. Button2 is clicked
// at the end.
TEST_F(ThresholdFormTest, OpenCameraSavesSnapshotsAndShowsTheCut) {
    ASSERT_TRUE(Snapshot().save("camera.png"));
    DriversSetting::Set("image:" + dir_.filePath("camera.png").toStdString());
    form_->Button1->Click();
    form_->Button3->Click();
    EXPECT_EQ(QImage("1.bmp").size(), QSize(4, 2));
    ASSERT_TRUE(WaitFor([] { return QFile::exists("2.bmp"); }));
    ASSERT_TRUE(WaitFor([&] { return !form_->Image2->Picture()->Bitmap()->Empty(); }));
    const TBitmap* result = form_->Image2->Picture()->Bitmap();
    EXPECT_EQ(result->ScanLine(0)[3 * 1], 0);    // grey 81: Y = 80, not above
    EXPECT_EQ(result->ScanLine(0)[3 * 2], 255);  // grey 82: Y = 81
    form_->Button2->Click();
}

// Every 20 ms tick meets the empty 2.bmp and raises the prompt, while the SlowReader answerer
// fills deepest. After at least three boxes, deepest must still be 1.
TEST_F(ThresholdFormTest, BoxesFromOneTimerNeverStack) {
    WriteFile("2.bmp", QByteArray());
    form_->Timer2->SetInterval(20);
    form_->Timer2->SetEnabled(true);
    int deepest = 0;
    ModalAnswerer answerer(SlowReader(100, deepest));
    ASSERT_TRUE(WaitFor([&] { return answerer.Windows().size() >= 3; }));
    form_->Timer2->SetEnabled(false);
    EXPECT_EQ(deepest, 1);
}

}  // namespace
