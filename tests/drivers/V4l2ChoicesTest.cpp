#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSlider>

#include <linux/videodev2.h>

#include "capture/drivers/v4l2/V4l2Driver.h"
#include "support/ConfigHome.h"
#include "support/FakeV4l2Device.h"
#include "support/LogCapture.h"
#include "support/ModalAnswerer.h"

namespace {

using capture::V4l2Driver;

FakeV4l2Device::Camera CameraCalled(const std::string& identity) {
    FakeV4l2Device::Camera camera;
    camera.offersMotionJpegToo = true;
    camera.brightness = true;
    camera.identity = identity;
    return camera;
}

// A driver for a fresh connect of the camera, as the next start makes one; the
// scripted device stays reachable through device.
struct Connected {
    explicit Connected(const FakeV4l2Device::Camera& camera) {
        auto made = std::make_unique<FakeV4l2Device>(camera, "");
        device = made.get();
        driver = std::make_unique<V4l2Driver>("/dev/video0", std::move(made));
    }
    std::int32_t Brightness() const {
        std::int32_t value = -1;
        device->GetControl(V4L2_CID_BRIGHTNESS, &value);
        return value;
    }
    // The pixel format the format dialog shows as the current one.
    QString ShownFormat() {
        QString shown;
        ModalAnswerer answerer([&](QWidget* dialog) {
            if (auto* formats = dialog->findChild<QComboBox*>(QStringLiteral("pixelFormat"))) shown = formats->currentText();
            if (auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancel"))) cancel->click();
        });
        EXPECT_TRUE(driver->ShowFormatDialog(nullptr));
        return shown;
    }
    FakeV4l2Device* device = nullptr;
    std::unique_ptr<V4l2Driver> driver;
};

void ChooseMotionJpegAndBrightness(V4l2Driver& driver, int brightness) {
    {
        ModalAnswerer answerer([](QWidget* dialog) {
            auto* formats = dialog->findChild<QComboBox*>(QStringLiteral("pixelFormat"));
            if (!formats) return;
            formats->setCurrentIndex(formats->findText(QStringLiteral("Motion-JPEG (MJPG)")));
            dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
        });
        ASSERT_TRUE(driver.ShowFormatDialog(nullptr));
    }
    ModalAnswerer answerer([&](QWidget* dialog) {
        auto* slider = dialog->findChild<QSlider*>(QStringLiteral("Brightness"));
        if (!slider) return;
        slider->setValue(brightness);
        dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    });
    ASSERT_TRUE(driver.ShowSourceDialog(nullptr));
}

// What is chosen for one camera comes back at its next connect and nowhere
// else: not to another camera, not at the same node, and not to a camera that
// cannot say who it is.
TEST(V4l2KeptChoices, EachCameraGetsItsOwnFormatAndControlsBackAtItsNextConnect) {
    ConfigHome home;
    const auto first = CameraCalled("v4l2:usb-046d:0825-SN1-if00#0");
    const auto second = CameraCalled("v4l2:usb-046d:0825-SN2-if00#0");
    const auto nameless = CameraCalled("");
    {
        Connected camera(first);
        ASSERT_TRUE(camera.driver->Open());
        EXPECT_FALSE(camera.driver->DecodesMotionJpeg());
        ChooseMotionJpegAndBrightness(*camera.driver, 200);
        ASSERT_TRUE(camera.driver->DecodesMotionJpeg());
        EXPECT_EQ(camera.Brightness(), 200);
    }
    {
        Connected camera(nameless);
        ASSERT_TRUE(camera.driver->Open());
        ChooseMotionJpegAndBrightness(*camera.driver, 10);
    }
    const struct {
        const char* name;
        const FakeV4l2Device::Camera& camera;
        bool motionJpeg;
        int brightness;
    } cases[] = {
        {"the same camera", first, true, 200}, {"another camera", second, false, 128}, {"a nameless camera", nameless, false, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connected camera(c.camera);
        ASSERT_TRUE(camera.driver->Open());
        EXPECT_EQ(camera.driver->DecodesMotionJpeg(), c.motionJpeg);
        EXPECT_EQ(camera.Brightness(), c.brightness);
        // The format dialog shows what streams.
        EXPECT_EQ(camera.ShownFormat(), c.motionJpeg ? QStringLiteral("Motion-JPEG (MJPG)") : QStringLiteral("YUYV 4:2:2 (YUYV)"));
    }

    // The same driver, another camera now behind its node: nothing of the first.
    Connected camera(first);
    ASSERT_TRUE(camera.driver->Open());
    camera.driver->Close();
    camera.device->PlugIn(second);
    ASSERT_TRUE(camera.driver->Open());
    EXPECT_FALSE(camera.driver->DecodesMotionJpeg());
}

// A kept choice the camera no longer offers is skipped with one line each,
// and the camera comes as it would without it.
TEST(V4l2KeptChoices, AChoiceTheCameraNoLongerOffersIsSkippedWithOneLine) {
    ConfigHome home;
    const auto camera = CameraCalled("v4l2:usb-046d:0825-SN1-if00#0");
    {
        Connected connected(camera);
        ASSERT_TRUE(connected.driver->Open());
        ChooseMotionJpegAndBrightness(*connected.driver, 200);
    }
    auto plainer = camera;  // the same camera after a firmware change: no Motion JPEG, no brightness
    plainer.offersMotionJpegToo = false;
    plainer.brightness = false;
    LogCapture log;
    for (int connect = 0; connect < 2; ++connect) {
        Connected connected(plainer);
        ASSERT_TRUE(connected.driver->Open());
        EXPECT_FALSE(connected.driver->DecodesMotionJpeg());
    }
    EXPECT_EQ(log.Matching("capture.settings", {"/dev/video0", "MJPG", "no longer offered", "skipped"}).size(), 1)
        << log.Lines().join("\n").toStdString();
    EXPECT_EQ(log.Matching("capture.settings", {"/dev/video0", "0x00980900", "not one this camera offers", "skipped"}).size(), 1);
}

}  // namespace
