// A JPEG of the camera panel (CapJpgPic: grab the panel, make a 24-bit bitmap,
// encode, write) and its steps; the encoder alone on the same pixels is in
// JpegEncodeBench.cpp.

#include <benchmark/benchmark.h>

#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "BenchSupport.h"
#include "EzCapCamera.h"
#include "JpegEncodeBench.h"
#include "vcl/Forms.h"
#include "vcl/Jpeg.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A form with the camera panel at the given size, showing the pattern through
// the still-image driver.
class PanelShowingPicture {
public:
    PanelShowingPicture(int width, int height) : dir_(bench::MakeDir("jpeg")) {
        const std::string picture = dir_ + "/panel.bmp";
        bench::WriteBitmapFile(picture, bench::PatternFrame(width, height));
        setenv("CAPTURE_DRIVERS", ("image:" + picture).c_str(), 1);
        form_.SetBounds(0, 0, width + 40, height + 40);
        camera_ = new TEzCapCamera(&form_);  // owned by the form
        camera_->SetParent(&form_);
        camera_->SetBounds(0, 0, width, height);
        form_.Widget()->show();
        camera_->CameraDisplay();
        const TRect client = camera_->ClientRect();
        if (client.Width() != width || client.Height() != height) problem_ = "the panel is not of the picture's size";
        // The panel must show the picture itself, not an empty capture window.
        const QImage shown = camera_->Widget()->grab().toImage();
        const capture::Frame frame = bench::PatternFrame(width, height);
        for (const QPoint p : {QPoint(5, 5), QPoint(width / 2 + 3, 40), QPoint(width - 5, height / 2), QPoint(width / 3, height * 3 / 4)}) {
            const std::uint8_t* bgr = frame.Row(p.y()) + 3 * p.x();
            if (shown.pixelColor(p) != QColor(bgr[2], bgr[1], bgr[0])) problem_ = "the panel does not show the picture";
        }
    }
    ~PanelShowingPicture() {
        camera_->CameraClose();
        unsetenv("CAPTURE_DRIVERS");
    }
    TEzCapCamera* Camera() const { return camera_; }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    // Empty when the panel shows the picture at its size.
    const char* Problem() const { return problem_; }

private:
    std::string dir_;
    const char* problem_ = "";
    TForm form_{nullptr};
    TEzCapCamera* camera_ = nullptr;
};

void CapJpgPic(benchmark::State& state, int width, int height) {
    const PanelShowingPicture panel(width, height);
    if (*panel.Problem()) state.SkipWithError(panel.Problem());
    const std::string path = panel.Path("panel.jpg");
    for (auto _ : state) panel.Camera()->CapJpgPic(path.c_str());
}

// The first side of the goal's pair; a panel that does not show the picture
// would give a figure of something else, so the run stops.
std::function<bench::Work()> CapJpgPicWork(int width, int height) {
    return [=] {
        auto panel = std::make_shared<PanelShowingPicture>(width, height);
        if (*panel->Problem()) {
            std::fprintf(stderr, "CapJpgPic pair: %s\n", panel->Problem());
            std::abort();
        }
        return bench::Work([panel, path = panel->Path("panel.jpg")] { panel->Camera()->CapJpgPic(path.c_str()); });
    };
}

// Not goals' yardsticks but the steps of CapJpgPic: reading the panel's pixels
// (a render of the panel and the capture window in it) ...
void PanelGrab(benchmark::State& state) {
    const PanelShowingPicture panel(kWidth, kHeight);
    if (*panel.Problem()) state.SkipWithError(panel.Problem());
    for (auto _ : state) {
        const QImage pixels = panel.Camera()->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        benchmark::DoNotOptimize(pixels.constBits());
    }
}

// ... and the class library's JPEG of a ready 24-bit bitmap, written as every
// file of the program is: whole, beside the target, renamed over it.
void JpegSave(benchmark::State& state) {
    const std::string dir = bench::MakeDir("jpeg-save");
    bench::WriteBitmapFile(dir + "/panel.bmp", bench::PatternFrame(kWidth, kHeight));
    TBitmap bitmap;
    bitmap.LoadFromFile((dir + "/panel.bmp").c_str());
    const std::string path = dir + "/panel.jpg";
    for (auto _ : state) {
        TJPEGImage jpeg;
        jpeg.Assign(bitmap);
        jpeg.SaveToFile(path.c_str());
    }
}

const bool registered = [] {
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        const std::string size = bench::SizeName(width, height);
        bench::Register("CapJpgPic/" + size, [width = width, height = height](benchmark::State& st) { CapJpgPic(st, width, height); });
        bench::RegisterPair("Pair/CapJpgPicVsEncode/" + size, CapJpgPicWork(width, height), bench::JpegEncodeWork(width, height));
    }
    bench::Register("PanelGrab/640x480", PanelGrab);
    bench::Register("JpegSave/640x480", JpegSave);
    return true;
}();

}  // namespace
