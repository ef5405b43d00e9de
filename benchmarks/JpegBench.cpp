// A JPEG of the camera panel (CapJpgPic: grab the panel, make a 24-bit bitmap,
// encode, write) and its steps; the encoder alone on the same pixels is in
// JpegEncodeBench.cpp.

#include <benchmark/benchmark.h>

#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdlib>

#include "BenchSupport.h"
#include "EzCapCamera.h"
#include "capture/BitmapFile.h"
#include "vcl/Forms.h"
#include "vcl/Jpeg.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A form with the camera panel at 640 x 480, showing the pattern through the
// still-image driver.
class PanelShowingPicture {
public:
    explicit PanelShowingPicture(benchmark::State& state) : dir_(bench::MakeDir("jpeg")) {
        const std::string picture = dir_ + "/panel.bmp";
        capture::WriteBitmapFile(picture, bench::PatternFrame(kWidth, kHeight));
        setenv("CAPTURE_DRIVERS", ("image:" + picture).c_str(), 1);
        form_.SetBounds(0, 0, kWidth + 40, kHeight + 40);
        camera_ = new TEzCapCamera(&form_);  // owned by the form
        camera_->SetParent(&form_);
        camera_->SetBounds(0, 0, kWidth, kHeight);
        form_.Widget()->show();
        camera_->CameraDisplay();
        const TRect client = camera_->ClientRect();
        if (client.Width() != kWidth || client.Height() != kHeight) state.SkipWithError("the panel is not 640 x 480");
        // The panel must show the picture itself, not an empty capture window.
        const QImage shown = camera_->Widget()->grab().toImage();
        const capture::Frame frame = bench::PatternFrame(kWidth, kHeight);
        for (const QPoint p : {QPoint(5, 5), QPoint(kWidth / 2 + 3, 40), QPoint(kWidth - 5, kHeight / 2), QPoint(kWidth / 3, kHeight * 3 / 4)}) {
            const std::uint8_t* bgr = frame.Row(p.y()) + 3 * p.x();
            if (shown.pixelColor(p) != QColor(bgr[2], bgr[1], bgr[0])) state.SkipWithError("the panel does not show the picture");
        }
    }
    ~PanelShowingPicture() {
        camera_->CameraClose();
        unsetenv("CAPTURE_DRIVERS");
    }
    TEzCapCamera* Camera() const { return camera_; }
    std::string Path(const char* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    TForm form_{nullptr};
    TEzCapCamera* camera_ = nullptr;
};

void CapJpgPic(benchmark::State& state) {
    const PanelShowingPicture panel(state);
    const std::string path = panel.Path("panel.jpg");
    for (auto _ : state) panel.Camera()->CapJpgPic(path.c_str());
}

// Not goals' yardsticks but the steps of CapJpgPic: reading the panel's pixels
// (a render of the panel and the capture window in it) ...
void PanelGrab(benchmark::State& state) {
    const PanelShowingPicture panel(state);
    for (auto _ : state) {
        const QImage pixels = panel.Camera()->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        benchmark::DoNotOptimize(pixels.constBits());
    }
}

// ... and the class library's JPEG of a ready 24-bit bitmap, written as every
// file of the program is: whole, beside the target, renamed over it.
void JpegSave(benchmark::State& state) {
    const std::string dir = bench::MakeDir("jpeg-save");
    capture::WriteBitmapFile(dir + "/panel.bmp", bench::PatternFrame(kWidth, kHeight));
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
    bench::Register("CapJpgPic/640x480", CapJpgPic);
    bench::Register("PanelGrab/640x480", PanelGrab);
    bench::Register("JpegSave/640x480", JpegSave);
    return true;
}();

}  // namespace
