// A long 1080p recording on tmpfs (/tmp on many systems), where the room the
// writer keeps ahead once walked every page of the file at every frame: the
// recording runs to its end, every time slot in the file, and every slot that
// repeats the frame before is counted, those for lost frames among them, in
// the program's own line. Whether a loaded machine keeps up is a benchmark's
// question, not this test's.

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
#include "support/LogCapture.h"
#include "support/ModalAnswerer.h"
#include "win/Window.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A few seconds under the sanitizers: memory and threads are what they prove,
// and their slower copies would make the full length hours of work.
constexpr int kSeconds = 3;
#else
constexpr int kSeconds = 20;
#endif
constexpr int kFramesPerSecond = 30;  // the pattern's own rate
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A tmpfs of the test's own, large enough for the uncompressed recording. The
// tests run in a mount namespace of their own (support/LeaveNothing.h), so a
// crash leaves nothing mounted.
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

TEST(TmpfsRecording, Long1080pRecordingFillsEveryTimeSlot) {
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
    LogCapture log;
    camera->CapAVI(file.c_str());
    // Read before CameraClose, which destroys the window.
    const long long written = window->FramesCaptured();
    const long long repeated = window->FramesRepeated();
    const long long lost = window->FramesDropped();
    camera->CameraClose();

    // The test's own arithmetic: as many slots as the time limit holds.
    const long long timeSlots =
        (static_cast<long long>(kSeconds) * 1000000 + parms.dwRequestMicroSecPerFrame - 1) / parms.dwRequestMicroSecPerFrame;
    EXPECT_EQ(written, timeSlots);
    EXPECT_LE(lost, repeated) << "a frame lost is a slot repeated";
    // Every repeat, and every frame lost among them, in the program's own line.
    const QStringList said = log.Matching("capture.recording", {"recorded", "time slots"});
    if (repeated == 0) {
        EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
    } else {
        EXPECT_EQ(said, QStringList{QStringLiteral("capture.recording: recorded %1 time slots; %2 of them repeat the frame before, %3 "
                                                   "of these for frames lost because the machine or the device fell behind")
                                        .arg(written)
                                        .arg(repeated)
                                        .arg(lost)});
    }
    ASSERT_TRUE(ToolInstalled("ffprobe", "ffmpeg"));
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height,nb_read_packets", "-of", "csv=p=0", QString::fromStdString(file)});
    ASSERT_TRUE(probe.waitForFinished(120000));
    EXPECT_EQ(probe.readAllStandardOutput().trimmed().toStdString(),
              QStringLiteral("%1,%2,%3").arg(kWidth).arg(kHeight).arg(timeSlots).toStdString());
}

}  // namespace
