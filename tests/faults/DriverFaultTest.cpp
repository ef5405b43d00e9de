// Capture sources that go away under a running preview: the still image's file
// removed or cut short, a V4L2 device node that is no longer there.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

#include "EzCapCamera.h"
#include "capture/Vfw.h"
#include "capture/drivers/ImageDriver.h"
#include "capture/drivers/v4l2/V4l2Driver.h"
#include "support/CameraOnForm.h"
#include "support/DriversSetting.h"
#include "support/FaultSupport.h"
#include "support/LogCapture.h"
#include "support/ModalAnswerer.h"
#include "support/ScratchDirectory.h"
#include "support/Wait.h"
#include "vcl/Forms.h"

namespace {

const QString kConnectFailed = QString::fromUtf8("攝影機連接失敗..");

// Bands of colour a preview must keep showing, 64 x 48.
QImage Picture() {
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, y, x < 32 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    return image;
}

class DriverFaultTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        std::tie(form_, camera_) = CameraOnBareForm(100, 80);
    }
    void TearDown() override { form_.reset(); }
    QString Path(const char* name) const { return dir_.filePath(name); }
    QImage Shown() const { return camera_->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    DriversSetting drivers_;
    QTemporaryDir dir_;
    std::unique_ptr<TForm> form_;
    TEzCapCamera* camera_ = nullptr;
};

struct VanishingImage {
    const char* name;
    void (*change)(const QString& path);
};

const VanishingImage kVanishing[] = {
    {"removed", [](const QString& path) { QFile::remove(path); }},
    {"cut to nothing", [](const QString& path) { QFile(path).resize(0); }},
    {"cut inside its header", [](const QString& path) { QFile(path).resize(20); }},
    {"cut in the middle", [](const QString& path) { QFile(path).resize(QFileInfo(path).size() / 2); }},
    {"replaced by text", [](const QString& path) { faults::WriteAll(path, "not a picture"); }},
};

TEST_F(DriverFaultTest, StillImageThatGoesAwayKeepsThePreviewUntilTheNextConnect) {
    for (const VanishingImage& c : kVanishing) {
        SCOPED_TRACE(c.name);
        const QString image = Path("still.png");
        ASSERT_TRUE(Picture().save(image));
        DriversSetting::Set("image:" + image.toStdString());
        ModalAnswerer answerer;
        camera_->CameraDisplay();
        ASSERT_TRUE(WaitFor([&] { return Shown().pixelColor(10, 10) == QColor(255, 0, 0); })) << "the picture never came";
        const QImage before = Shown();

        // The driver read the file when it connected: the picture and the
        // snapshots go on as they were, at the next preview tick (run here,
        // not waited for) and after.
        c.change(image);
        ASSERT_EQ(SendMessageA(camera_->CaptureWindow(), WM_CAP_SET_PREVIEW, TRUE, 0), TRUE);
        EXPECT_EQ(Shown(), before);
        const std::string snapshot = Path("snapshot.bmp").toStdString();
        camera_->CapBmpPic(snapshot.c_str());
        EXPECT_EQ(QImage(Path("snapshot.bmp")).convertToFormat(QImage::Format_RGB32), Picture());
        EXPECT_TRUE(answerer.Windows().empty());

        // Connecting again finds no picture, and says so once.
        camera_->CameraClose();
        QFile::remove(Path("snapshot.bmp"));
        camera_->CameraDisplay();
        ASSERT_TRUE(WaitForNoModalBox());
        ASSERT_EQ(answerer.Texts().size(), 1u);
        EXPECT_EQ(answerer.Texts()[0], kConnectFailed);
        camera_->CapBmpPic(snapshot.c_str());
        EXPECT_FALSE(QFile::exists(Path("snapshot.bmp")));
        camera_->CameraClose();
        QFile::remove(image);
    }
}

TEST_F(DriverFaultTest, V4l2DeviceNodeThatIsGoneDoesNotConnect) {
    // A node that was there and is not any more: the first answering slot after it connects.
    const QString gone = Path("video0");
    faults::WriteAll(gone, "was a device");
    QFile::remove(gone);
    struct Table {
        const char* drivers;
        bool connects;
    } tables[] = {{"v4l2:%s", false}, {"v4l2:%s,pattern", true}, {"none,v4l2:%s,v4l2:%s", false}};
    for (const Table& t : tables) {
        SCOPED_TRACE(t.drivers);
        QString drivers = QString::fromLatin1(t.drivers);
        drivers.replace("%s", gone);
        DriversSetting::Set(drivers.toStdString());
        ModalAnswerer answerer;
        camera_->CameraDisplay();
        ASSERT_TRUE(WaitForNoModalBox());
        if (t.connects) {
            EXPECT_TRUE(answerer.Windows().empty());
        } else {
            ASSERT_EQ(answerer.Texts().size(), 1u);
            EXPECT_EQ(answerer.Texts()[0], kConnectFailed);
        }
        camera_->CameraClose();
    }
}

struct StillImageCase {
    const char* name;
    // Makes the file in the current directory; the path to give the driver.
    std::string (*make)();
    bool opens;
    const char* logged;  // part of the log line when it does not open
};

// A picture far larger than its file: one bit a pixel, all of one colour.
std::string Plain(int width, int height, const char* name) {
    QImage picture(width, height, QImage::Format_Mono);
    picture.fill(0);
    picture.save(name, "PNG");
    return name;
}

// Qt would take some names for something else (a resource, text to convert):
// those are made under a plain name and renamed by their bytes.
std::string Renamed(const std::string& from, const char* to) { return ::rename(from.c_str(), to) == 0 ? to : std::string(); }

const StillImageCase kStillImages[] = {
    {"a picture", [] { return Plain(64, 48, "still.png"); }, true, nullptr},
    {"16384 x 1", [] { return Plain(16384, 1, "wide.png"); }, true, nullptr},
    {"16385 x 1", [] { return Plain(16385, 1, "wider.png"); }, false, "16385 x 1 pixels"},
    {"5700 x 5700", [] { return Plain(5700, 5700, "huge.png"); }, false, "5700 x 5700 pixels, larger than a frame may be"},
    // Names are file-system paths, with whatever bytes they hold.
    {"a name that starts with a colon", [] { return Renamed(Plain(64, 48, "colon.png"), ":still.png"); }, true, nullptr},
    {"the program's own icon as a resource", [] { return std::string(":/icons/MAINICON"); }, false, "No such file"},
    {"a name that is not UTF-8", [] { return Renamed(Plain(64, 48, "latin.png"), "still\xff.png"); }, true, nullptr},
    {"a missing name that is not UTF-8", [] { return std::string("gone\xff.png"); }, false, "not valid UTF-8"},
    {"a FIFO", [] { return ::mkfifo("fifo.png", 0600) == 0 ? std::string("fifo.png") : std::string(); }, false, "not a regular file"},
    {"a link to /dev/zero", [] { return ::symlink("/dev/zero", "zero.png") == 0 ? std::string("zero.png") : std::string(); }, false,
     "not a regular file"},
};

TEST_F(DriverFaultTest, StillImageOpensOnlyARegularFileOfAFramesSize) {
    WorkingDirectory working;
    ASSERT_TRUE(working.Enter(dir_.path()));
    // Only meaningful where the icon is there to be reached.
    EXPECT_TRUE(QFile::exists(":/icons/MAINICON"));
    for (const StillImageCase& c : kStillImages) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        ASSERT_FALSE(path.empty());
        LogCapture log;
        capture::ImageDriver driver(path);
        EXPECT_EQ(driver.Open(), c.opens);
        if (c.opens) {
            ASSERT_NE(driver.NewestFrame(), nullptr);
            EXPECT_FALSE(driver.NewestFrame()->Empty());
        } else {
            EXPECT_EQ(driver.NewestFrame(), nullptr);
            EXPECT_EQ(log.Matching("capture.image", {c.logged}).size(), 1) << log.Lines().join('\n').toStdString();
        }
    }
}

}  // namespace
