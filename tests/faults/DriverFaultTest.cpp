// Capture sources that go away under a running preview: the still image's file
// removed or cut short, a V4L2 device node that is no longer there.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string>

#include "EzCapCamera.h"
#include "FaultSupport.h"
#include "capture/drivers/V4l2Driver.h"
#include "support/ModalAnswerer.h"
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
        form_ = std::make_unique<TForm>(nullptr);
        form_->SetBounds(0, 0, 400, 300);
        camera_ = new TEzCapCamera(form_.get());
        camera_->SetParent(form_.get());
        camera_->SetBounds(0, 0, 100, 80);
        form_->Widget()->show();
    }
    void TearDown() override {
        form_.reset();
        unsetenv("CAPTURE_DRIVERS");
    }
    QString Path(const char* name) const { return dir_.filePath(name); }
    QImage Shown() const { return camera_->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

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
        setenv("CAPTURE_DRIVERS", ("image:" + image.toStdString()).c_str(), 1);
        ModalAnswerer answerer;
        camera_->CameraDisplay();
        faults::RunEvents(100);
        const QImage before = Shown();
        ASSERT_EQ(before.pixelColor(10, 10), QColor(255, 0, 0));

        // The driver read the file when it connected: the picture and the
        // snapshots go on as they were.
        c.change(image);
        faults::RunEvents(200);
        EXPECT_EQ(Shown(), before);
        const std::string snapshot = Path("snapshot.bmp").toStdString();
        camera_->CapBmpPic(snapshot.c_str());
        EXPECT_EQ(QImage(Path("snapshot.bmp")).convertToFormat(QImage::Format_RGB32), Picture());
        EXPECT_TRUE(answerer.Windows().empty());

        // Connecting again finds no picture, and says so once.
        camera_->CameraClose();
        QFile::remove(Path("snapshot.bmp"));
        camera_->CameraDisplay();
        faults::WaitFor([] { return !QApplication::activeModalWidget(); });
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
        setenv("CAPTURE_DRIVERS", drivers.toStdString().c_str(), 1);
        ModalAnswerer answerer;
        camera_->CameraDisplay();
        faults::WaitFor([] { return !QApplication::activeModalWidget(); });
        if (t.connects) {
            EXPECT_TRUE(answerer.Windows().empty());
        } else {
            ASSERT_EQ(answerer.Texts().size(), 1u);
            EXPECT_EQ(answerer.Texts()[0], kConnectFailed);
        }
        camera_->CameraClose();
    }
}

TEST_F(DriverFaultTest, V4l2DeviceUnpluggedWhileStreaming) {
    // Taking a device away under a running stream needs a device that can be
    // taken away; the vivid tests do that inside their virtual machine, with the
    // kernel's test driver's disconnect control.
    GTEST_SKIP() << "needs a V4L2 device that can be unplugged: covered by tests/vivid inside its virtual machine";
}

}  // namespace
