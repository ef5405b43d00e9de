// A long 1080p recording on tmpfs (/tmp on many systems), where the room the
// writer keeps ahead once walked every page of the file at every frame: the
// recording must keep up to its end, every time slot a new frame.

#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <cerrno>
#include <cstring>

#include "capture/CaptureWindow.h"
#include "capture/Vfw.h"
#include "capture/drivers/PatternDriver.h"
#include "support/CameraOnForm.h"
#include "support/DriversSetting.h"
#include "support/InstalledTools.h"
#include "support/ModalAnswerer.h"
#include "win/Window.h"

namespace {

constexpr int kSeconds = 20;
constexpr int kFramesPerSecond = 30;  // the pattern's own rate
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A tmpfs of the test's own, large enough for the uncompressed recording.
class Tmpfs {
public:
    Tmpfs() {
        if (!dir_.isValid()) {
            problem_ = "no temporary directory";
            return;
        }
        if (::mount("tmpfs", Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=5g") != 0) {
            problem_ = std::string("cannot mount a tmpfs (needs root with CAP_SYS_ADMIN): ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(Path().c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    std::string Path() const { return dir_.path().toStdString(); }
    const std::string& Problem() const { return problem_; }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    std::string problem_;
};

TEST(TmpfsRecording, TwentySecondsOf1080pKeepEveryFrame) {
    if (QStandardPaths::findExecutable("ffprobe").isEmpty()) GTEST_SKIP() << "ffprobe reads the recording back";
    Tmpfs tmpfs;
    if (!tmpfs.Problem().empty()) GTEST_SKIP() << tmpfs.Problem();
    struct statfs fs {};
    ASSERT_EQ(::statfs(tmpfs.Path().c_str(), &fs), 0);
    ASSERT_EQ(fs.f_type, static_cast<decltype(fs.f_type)>(TMPFS_MAGIC));

    DriversSetting drivers;
    DriversSetting::Set("pattern");
    auto [form, camera] = CameraOnBareForm(320, 240);
    camera->CameraDisplay();
    auto* window = dynamic_cast<capture::CaptureWindow*>(win::FromHandle(camera->CaptureWindow()));
    ASSERT_NE(window, nullptr);
    auto* pattern = dynamic_cast<capture::PatternDriver*>(window->Driver());
    ASSERT_NE(pattern, nullptr);
    pattern->SetSize(kWidth, kHeight);
    // Uncompressed, the default: 6 MB a frame, so the file passes 3 GB.
    // Slots no shorter than the pattern's frames, so that each has a new one.
    CAPTUREPARMS parms;
    parms.dwRequestMicroSecPerFrame = (1000000 + kFramesPerSecond - 1) / kFramesPerSecond;
    parms.fLimitEnabled = TRUE;
    parms.wTimeLimit = kSeconds;
    parms.fAbortOnEscape = FALSE;
    ASSERT_EQ(SendMessageA(camera->CaptureWindow(), WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);

    const std::string file = tmpfs.Path() + "/long.avi";
    ModalAnswerer answerer;
    camera->CapAVI(file.c_str());
    camera->CameraClose();

    // The test's own arithmetic: as many slots as the time limit holds, each a frame of its own.
    const long long timeSlots =
        (static_cast<long long>(kSeconds) * 1000000 + parms.dwRequestMicroSecPerFrame - 1) / parms.dwRequestMicroSecPerFrame;
    EXPECT_EQ(static_cast<long long>(window->FramesCaptured()), timeSlots);
    EXPECT_EQ(window->FramesDropped(), 0u) << "frames lost because the writer fell behind";
    EXPECT_EQ(window->FramesRepeated(), 0u);
    ASSERT_TRUE(ToolInstalled("ffprobe", "ffmpeg"));
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height,nb_read_packets", "-of", "csv=p=0", QString::fromStdString(file)});
    ASSERT_TRUE(probe.waitForFinished(120000));
    EXPECT_EQ(probe.readAllStandardOutput().trimmed().toStdString(),
              QStringLiteral("%1,%2,%3").arg(kWidth).arg(kHeight).arg(timeSlots).toStdString());
}

}  // namespace
