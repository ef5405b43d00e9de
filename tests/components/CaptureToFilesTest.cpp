/*
 * Tests how the capture component writes still pictures and recordings to files: bitmaps of a
 * frame, JPEGs of what its panel shows, and AVI recordings, along with the names and failures it
 * must refuse. Each fixture test saves TestPicture in a temporary directory, points the drivers
 * setting at that image, and puts a camera on a bare 100 x 80 form. Tests then call CameraDisplay
 * before capturing, or leave it out on purpose. Results are checked against the source pixels,
 * against what cjpeg and ImageMagick's identify produce, and against the capture messages seen in
 * a win trace. The JpegImageTest cases drive TBitmap and TJPEGImage directly, with no component.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "EzCapCamera.h"
#include "capture/Vfw.h"
#include "support/CameraOnForm.h"
#include "support/DriversSetting.h"
#include "support/InstalledTools.h"
#include "support/ModalAnswerer.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Jpeg.h"
#include "win/Window.h"

namespace {

// An unopenable file reads as an empty array, so a missing file and an empty one look the same to
// the callers.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A picture with areas a colour mix-up would show: red, green, blue, and a gradient.
QImage TestPicture() {
    // Columns 0-15 are red, 16-31 green, 32-47 blue, and 48-63 a gradient. For example, pixel (60,
    // 10) is (240, 50, 128); x * 4 peaks at 252 and y * 5 at 235, so neither leaves 0..255.
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor c = x < 16 ? QColor(255, 0, 0) : x < 32 ? QColor(0, 255, 0) : x < 48 ? QColor(0, 0, 255) : QColor(x * 4, y * 5, 128);
            image.setPixelColor(x, y, c);
        }
    return image;
}

class CaptureToFilesTest : public testing::Test {
protected:
    // The picture is saved before the drivers setting names it, and both happen before the camera
    // exists. A failed ASSERT here ends the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        picture_ = dir_.filePath("source.png");
        ASSERT_TRUE(TestPicture().save(picture_));
        DriversSetting::Set("image:" + picture_.toStdString());
        std::tie(form_, camera_) = CameraOnBareForm(100, 80);
    }
    // The form goes here, before the fixture's members are destroyed and the temporary directory
    // removed. TearDown does not delete camera_, and it must not be used after this point.
    void TearDown() override { form_.reset(); }
    std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }

    DriversSetting drivers_;
    QTemporaryDir dir_;
    QString picture_;
    std::unique_ptr<TForm> form_;
    TEzCapCamera* camera_ = nullptr;
};

TEST_F(CaptureToFilesTest, FileMessagesNeedAWindowAndPassTheName) {
    std::vector<std::pair<UINT, std::string>> fileMessages;
    // Only the three file messages that carry a name are kept, with the name read as a C string
    // from lParam.
    win::StartTrace([&](const win::TraceEvent& e) {
        const bool named =
            e.message == WM_CAP_FILE_SAVEDIBA || e.message == WM_CAP_FILE_SET_CAPTURE_FILEA || e.message == WM_CAP_FILE_SAVEASA;
        if (e.kind == win::TraceEvent::Kind::Message && named) {
            // Checked first, because a null lParam would otherwise be read as a string on the next
            // line.
            ASSERT_NE(e.lParam, 0);  // never a null address
            fileMessages.emplace_back(e.message, reinterpret_cast<const char*>(e.lParam));
        }
    });
    // No capture window exists yet, so neither call may send a file message or create a file.
    camera_->CapBmpPic(Path("none.bmp").c_str());  // no window yet
    camera_->CapAVI(Path("none.avi").c_str());
    camera_->CameraDisplay();
    camera_->CameraClose();
    // CameraClose removed the window, so these calls again have nothing to send to.
    camera_->CapBmpPic(Path("none.bmp").c_str());  // closed again
    camera_->CapAVI(Path("none.avi").c_str());
    camera_->CameraDisplay();
    // An empty name sent with a window present must still pass a real (non-null) address holding
    // an empty string.
    camera_->CapBmpPic("");
    win::StopTrace();
    // The count is one because only this last CapBmpPic ran while a window existed.
    ASSERT_EQ(fileMessages.size(), 1u);
    EXPECT_EQ(fileMessages[0], std::make_pair(WM_CAP_FILE_SAVEDIBA, std::string()));
    EXPECT_FALSE(QFile::exists(dir_.filePath("none.bmp")));
    EXPECT_FALSE(QFile::exists(dir_.filePath("none.avi")));
}

TEST_F(CaptureToFilesTest, BitmapOfAFrameIsTheSourcePixelForPixel) {
    camera_->CameraDisplay();
    camera_->CapBmpPic(Path("frame.bmp").c_str());
    const QByteArray bytes = ReadAll(dir_.filePath("frame.bmp"));
    // 54 bytes is the 14-byte file header plus the 40-byte info header.
    ASSERT_GE(bytes.size(), 54);
    EXPECT_EQ(bytes.left(2), "BM");
    const QImage expected = TestPicture().convertToFormat(QImage::Format_RGB32);
    const QImage saved = QImage(dir_.filePath("frame.bmp")).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(saved, expected);
    // Rows of 24-bit BMP pixels are padded to a multiple of 4 bytes. Here 64 * 3 = 192, (192 + 3)
    // & ~3 = 192, so the file is 54 + 192 * 48 = 9270 bytes.
    const int rowSize = (64 * 3 + 3) & ~3;
    EXPECT_EQ(bytes.size(), 54 + rowSize * 48);
    ASSERT_TRUE(ToolInstalled("identify", "imagemagick"));
    QProcess identify;
    // The format string asks for the format name, width, height and depth.
    identify.start("identify", {"-format", "%m %w %h %z", dir_.filePath("frame.bmp")});
    ASSERT_TRUE(identify.waitForFinished(20000));
    EXPECT_EQ(identify.exitCode(), 0) << identify.readAllStandardError().toStdString();
    EXPECT_EQ(identify.readAllStandardOutput().trimmed(), "BMP3 64 48 8");
}

TEST_F(CaptureToFilesTest, BitmapWithoutDriverOrWritableNameWritesNothing) {
    // With no driver, CameraDisplay shows the connect-failed box, which the ModalAnswerer
    // dismisses.
    DriversSetting::Set("none");
    ModalAnswerer answerer;
    camera_->CameraDisplay();
    camera_->CapBmpPic(Path("nodriver.bmp").c_str());
    EXPECT_FALSE(QFile::exists(dir_.filePath("nodriver.bmp")));
    camera_->CameraClose();

    DriversSetting::Set("image:" + picture_.toStdString());
    camera_->CameraDisplay();
    // The parent directories do not exist, and the write must fail without creating them.
    camera_->CapBmpPic(Path("missing/dir/frame.bmp").c_str());
    EXPECT_FALSE(QDir(dir_.filePath("missing")).exists());
}

TEST_F(CaptureToFilesTest, ReplacedBitmapIsWholeAndNoTemporaryStays) {
    // A file of the same name is already there, so CapBmpPic has to replace it.
    QFile old(dir_.filePath("2.bmp"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();
    camera_->CameraDisplay();
    camera_->CapBmpPic(Path("2.bmp").c_str());
    EXPECT_EQ(QImage(dir_.filePath("2.bmp")).size(), QSize(64, 48));
    // Exactly two files means no temporary file was left beside the replaced one.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 2);  // source.png and 2.bmp
}

// What cjpeg writes for the same pixels with the same settings; empty, and a
// failure, when it cannot.
QByteArray ReferenceJpeg(const QImage& pixels, const QString& dir) {
    // When the tool is missing, a non-fatal failure is recorded and an empty array returned;
    // callers stop on their own ASSERT_FALSE(isEmpty()).
    if (testing::AssertionResult installed = ToolInstalled("cjpeg", "libjpeg-turbo-progs"); !installed) {
        ADD_FAILURE() << installed.message();
        return {};
    }
    const QString ppm = dir + "/panel.ppm";
    // The PPM written from RGB888 drops the alpha byte of 32-bit pictures. The file stays in the
    // directory.
    pixels.convertToFormat(QImage::Format_RGB888).save(ppm, "PPM");
    QProcess cjpeg;
    // Quality 90 matches the component's default JPGCompressionQ. The JPEG bytes arrive on
    // standard output.
    cjpeg.start("cjpeg", {"-quality", "90", "-baseline", "-dct", "float", ppm});
    if (!cjpeg.waitForFinished(20000) || cjpeg.exitCode() != 0) {
        ADD_FAILURE() << "cjpeg: " << cjpeg.readAllStandardError().toStdString();
        return {};
    }
    return cjpeg.readAllStandardOutput();
}

TEST_F(CaptureToFilesTest, JpegOfThePanelIsWhatTheReferenceEncoderWrites) {
    camera_->CameraDisplay();  // the still image: the panel shows the same pixels twice
    camera_->CapJpgPic(Path("panel.jpg").c_str());
    const QByteArray written = ReadAll(dir_.filePath("panel.jpg"));
    ASSERT_FALSE(written.isEmpty());
    // The reference is encoded from the widget's grab at the panel's 100 x 80 size, not from the
    // 64 x 48 source.
    const QImage shown = camera_->Widget()->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(100, 80));
    const QByteArray reference = ReferenceJpeg(shown, dir_.path());
    ASSERT_FALSE(reference.isEmpty());
    EXPECT_EQ(written, reference);

    // Red, green and blue keep their roles.
    const QImage decoded(dir_.filePath("panel.jpg"));
    ASSERT_EQ(decoded.size(), QSize(100, 80));
    // Each channel may be off by up to 23, since the JPEG is lossy.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
    };
    // x = 8, 24 and 40 lie in the red, green and blue bands of TestPicture. A swap of the red and
    // blue channels would fail the first and third checks.
    EXPECT_TRUE(near(decoded.pixelColor(8, 20), QColor(255, 0, 0)));
    EXPECT_TRUE(near(decoded.pixelColor(24, 20), QColor(0, 255, 0)));
    EXPECT_TRUE(near(decoded.pixelColor(40, 20), QColor(0, 0, 255)));
}

TEST_F(CaptureToFilesTest, JpegBeforeDisplayShowsTheBarePanelAtItsClientSize) {
    // Without CameraDisplay there is no frame. The JPEG is still written, at the panel's client
    // size, from the bare panel.
    camera_->CapJpgPic(Path("bare.jpg").c_str());
    const QImage decoded(dir_.filePath("bare.jpg"));
    EXPECT_EQ(decoded.size(), QSize(100, 80));
    const QByteArray reference = ReferenceJpeg(camera_->Widget()->grab().toImage(), dir_.path());
    ASSERT_FALSE(reference.isEmpty());
    EXPECT_EQ(ReadAll(dir_.filePath("bare.jpg")), reference);
}

TEST_F(CaptureToFilesTest, JpegErrorsAndEdgeCases) {
    try {
        // The directory does not exist, so an Exception must be raised whose message names the
        // file.
        camera_->CapJpgPic(Path("no/such/dir/x.jpg").c_str());
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), AnsiString("Cannot create file " + Path("no/such/dir/x.jpg")));
    }

    // The first write is made before display. The second, made after display, must replace it byte
    // for byte with the reference of the panel.
    camera_->CapJpgPic(Path("twice.jpg").c_str());
    camera_->CameraDisplay();
    camera_->CapJpgPic(Path("twice.jpg").c_str());  // the second replaces the first
    EXPECT_EQ(ReadAll(dir_.filePath("twice.jpg")), ReferenceJpeg(camera_->Widget()->grab().toImage(), dir_.path()));

    // A width of zero leaves nothing to encode. The file must still exist with zero bytes, and no
    // "*.part*" file may remain.
    camera_->SetBounds(0, 0, 0, 50);
    camera_->CapJpgPic(Path("empty.jpg").c_str());
    EXPECT_TRUE(QFile::exists(dir_.filePath("empty.jpg")));
    EXPECT_EQ(QFileInfo(dir_.filePath("empty.jpg")).size(), 0);
    EXPECT_EQ(QDir(dir_.path()).entryList({"*.part*"}, QDir::Files).size(), 0);
}

// Bytes the code page has no character for are refused by name: replaced, the
// two names below would both be "cam\uFFFD", the second file over the first,
// and a load would read a file of the replaced name.
TEST_F(CaptureToFilesTest, NamesOutsideTheCodePageAreRefusedNotReplaced) {
    const std::string dir = dir_.path().toStdString() + "/";
    // A file under the name a lossy conversion would produce is prepared, so replacing the stray
    // bytes would open or overwrite a real file.
    const QString replaced = dir_.filePath(QStringLiteral("cam\uFFFD"));
    ASSERT_TRUE(TestPicture().save(replaced + ".bmp", "BMP"));
    camera_->CameraDisplay();
    for (const char* stray : {"\xFE", "\xFF"}) {
        // Masked with 0xFF because char may be signed; without the mask, 0xFE would print as a
        // sign-extended value.
        SCOPED_TRACE(testing::Message() << "byte " << std::hex << (static_cast<unsigned>(*stray) & 0xFF));
        const std::string jpeg = dir + "cam" + stray + ".jpg";
        try {
            camera_->CapJpgPic(jpeg.c_str());
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), AnsiString("Cannot create file " + jpeg));
        }
        const std::string bitmap = dir + "cam" + stray + ".bmp";
        TBitmap loaded;
        try {
            loaded.LoadFromFile(bitmap.c_str());
            ADD_FAILURE() << "loaded " << loaded.Width() << " x " << loaded.Height();
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), AnsiString("Cannot open file " + bitmap));
        }
    }
    // No JPEG was written under the replaced name either.
    EXPECT_FALSE(QFile::exists(replaced + ".jpg"));
    // Names of the code page's own characters are written under their Unicode names.
    camera_->CapJpgPic((dir + "\xC4\xE1\xBC\x76.jpg").c_str());
    EXPECT_TRUE(QFile::exists(dir_.filePath(QString::fromUtf8("攝影.jpg"))));
}

// A name the capture window refuses (a byte the code page has no character
// for) after an earlier recording: nothing is recorded, neither under the
// refused name nor into the earlier file.
TEST_F(CaptureToFilesTest, RefusedRecordingNameLeavesTheEarlierRecording) {
    camera_->CameraDisplay();
    CAPTUREPARMS parms;
    // The current setup is read back first, so only the fields set below differ from the window's
    // own values.
    ASSERT_EQ(SendMessageA(camera_->CaptureWindow(), WM_CAP_GET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);
    // 100000 microseconds per frame is 10 frames a second, stopped by the time limit after
    // wTimeLimit seconds.
    parms.dwRequestMicroSecPerFrame = 100000;
    parms.fLimitEnabled = TRUE;
    parms.wTimeLimit = 1;
    ASSERT_EQ(SendMessageA(camera_->CaptureWindow(), WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);
    camera_->CapAVI(Path("first.avi").c_str());
    const QByteArray first = ReadAll(dir_.filePath("first.avi"));
    ASSERT_EQ(first.left(4), "RIFF");
    // Hidden files are included so that a hidden temporary file left behind would show in the
    // comparison.
    const QStringList before = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
    struct stat earlier {};
    // The inode is recorded so that replacing the file with identical bytes is still detected.
    ASSERT_EQ(::stat(Path("first.avi").c_str(), &earlier), 0);
    // A still picture makes the same file twice: a recording in its place would now be longer.
    parms.wTimeLimit = 2;
    ASSERT_EQ(SendMessageA(camera_->CaptureWindow(), WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);

    std::vector<UINT> sent;
    win::StartTrace([&](const win::TraceEvent& e) {
        if (e.kind == win::TraceEvent::Kind::Message && e.window == camera_->CaptureWindow()) sent.push_back(e.message);
    });
    camera_->CapAVI((dir_.path().toStdString() + "/second\xFF.avi").c_str());
    win::StopTrace();
    // Only the file name is set. The refusal happens there, so no recording is started.
    EXPECT_EQ(sent, std::vector<UINT>{WM_CAP_FILE_SET_CAPTURE_FILEA});
    EXPECT_TRUE(ReadAll(dir_.filePath("first.avi")) == first) << "first.avi changed";
    struct stat now {};
    ASSERT_EQ(::stat(Path("first.avi").c_str(), &now), 0);
    // The same inode shows the earlier file was left in place, not rewritten into a new file.
    EXPECT_EQ(now.st_ino, earlier.st_ino) << "first.avi was replaced";
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), before);
}

}  // namespace

namespace {

// A bitmap copied from the screen is 32-bit until its 24-bit rows are asked
// for; its JPEG and its rows must be those of the converted picture, at sizes
// that leave partial blocks on both edges.
TEST(JpegImageTest, ThirtyTwoBitPixelsEncodeAndReadAsTheirTwentyFourBitForm) {
    QTemporaryDir dir;
    // 17 x 9 is 2 * 8 + 1 by 8 + 1, leaving one-pixel strips past the last full 8 x 8 blocks.
    for (const QSize size : {QSize(1, 1), QSize(17, 9), QSize(100, 80), QSize(333, 77)}) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        QImage noise(size, QImage::Format_RGB32);
        // A linear congruential generator, seeded by width so each size gets different noise.
        // state >> 8 keeps its top 24 bits as RGB, and alpha is forced to 0xFF.
        std::uint32_t state = 12345u + static_cast<std::uint32_t>(size.width());
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                state = state * 1664525u + 1013904223u;
                noise.setPixel(x, y, 0xFF000000u | (state >> 8));
            }
        TBitmap screen;  // what a device context read gives the component's bitmap
        screen.SetWidth(size.width());
        screen.SetHeight(size.height());
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(screen.ScanLine(y), noise.constScanLine(y), static_cast<std::size_t>(size.width()) * 4);
        screen.SetPixelFormat(pf24bit);
        TJPEGImage jpeg;
        jpeg.Assign(screen);
        const QString path = dir.filePath("noise.jpg");
        jpeg.SaveToFile(path.toStdString().c_str());
        const QByteArray reference = ReferenceJpeg(noise, dir.path());
        ASSERT_FALSE(reference.isEmpty());
        EXPECT_EQ(ReadAll(path), reference);

        // BGR888 stores bytes as blue, green, red, the order the 24-bit scan lines are compared
        // in.
        const QImage expected = noise.convertToFormat(QImage::Format_BGR888);
        for (int y = 0; y < size.height(); ++y)
            ASSERT_EQ(std::memcmp(std::as_const(screen).ScanLine(y), expected.constScanLine(y), static_cast<std::size_t>(size.width()) * 3),
                      0)
                << "row " << y;
    }
}

// CapJpgPic's bitmap starts white, and stays white wherever nothing was drawn,
// however its white is made.
TEST(JpegImageTest, NewBitmapIsWhiteWhereverNothingWasDrawn) {
    TBitmap red;
    red.SetWidth(3);
    red.SetHeight(2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) reinterpret_cast<std::uint32_t*>(red.ScanLine(y))[x] = 0xFFFF0000u;
    struct Case {
        const char* what;
        std::function<void(TBitmap&)> make;
        QRect drawn;  // red there, white elsewhere
    };
    const std::vector<Case> cases = {
        {"new", [](TBitmap&) {}, {}},
        {"made 24-bit", [](TBitmap& b) { b.SetPixelFormat(pf24bit); }, {}},
        {"grown", [](TBitmap& b) { b.SetWidth(9); }, {}},
        {"part copied",
         [&](TBitmap& b) {
             // The destination {1, 1, 4, 3} is left, top, right, bottom, which covers the QRect at
             // x 1-3, y 1-2 named below.
             b.Canvas()->CopyRect({1, 1, 4, 3}, red.Canvas(), {0, 0, 3, 2});
         },
         {1, 1, 3, 2}},
        {"copy of a new one",
         [](TBitmap& b) {
             TBitmap other;
             other.SetWidth(5);
             other.SetHeight(4);
             b.Assign(other);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBitmap bitmap;
        bitmap.SetWidth(5);
        bitmap.SetHeight(4);
        c.make(bitmap);
        const TBitmap& b = bitmap;
        // Pixels are 3 bytes in a 24-bit bitmap and 4 otherwise. The first three bytes are blue,
        // green and red in both.
        const int bytes = b.PixelFormat() == pf24bit ? 3 : 4;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const std::uint8_t* p = b.ScanLine(y) + bytes * x;
                const bool isRed = c.drawn.contains(x, y);
                EXPECT_EQ(p[0], isRed ? 0 : 255) << x << "," << y;
                EXPECT_EQ(p[1], isRed ? 0 : 255) << x << "," << y;
                // Red is 255 in both red and white, so only blue and green tell them apart.
                EXPECT_EQ(p[2], 255) << x << "," << y;
            }
    }
}

TEST(JpegImageTest, EncoderFailureRaisesAndKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.jpg");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier picture");
    old.close();
    // 70000 is more than the 65535 a JPEG frame header can hold for a width.
    TBitmap tooWide;  // wider than a JPEG frame may be
    tooWide.SetPixelFormat(pf24bit);
    tooWide.SetWidth(70000);
    tooWide.SetHeight(1);
    TJPEGImage jpeg;
    jpeg.Assign(tooWide);
    try {
        jpeg.SaveToFile(path.toStdString().c_str());
        ADD_FAILURE() << "no error";
    } catch (const EJPEG& e) {
        // The message must begin with "JPEG error #" and carry a non-zero number.
        EXPECT_EQ(e.Message().Bytes().rfind("JPEG error #", 0), 0u) << e.Message().Bytes();
        EXPECT_NE(e.Message(), AnsiString("JPEG error #0"));
    }
    EXPECT_EQ(ReadAll(path), "earlier picture");
    // A single file means the failed encode left no temporary behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

}  // namespace
