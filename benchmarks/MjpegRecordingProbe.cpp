// Recording a 1920 x 1080 Motion JPEG webcam at 30 frames a second (camera-like
// frames, quality 85, 4:2:2) through the V4L2 driver, with a preview that
// pumps and shows a 357 x 297 panel's region every 33 ms, as the capture
// window does. Three phases in one run, each with a camera and driver of its
// own: the preview alone, the preview while recording the camera's frames as
// it sent them, and the preview while recording them decoded and compressed
// again (Motion JPEG at the default quality). Prints one JSON object: each
// phase's share of a core (every thread of the process) over the given
// seconds after its warm-up, the recordings' own shares (less the preview's),
// and their ratio.
//
//     mjpeg_recording_probe [--seconds=10] [--warm-up=2] [--quality=85]

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "CameraFrames.h"
#include "PacedMjpegCamera.h"
#include "capture/CaptureSettings.h"
#include "capture/Clock.h"
#include "capture/drivers/v4l2/V4l2Driver.h"
#include "capture/recording/Recording.h"
#include "entry/LargeBuffers.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFramesPerSecond = 30;
constexpr int kFrames = 4;
constexpr int kPanelWidth = 357;
constexpr int kPanelHeight = 297;
constexpr int kPreviewMs = 33;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Phase {
    double share = 0;            // percent of a core
    double framesPerSecond = 0;  // that the driver took
    std::int64_t written = 0;    // time slots recorded
};

enum class Mode { Preview, AsSent, Encoded };

Phase Run(Mode mode, const std::vector<std::vector<std::uint8_t>>& frames, int warmUp, int seconds, const std::string& dir) {
    auto owned = std::make_unique<bench::PacedMjpegCamera>(kWidth, kHeight, frames, kFramesPerSecond);
    bench::PacedMjpegCamera* camera = owned.get();
    capture::V4l2Driver driver("/dev/video-probe", std::move(owned), capture::FrameClock());
    Phase phase;
    if (!driver.Open()) return phase;
    QTimer preview;
    preview.setInterval(kPreviewMs);
    QObject::connect(&preview, &QTimer::timeout, [&] {
        if (driver.Pump()) driver.NewestFrameRegion(kPanelWidth, kPanelHeight);
    });
    preview.start();

    double cpuStart = 0, cpuEnd = 0;
    std::uint64_t takenStart = 0, takenEnd = 0;
    std::chrono::steady_clock::time_point wallStart, wallEnd;
    std::unique_ptr<capture::Recording> recording;
    QEventLoop loop;
    QObject context;
    QTimer::singleShot(warmUp * 1000, &context, [&] {
        cpuStart = ProcessCpuSeconds();
        takenStart = camera->Taken();
        wallStart = std::chrono::steady_clock::now();
    });
    QTimer::singleShot((warmUp + seconds) * 1000, &context, [&] {
        cpuEnd = ProcessCpuSeconds();
        takenEnd = camera->Taken();
        wallEnd = std::chrono::steady_clock::now();
        if (recording) capture::Recording::StopAll();
        else loop.quit();
    });
    if (mode == Mode::Preview) {
        loop.exec();
    } else {
        capture::RecordingSettings settings;
        settings.microSecondsPerFrame = 1'000'000 / kFramesPerSecond;
        capture::CompressionSettings compression;
        compression.codec =
            mode == Mode::AsSent ? capture::CompressionSettings::Codec::MotionJpegAsSent : capture::CompressionSettings::Codec::MotionJpeg;
        recording = std::make_unique<capture::Recording>(driver, settings, compression, capture::FrameClock());
        const std::string file = dir + (mode == Mode::AsSent ? "/sent.avi" : "/encoded.avi");
        phase.written = recording->Record(file).counts.written;
        QFile::remove(QString::fromStdString(file));
    }
    const double wall = std::chrono::duration<double>(wallEnd - wallStart).count();
    if (wall > 0) {
        phase.share = 100.0 * (cpuEnd - cpuStart) / wall;
        phase.framesPerSecond = static_cast<double>(takenEnd - takenStart) / wall;
    }
    return phase;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10, warmUp = 2, quality = 85;
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--seconds=%d", &seconds) == 1 || std::sscanf(argv[i], "--warm-up=%d", &warmUp) == 1 ||
            std::sscanf(argv[i], "--quality=%d", &quality) == 1)
            continue;
        std::fprintf(stderr, "usage: mjpeg_recording_probe [--seconds=10] [--warm-up=2] [--quality=85]\n");
        return 2;
    }
    KeepLargeBuffersInTheHeap();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t bytes = 0;
    for (int seed = 1; seed <= kFrames; ++seed) {
        frames.push_back(bench::CameraLikeJpeg(kWidth, kHeight, quality, static_cast<std::uint64_t>(seed)));
        bytes += frames.back().size();
    }
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/orvane-recording-probe-XXXXXX"));
    if (!scratch.isValid()) return 1;
    const std::string dir = scratch.path().toStdString();
    const Phase preview = Run(Mode::Preview, frames, warmUp, seconds, dir);
    const Phase sent = Run(Mode::AsSent, frames, warmUp, seconds, dir);
    const Phase encoded = Run(Mode::Encoded, frames, warmUp, seconds, dir);
    if (preview.framesPerSecond <= 0 || sent.written <= 0 || encoded.written <= 0) {
        std::fprintf(stderr, "mjpeg_recording_probe: a phase took or recorded no frame\n");
        return 1;
    }
    const double sentOwn = sent.share - preview.share;
    const double encodedOwn = encoded.share - preview.share;
    std::printf(
        "{\"size\": \"%dx%d\", \"quality\": %d, \"mean_frame_kb\": %.0f, \"seconds\": %d, "
        "\"preview_percent\": %.2f, \"preview_and_as_sent_percent\": %.2f, \"preview_and_encoded_percent\": %.2f, "
        "\"as_sent_own_percent\": %.2f, \"encoded_own_percent\": %.2f, \"as_sent_to_encoded\": %.3f, "
        "\"frames_per_second\": [%.1f, %.1f, %.1f], \"slots_written\": [%lld, %lld]}\n",
        kWidth, kHeight, quality, static_cast<double>(bytes) / kFrames / 1000.0, seconds, preview.share, sent.share, encoded.share, sentOwn,
        encodedOwn, encodedOwn > 0 ? sentOwn / encodedOwn : 0.0, preview.framesPerSecond, sent.framesPerSecond, encoded.framesPerSecond,
        static_cast<long long>(sent.written), static_cast<long long>(encoded.written));
    return 0;
}
