// The program against a camera that only libcamera drives: the kernel's
// virtual media device (vimc), which libcamera configures and PipeWire's
// libcamera plugin publishes, as on a laptop with a MIPI sensor. These tests
// only run inside the virtual machine of tests/vivid/run_vimc_tests.sh, whose
// session has that camera as its only one; everywhere else they skip.
//
// Most tests name the camera through PipeWire explicitly; with CAPTURE_DRIVERS
// unset, vimc's own capture nodes, which none streams until libcamera
// configures its media pipeline, are left out of the table.

#include <gtest/gtest.h>

#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSize>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Unit1.h"
#include "capture/CaptureWindow.h"
#include "capture/DriverTable.h"
#include "support/ConfigHome.h"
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

// Whether the camera may send pictures of this size: one the node offers, or
// one libcamera makes of it. vimc's scaler triples an even sensor size, so
// libcamera takes both sides down to multiples of six (640 x 480 becomes
// 636 x 480), and PipeWire's libcamera plugin sends that size as it is.
bool Sends(const CameraNode& node, const QSize& size) {
    for (const QSize& offered : node.sizes)
        if (size == offered || size == QSize(offered.width() / 6 * 6, offered.height() / 6 * 6)) return true;
    return false;
}

struct Rgb {
    int r, g, b;
};
// vimc's sensor makes 75% colour bars, left to right, with text at the top left.
constexpr Rgb kBars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0}, {191, 0, 191}, {191, 0, 0}, {0, 0, 191}, {0, 0, 0}};
// Through debayering and scaling, in the middle of a bar.
constexpr int kTolerance = 16;

// Whether the picture shows the bars, a quarter up from the bottom, clear of
// the text. Red and blue may come exchanged: with libcamera 0.0.3 and
// PipeWire's libcamera plugin 0.3.65, libcamera's 24-bit RGB pictures reach a
// PipeWire client with red and blue exchanged whichever of BGR and RGB it
// takes (the names and the byte orders disagree below the program, and no
// client can tell from the format). Everything else must match: a blank, a
// shifted or a sheared picture does not.
bool ShowsTheColourBars(const QImage& image, std::string& seen) {
    bool plain = true, exchanged = true;
    const int y = image.height() * 3 / 4;
    for (int bar = 0; bar < 8; ++bar) {
        const QColor c = image.pixelColor((2 * bar + 1) * image.width() / 16, y);
        const Rgb& want = kBars[bar];
        const auto near = [](int got, int wanted) { return std::abs(got - wanted) <= kTolerance; };
        plain = plain && near(c.red(), want.r) && near(c.green(), want.g) && near(c.blue(), want.b);
        exchanged = exchanged && near(c.red(), want.b) && near(c.green(), want.g) && near(c.blue(), want.r);
        seen += " (" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
    }
    return plain || exchanged;
}

class VimcTest : public testing::Test {
protected:
    void SetUp() override {
        if (::access("/sys/bus/platform/devices/vimc.0", F_OK) != 0)
            GTEST_SKIP() << "no vimc: these tests run inside the virtual machine of run_vimc_tests.sh";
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
        const capture::Frame* frame = driver != nullptr ? driver->NewestFrame() : nullptr;
        return frame != nullptr ? QSize(frame->width, frame->height) : QSize();
    }

    // "開啟" on a fresh main form with this table; true once connected.
    bool Open(const std::string& table) {
        QFile::remove(scratch_.filePath(QStringLiteral("2.bmp")));
        DriversSetting::Set(table);
        form_ = std::make_unique<TForm1>(Application);
        form_->Widget()->show();
        form_->Button1->Click();
        return Driver() != nullptr;
    }
    // The snapshot the form's timer writes, once it has the given size.
    QImage SnapshotOf(const QSize& size) const {
        QImage snapshot;
        const bool came = WaitFor(
            [&] {
                snapshot = QImage(scratch_.filePath(QStringLiteral("2.bmp")));
                return snapshot.size() == size;
            },
            kWaitMs);
        return came ? snapshot : QImage();
    }
    // For a person to look at: the harness names its shared folder.
    static void Keep(const QImage& snapshot, const QString& name) {
        if (const char* folder = std::getenv("VIMC_SNAPSHOTS")) snapshot.save(QDir(QString::fromLocal8Bit(folder)).filePath(name));
    }
    static std::string Boxes(const ModalAnswerer& boxes) {
        std::string texts;
        for (const QString& text : boxes.Texts()) texts += " \"" + text.toStdString() + "\"";
        return texts;
    }

    CameraNode camera_;
    ConfigHome config_;         // what a test chooses is kept for no other
    ScratchDirectory scratch_;  // the program writes 2.bmp where it runs
    DriversSetting drivers_;
    std::unique_ptr<TForm1> form_;
};

// "開啟" with the session's default camera and with the node by name: the
// camera's picture, at the size it sends, reaches 2.bmp through the program's
// own snapshot timer, and no box opens on the way.
TEST_F(VimcTest, OpenShowsTheLibcamerasPictureAndItReachesTheSnapshot) {
    const QString entries[] = {QStringLiteral("pipewire:"), QStringLiteral("pipewire:") + camera_.name};
    for (const QString& entry : entries) {
        SCOPED_TRACE(entry.toStdString());
        ModalAnswerer boxes;
        ASSERT_TRUE(Open(entry.toStdString())) << "not connected;" << Boxes(boxes);
        ASSERT_TRUE(WaitFor([this] { return FrameSize().isValid(); }, kWaitMs)) << "no frame from " << camera_.name.toStdString();
        const QSize size = FrameSize();
        EXPECT_TRUE(Sends(camera_, size)) << size.width() << " x " << size.height() << " is no size of this camera";
        // The node runs for this program: the picture is libcamera's.
        const std::vector<CameraNode> now = LibcameraNodes();
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now.front().state, QStringLiteral("running"));

        const QImage snapshot = SnapshotOf(size);
        ASSERT_FALSE(snapshot.isNull()) << "no 2.bmp of " << size.width() << " x " << size.height();
        std::string seen;
        EXPECT_TRUE(ShowsTheColourBars(snapshot, seen)) << "2.bmp has no colour bars:" << seen;
        Keep(snapshot, QStringLiteral("open-%1.png").arg(&entry - &entries[0]));
        EXPECT_TRUE(boxes.Windows().empty()) << Boxes(boxes);
        form_->Button2->Click();
        form_.reset();
    }
}

// With the table unset, vimc's capture nodes (image-pipeline nodes, which
// give nothing until libcamera configures their pipeline) are left out, and
// the camera libcamera makes of them is slot 0.
TEST_F(VimcTest, WithTheTableUnsetTheLibcameraCameraIsSlotZero) {
    DriversSetting::Set(nullptr);
    const std::vector<capture::DriverEntry> table = capture::CurrentDriverTable();
    ASSERT_NE(table[0].kind, nullptr);
    EXPECT_STREQ(table[0].kind->prefix, "pipewire:");
    EXPECT_EQ(table[0].path, camera_.name.toStdString());
    for (std::size_t slot = 1; slot < table.size(); ++slot)
        EXPECT_EQ(table[slot].kind, nullptr) << "slot " << slot << ": " << table[slot].path;
    ModalAnswerer boxes;
    form_ = std::make_unique<TForm1>(Application);
    form_->Widget()->show();
    form_->Button1->Click();
    ASSERT_NE(Driver(), nullptr) << "not connected;" << Boxes(boxes);
    EXPECT_TRUE(WaitFor([this] { return FrameSize().isValid(); }, kWaitMs)) << "no frame from " << camera_.name.toStdString();
    form_->Button2->Click();
    form_.reset();
}

// The format dialog's 1920 x 1080, a size libcamera makes as it is: 2.bmp is
// the camera's full picture at that size.
TEST_F(VimcTest, FullHdChosenInTheFormatDialogReachesTheSnapshot) {
    const QSize fullHd(1920, 1080);
    ASSERT_TRUE(Sends(camera_, fullHd));
    ModalAnswerer boxes([](QWidget* dialog) {
        auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("frameSize"));
        auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("ok"));
        if (sizes == nullptr || ok == nullptr) return;
        sizes->setCurrentIndex(sizes->findText(QStringLiteral("1920 x 1080")));
        ok->click();
    });
    ASSERT_TRUE(Open("pipewire:")) << "not connected;" << Boxes(boxes);
    ASSERT_TRUE(WaitFor([this] { return FrameSize().isValid(); }, kWaitMs)) << "no frame from " << camera_.name.toStdString();
    form_->EzCapCamera1->VideoFormatDlg();
    ASSERT_EQ(boxes.Windows().size(), 1u) << "the format dialog did not open;" << Boxes(boxes);
    ASSERT_TRUE(WaitFor([&] { return FrameSize() == fullHd; }, kWaitMs))
        << "still " << FrameSize().width() << " x " << FrameSize().height();

    const QImage snapshot = SnapshotOf(fullHd);
    ASSERT_FALSE(snapshot.isNull()) << "no 2.bmp of 1920 x 1080";
    std::string seen;
    EXPECT_TRUE(ShowsTheColourBars(snapshot, seen)) << "2.bmp has no colour bars:" << seen;
    Keep(snapshot, QStringLiteral("format-1920x1080.png"));
    EXPECT_EQ(boxes.Windows().size(), 1u) << Boxes(boxes);
}

}  // namespace
