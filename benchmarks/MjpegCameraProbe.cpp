// The running program on a Motion JPEG webcam: the real main form, its camera
// a V4L2 device that sends camera-like 1920 x 1080 Motion JPEG frames at 30 a
// second (quality 80, 4:2:2, about 390 KB each), opened by "開啟" and left to
// run its own timers: the preview at its rate, a snapshot every second, the
// threshold tick every two. Prints the process's share of a core over the
// given seconds after the warm-up, its resident memory at the end, and the
// frames the driver took, as one JSON object. Qt's offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
//
//     mjpeg_camera_probe [--seconds=60] [--warm-up=5] [--quality=80] [--still]
//
// --still opens the form on the first frame, decoded, as a still picture
// instead: what the form's own work (the snapshot, the tick) costs at that
// size, without a camera's stream.

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CameraFrames.h"
#include "PacedMjpegCamera.h"
#include "Unit1.h"
#include "capture/DriverTable.h"
#include "entry/LargeBuffers.h"
#include "vcl/Forms.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFramesPerSecond = 30;
// As many frames as the driver asks buffers for, each a picture of its own.
constexpr int kFrames = 4;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ResidentMib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60, warmUpSeconds = 5, quality = 80;
    bool still = false;
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--seconds=%d", &seconds) == 1 || std::sscanf(argv[i], "--warm-up=%d", &warmUpSeconds) == 1 ||
            std::sscanf(argv[i], "--quality=%d", &quality) == 1)
            continue;
        if (std::strcmp(argv[i], "--still") == 0) {
            still = true;
            continue;
        }
        std::fprintf(stderr, "usage: mjpeg_camera_probe [--seconds=60] [--warm-up=5] [--quality=80] [--still]\n");
        return 2;
    }
    KeepLargeBuffersInTheHeap();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qtApplication(argc, argv);

    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t bytes = 0;
    for (int seed = 1; seed <= kFrames; ++seed) {
        frames.push_back(bench::CameraLikeJpeg(kWidth, kHeight, quality, static_cast<std::uint64_t>(seed)));
        bytes += frames.back().size();
    }
    bench::PacedMjpegCamera* camera = nullptr;
    capture::UseV4l2Devices([&](const std::string&) {
        auto made = std::make_unique<bench::PacedMjpegCamera>(kWidth, kHeight, frames, kFramesPerSecond);
        camera = made.get();
        return made;
    });
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/orvane-mjpeg-probe-XXXXXX"));
    if (still) {
        const std::string picture = scratch.path().toStdString() + "/still.bmp";
        if (!bench::WriteBitmapFile(picture, bench::CameraLikeDecoded(kWidth, kHeight, quality))) return 1;
        setenv("CAPTURE_DRIVERS", ("image:" + picture).c_str(), 1);
    } else {
        setenv("CAPTURE_DRIVERS", "v4l2:/dev/video-probe", 1);
    }
    QDir::setCurrent(scratch.path());  // the form writes and reads its snapshots here

    Application = new TApplication(nullptr);
    Application->Initialize();
    Application->CreateForm(Form1);
    double cpuStart = 0, cpuEnd = 0, rss = 0;
    std::uint64_t takenStart = 0, takenEnd = 0;
    std::chrono::steady_clock::time_point wallStart, wallEnd;
    QTimer::singleShot(0, [] { Form1->Button1Click(nullptr); });
    QTimer::singleShot(warmUpSeconds * 1000, [&] {
        cpuStart = ProcessCpuSeconds();
        wallStart = std::chrono::steady_clock::now();
        takenStart = camera ? camera->Taken() : 0;
    });
    QTimer::singleShot((warmUpSeconds + seconds) * 1000, [&] {
        cpuEnd = ProcessCpuSeconds();
        wallEnd = std::chrono::steady_clock::now();
        takenEnd = camera ? camera->Taken() : 0;
        rss = ResidentMib();
        Application->Terminate();
    });
    Application->Run();
    Application->Teardown();
    delete Application;
    capture::UseV4l2Devices({});

    const double wall = std::chrono::duration<double>(wallEnd - wallStart).count();
    if (wall <= 0 || (!still && takenEnd == takenStart)) {
        std::fprintf(stderr, "mjpeg_camera_probe: the camera sent no frame\n");
        return 1;
    }
    std::printf(
        "{\"source\": \"%s\", \"size\": \"%dx%d\", \"quality\": %d, \"mean_frame_kb\": %.0f, \"seconds\": %.1f, \"share_percent\": %.2f, "
        "\"frames_per_second\": %.1f, \"rss_mib\": %.1f}\n",
        still ? "still picture" : "Motion JPEG camera", kWidth, kHeight, quality, static_cast<double>(bytes) / kFrames / 1000.0, wall,
        100.0 * (cpuEnd - cpuStart) / wall, static_cast<double>(takenEnd - takenStart) / wall, rss);
    return 0;
}
