// The live preview, from a driver frame to the window: the capture view's two
// steps, once per new frame (convert the BGR frame to the window's RGB32) and
// once per paint (black where the picture is not, picture 1:1), painted through the widget's
// backing store as a preview tick does. The conversion alone is paired with a
// copy of the 32-bit frame, and Qt's own conversion shown beside it.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "capture/PreviewPicture.h"
#include "capture/drivers/PatternDriver.h"

namespace {

class PreviewSurface final : public QWidget {
public:
    QImage picture;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        for (const QRect& area : QRegion(event->rect()).subtracted(QRect(QPoint(0, 0), picture.size()))) painter.fillRect(area, Qt::black);
        if (!picture.isNull()) painter.drawImage(0, 0, picture);
    }
};

// The main form's capture window, inside its group box.
constexpr int kPanelWidth = 357;
constexpr int kPanelHeight = 297;

// Frames of width x height into a view of viewWidth x viewHeight, which shows
// their top-left part: the program converts only that part.
void Preview(benchmark::State& state, int width, int height, int viewWidth, int viewHeight) {
    // Distinct frames, as a moving picture brings.
    capture::PatternDriver driver;
    driver.SetSize(width, height);
    std::vector<capture::Frame> frames(8);
    for (std::size_t n = 0; n < frames.size(); ++n) driver.Render(n * 5, frames[n]);

    PreviewSurface view;
    view.setAttribute(Qt::WA_OpaquePaintEvent);
    view.resize(viewWidth, viewHeight);
    view.show();
    QApplication::processEvents();
    std::size_t i = 0;
    for (auto _ : state) {
        capture::ConvertToPreview(frames[i], view.picture, view.size());
        view.repaint();
        if (++i == frames.size()) i = 0;
    }
}

std::function<bench::Work()> Conversion(int width, int height) {
    return [=] {
        auto frame = std::make_shared<capture::Frame>(bench::PatternFrame(width, height));
        auto picture = std::make_shared<QImage>();
        capture::ConvertToPreview(*frame, *picture);
        return bench::Work([frame, picture] {
            capture::ConvertToPreview(*frame, *picture);
            benchmark::DoNotOptimize(picture->constBits());
        });
    };
}

std::function<bench::Work()> Memcpy32(int width, int height) {
    return [=] {
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
        auto from = std::make_shared<std::vector<std::uint8_t>>(bytes, 1);
        auto to = std::make_shared<std::vector<std::uint8_t>>(bytes, 0);
        return bench::Work([from, to] {
            std::memcpy(to->data(), from->data(), to->size());
            benchmark::ClobberMemory();
        });
    };
}

// What the view did before it had a conversion of its own.
void QtConversion(benchmark::State& state, int width, int height) {
    const capture::Frame frame = bench::PatternFrame(width, height);
    for (auto _ : state) {
        const QImage wrapped(frame.bgr.data(), frame.width, frame.height, frame.Stride(), QImage::Format_BGR888);
        benchmark::DoNotOptimize(wrapped.convertToFormat(QImage::Format_RGB32).constBits());
    }
}

const bool registered = [] {
    struct Size {
        int width, height;
    };
    for (const Size s : {Size{640, 480}, Size{1920, 1080}, Size{3840, 2160}}) {
        const std::string size = bench::SizeName(s.width, s.height);
        bench::Register("PreviewFrame/" + size, [s](benchmark::State& st) { Preview(st, s.width, s.height, s.width, s.height); });
        bench::Register("PreviewInPanel/" + size, [s](benchmark::State& st) { Preview(st, s.width, s.height, kPanelWidth, kPanelHeight); });
        if (s.width < 1920) continue;
        bench::Register("QtBgrToRgb32/" + size, [s](benchmark::State& st) { QtConversion(st, s.width, s.height); });
        bench::RegisterPair("Pair/PreviewConversionVsMemcpy32/" + size, Conversion(s.width, s.height), Memcpy32(s.width, s.height));
    }
    return true;
}();

}  // namespace
