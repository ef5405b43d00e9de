// The program against a camera that only libcamera drives: the kernel's
// virtual media device (vimc), which libcamera configures and PipeWire's
// libcamera plugin publishes, as on a laptop with a MIPI sensor. These tests
// only run inside the virtual machine of tests/vivid/run_vimc_tests.sh, whose
// session has that camera as its only one; everywhere else they skip.
//
// The table names the camera through PipeWire explicitly: vimc's own capture
// nodes are V4L2 capture devices that libv4l2 opens, so with CAPTURE_DRIVERS
// unset they would come first, and none of them streams until its media
// pipeline is configured, which only libcamera does.

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSize>

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Unit1.h"
#include "capture/CaptureWindow.h"
#include "support/DriversSetting.h"
#include "support/ModalAnswerer.h"
#include "support/ScratchDirectory.h"
#include "support/Wait.h"
#include "win/Window.h"

namespace {

// Under emulation libcamera takes seconds to start the sensor's pipeline.
constexpr int kWaitMs = 60000;

// The libcamera camera node of the session, as pw-dump shows it.
struct CameraNode {
    QString name;
    QString state;             // "running" while a client streams from it
    std::vector<QSize> sizes;  // the sizes it offers
};

std::vector<CameraNode> LibcameraNodes() {
    QProcess dump;
    dump.start(QStringLiteral("pw-dump"), {});
    if (!dump.waitForFinished(30000)) return {};
    std::vector<CameraNode> nodes;
    for (const QJsonValue& object : QJsonDocument::fromJson(dump.readAllStandardOutput()).array()) {
        const QJsonObject info = object[QStringLiteral("info")].toObject();
        const QJsonObject props = info[QStringLiteral("props")].toObject();
        if (props[QStringLiteral("media.class")] != QStringLiteral("Video/Source") ||
            props[QStringLiteral("device.api")] != QStringLiteral("libcamera"))
            continue;
        CameraNode node{props[QStringLiteral("node.name")].toString(), info[QStringLiteral("state")].toString(), {}};
        for (const QJsonValue& format : info[QStringLiteral("params")][QStringLiteral("EnumFormat")].toArray()) {
            const QJsonObject size = format[QStringLiteral("size")].toObject();
            node.sizes.emplace_back(size[QStringLiteral("width")].toInt(), size[QStringLiteral("height")].toInt());
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

bool Offers(const CameraNode& node, const QSize& size) {
    for (const QSize& offered : node.sizes)
        if (offered == size) return true;
    return false;
}

// vimc's sensor makes colour bars: a picture of a camera, not a blank frame,
// has clearly different colours along a row and is neither black nor one grey.
int DistinctColours(const QImage& image) {
    std::set<std::tuple<int, int, int>> colours;
    const int y = image.height() / 2;
    for (int i = 0; i < 16; ++i) {
        const QColor c = image.pixelColor((2 * i + 1) * image.width() / 32, y);
        colours.emplace(c.red() / 32, c.green() / 32, c.blue() / 32);
    }
    return static_cast<int>(colours.size());
}

class VimcTest : public testing::Test {
protected:
    void SetUp() override {
        if (::access("/dev/media0", F_OK) != 0) GTEST_SKIP() << "no vimc: these tests run inside the virtual machine of run_vimc_tests.sh";
        const std::vector<CameraNode> nodes = LibcameraNodes();
        ASSERT_EQ(nodes.size(), 1u) << "the session is to have one libcamera camera";
        camera_ = nodes.front();
        ASSERT_FALSE(camera_.sizes.empty()) << camera_.name.toStdString() << " offers no size";
        ASSERT_TRUE(scratch_.isValid());
    }

    capture::CaptureDriver* Driver() const {
        auto* window = dynamic_cast<capture::CaptureWindow*>(win::FromHandle(form_->EzCapCamera1->CaptureWindow()));
        return window != nullptr ? window->Driver() : nullptr;
    }
    QSize FrameSize() const {
        capture::CaptureDriver* driver = Driver();
        const capture::Frame* frame = driver != nullptr ? driver->CurrentFrame() : nullptr;
        return frame != nullptr ? QSize(frame->width, frame->height) : QSize();
    }

    CameraNode camera_;
    ScratchDirectory scratch_;  // the program writes 2.bmp where it runs
    DriversSetting drivers_;
    std::unique_ptr<TForm1> form_;
};

// "開啟" with the camera named by PipeWire, as the session's default and by its
// node name: the camera's picture at a size the node offers reaches 2.bmp
// through the program's own snapshot timer, with no box on the way.
TEST_F(VimcTest, OpenShowsTheLibcameraPictureAndItReachesTheSnapshot) {
    const QString entries[] = {QStringLiteral("pipewire:"), QStringLiteral("pipewire:") + camera_.name};
    for (const QString& entry : entries) {
        SCOPED_TRACE(entry.toStdString());
        QFile::remove(scratch_.filePath(QStringLiteral("2.bmp")));
        DriversSetting::Set(entry.toStdString());
        ModalAnswerer boxes;
        form_ = std::make_unique<TForm1>(Application);
        form_->Widget()->show();
        form_->Button1->Click();
        ASSERT_NE(Driver(), nullptr) << "not connected"
                                     << (boxes.Windows().empty() ? std::string() : ": " + boxes.Windows().front().text.toStdString());

        ASSERT_TRUE(WaitFor([this] { return FrameSize().isValid(); }, kWaitMs)) << "no frame from " << camera_.name.toStdString();
        const QSize size = FrameSize();
        EXPECT_TRUE(Offers(camera_, size)) << size.width() << "x" << size.height() << " is no size the node offers";
        // The node runs for this program: the picture is libcamera's.
        const std::vector<CameraNode> now = LibcameraNodes();
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now.front().state, QStringLiteral("running"));

        QImage snapshot;
        ASSERT_TRUE(WaitFor(
            [&] {
                snapshot = QImage(scratch_.filePath(QStringLiteral("2.bmp")));
                return !snapshot.isNull();
            },
            kWaitMs))
            << "no 2.bmp";
        EXPECT_EQ(snapshot.size(), size);
        EXPECT_GE(DistinctColours(snapshot), 4) << "2.bmp is a blank frame";
        // For a person to look at: the harness names its shared folder.
        if (const char* keep = std::getenv("VIMC_SNAPSHOTS"))
            snapshot.save(
                QDir(QString::fromLocal8Bit(keep)).filePath(QString::number(&entry - &entries[0]) + QStringLiteral("-2.bmp.png")));
        EXPECT_TRUE(boxes.Windows().empty()) << boxes.Windows().front().text.toStdString();

        form_->Button2->Click();
        form_.reset();
    }
}

}  // namespace
