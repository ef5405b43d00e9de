// Long runs that must leave nothing behind: kept out of the normal test run,
// started by scripts/soak.sh. Each prints its figures and records them as test
// properties.
//   SOAK_CYCLES          connect and disconnect cycles (1000)
//   SOAK_MINUTES         minutes of the main form with both timers (10)
//   SOAK_RECORD_MINUTES  minutes of the 640 x 480 Motion JPEG recording (30)
//   SOAK_RECORD_FPS      its frames a second (30, the pattern's own rate)

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EzCapCamera.h"
#include "Unit1.h"
#include "capture/CaptureWindow.h"
#include "capture/Vfw.h"
#include "capture/drivers/PatternDriver.h"
#include "support/DriversSetting.h"
#include "support/ModalAnswerer.h"
#include "support/ScratchDirectory.h"
#include "vcl/Forms.h"
#include "win/Window.h"

namespace {

long Setting(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const long value = std::atol(text);
    return value > 0 ? value : fallback;
}

// What the process holds: handles, descriptors, resident memory.
struct Holdings {
    std::size_t windows = 0;
    long descriptors = 0;
    long residentKb = 0;
};

long OpenDescriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count - 1;  // the iterator's own
}

long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

Holdings Now() { return {win::LiveWindowCount(), OpenDescriptors(), ResidentKb()}; }

void RunEvents(int ms) {
    QDeadlineTimer deadline(ms);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (!deadline.hasExpired());
}

void Report(const std::string& key, long long value) {
    std::printf("soak: %s = %lld\n", key.c_str(), value);
    std::fflush(stdout);
    testing::Test::RecordProperty(key, std::to_string(value));
}

class SoakTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    void TearDown() override {}
    DriversSetting drivers_{"pattern"};
    ScratchDirectory dir_;
};

TEST_F(SoakTest, ConnectAndDisconnectCyclesLeaveNothingBehind) {
    const long cycles = Setting("SOAK_CYCLES", 1000);
    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    auto* camera = new TEzCapCamera(&form);
    camera->SetParent(&form);
    camera->SetBounds(0, 0, 320, 240);
    form.Widget()->show();
    ModalAnswerer answerer;
    auto cycle = [&] {
        camera->CameraDisplay();
        RunEvents(5);  // a frame or so on the screen
        camera->CameraClose();
        RunEvents(1);
    };
    // Qt's caches, the pattern's frame buffers and the allocator settle first.
    for (int i = 0; i < 50; ++i) cycle();
    const Holdings start = Now();
    long peakKb = start.residentKb;
    for (long i = 0; i < cycles; ++i) {
        cycle();
        if (i % 50 == 0) peakKb = std::max(peakKb, ResidentKb());
    }
    const Holdings end = Now();
    Report("cycles", cycles);
    Report("windows_start", static_cast<long long>(start.windows));
    Report("windows_end", static_cast<long long>(end.windows));
    Report("descriptors_start", start.descriptors);
    Report("descriptors_end", end.descriptors);
    Report("resident_kb_start", start.residentKb);
    Report("resident_kb_peak", peakKb);
    Report("resident_kb_end", end.residentKb);
    EXPECT_TRUE(answerer.Windows().empty());
    EXPECT_EQ(end.windows, start.windows);
    EXPECT_EQ(end.descriptors, start.descriptors);
    // Back to where it started, give or take the allocator's rounding.
    EXPECT_LE(end.residentKb - start.residentKb, 1024);
}

TEST_F(SoakTest, MainFormWithBothTimersKeepsItsMemoryFlat) {
    const long minutes = Setting("SOAK_MINUTES", 10);
    ModalAnswerer answerer;
    auto form = std::make_unique<TForm1>(Application);
    form->Widget()->show();
    int snapshots = 0, cuts = 0;
    const TNotifyEvent snapshot = form->Timer1->OnTimer;
    const TNotifyEvent cut = form->Timer2->OnTimer;
    form->Timer1->OnTimer = [&, snapshot](TObject* sender) {
        ++snapshots;
        snapshot(sender);
    };
    form->Timer2->OnTimer = [&, cut](TObject* sender) {
        ++cuts;
        cut(sender);
    };
    form->Button1->Click();  // open: both timers run at the layout's intervals

    // A sample every ten seconds; the first minute is the warm-up.
    std::vector<long> samples;
    QElapsedTimer clock;
    clock.start();
    Holdings warm{};
    while (clock.elapsed() < minutes * 60000) {
        RunEvents(10000);
        samples.push_back(ResidentKb());
        if (samples.size() == 6) warm = Now();
    }
    if (samples.size() < 6) warm = Now();
    const Holdings end = Now();
    form->Button2->Click();
    const long lastMinute = *std::max_element(samples.end() - std::min<std::size_t>(6, samples.size()), samples.end());
    Report("minutes", minutes);
    Report("snapshots", snapshots);
    Report("cuts", cuts);
    Report("resident_kb_after_first_minute", warm.residentKb);
    Report("resident_kb_min", *std::min_element(samples.begin(), samples.end()));
    Report("resident_kb_max", *std::max_element(samples.begin(), samples.end()));
    Report("resident_kb_last_minute_max", lastMinute);
    Report("descriptors_after_first_minute", warm.descriptors);
    Report("descriptors_end", end.descriptors);
    Report("windows_end", static_cast<long long>(end.windows));
    EXPECT_TRUE(answerer.Windows().empty());
    EXPECT_GE(snapshots, minutes * 55);
    EXPECT_GE(cuts, minutes * 25);
    EXPECT_EQ(end.descriptors, warm.descriptors);
    EXPECT_EQ(end.windows, warm.windows);
    // Flat: the last minute no higher than the first, give or take 2 MB.
    EXPECT_LE(lastMinute - warm.residentKb, 2048);
}

TEST_F(SoakTest, LongMotionJpegRecordingDropsNothing) {
    const long minutes = Setting("SOAK_RECORD_MINUTES", 30);
    // Every slot a new frame of the pattern, with a camera's grain so that the
    // frames compress as a real camera's do: half an hour passes the 1 GB where
    // an AVI file needs its OpenDML extension.
    const long framesPerSecond = Setting("SOAK_RECORD_FPS", 30);
    // Slots no shorter than the pattern's frames, rounded up, so that every slot
    // has a new frame: a repeated slot is one the recorder missed.
    const DWORD period = static_cast<DWORD>((1000000 + framesPerSecond - 1) / framesPerSecond);
    if (QStandardPaths::findExecutable("ffprobe").isEmpty() || QStandardPaths::findExecutable("ffmpeg").isEmpty())
        GTEST_SKIP() << "ffprobe and ffmpeg check the file";
    TForm form(nullptr);
    form.SetBounds(0, 0, 700, 520);
    auto* camera = new TEzCapCamera(&form);
    camera->SetParent(&form);
    camera->SetBounds(0, 0, 640, 480);
    form.Widget()->show();
    camera->CameraDisplay();
    auto* window = dynamic_cast<capture::CaptureWindow*>(win::FromHandle(camera->CaptureWindow()));
    ASSERT_NE(window, nullptr);
    auto* pattern = dynamic_cast<capture::PatternDriver*>(window->Driver());
    ASSERT_NE(pattern, nullptr);
    pattern->SetSize(640, 480);
    pattern->SetNoise(Setting("SOAK_RECORD_NOISE", 8));
    {
        // Motion JPEG at the best quality, chosen in the compression dialog.
        ModalAnswerer choose([](QWidget* dialog) {
            dialog->findChild<QComboBox*>(QStringLiteral("codec"))->setCurrentIndex(1);
            dialog->findChild<QSpinBox*>(QStringLiteral("quality"))->setValue(100);
            dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
        });
        camera->VideoCompressDlg();
    }
    ASSERT_EQ(window->Compression().codec, capture::CompressionSettings::Codec::MotionJpeg);
    CAPTUREPARMS parms;
    parms.dwRequestMicroSecPerFrame = period;
    parms.fLimitEnabled = TRUE;
    parms.wTimeLimit = static_cast<UINT>(minutes * 60);
    parms.fAbortOnEscape = FALSE;
    ASSERT_EQ(SendMessageA(camera->CaptureWindow(), WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);

    const QString file = dir_.filePath("long.avi");
    ModalAnswerer answerer;
    QElapsedTimer clock;
    clock.start();
    camera->CapAVI(file.toStdString().c_str());
    const qint64 seconds = clock.elapsed() / 1000;
    const qint64 size = QFileInfo(file).size();
    Report("record_minutes", minutes);
    Report("record_microseconds_per_frame", period);
    Report("record_seconds", seconds);
    Report("frames_captured", window->FramesCaptured());
    Report("frames_dropped", window->FramesDropped());
    Report("frames_repeated", window->FramesRepeated());
    Report("file_bytes", size);
    EXPECT_TRUE(answerer.Windows().empty());
    const long long timeSlots = (static_cast<long long>(minutes) * 60 * 1000000 + period - 1) / period;
    EXPECT_EQ(static_cast<long long>(window->FramesCaptured()), timeSlots);
    EXPECT_EQ(window->FramesDropped(), 0u);
    EXPECT_EQ(window->FramesRepeated(), 0u);
    if (minutes >= 30) {
        EXPECT_GT(size, 1LL << 30);
    }
    camera->CameraClose();

    // The file as players read it: the stream, its packets, and every frame decoded without error.
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,width,height,nb_read_packets", "-of", "csv=p=0", file});
    ASSERT_TRUE(probe.waitForFinished(600000));
    const QString probed = QString::fromLatin1(probe.readAllStandardOutput().trimmed());
    std::printf("soak: ffprobe = %s\n", probed.toStdString().c_str());
    EXPECT_EQ(probed, QStringLiteral("mjpeg,640,480,%1").arg(window->FramesCaptured()));
    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-xerror", "-i", file, "-f", "null", "-"});
    ASSERT_TRUE(decode.waitForFinished(3600000));
    EXPECT_EQ(decode.exitCode(), 0) << decode.readAllStandardError().toStdString();
    EXPECT_TRUE(decode.readAllStandardError().trimmed().isEmpty());
}

}  // namespace
