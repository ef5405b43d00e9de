// The live preview, from a driver frame to the window: the capture view's two
// steps, once per new frame (wrap the BGR frame and convert it to RGB32) and
// once per paint (black background, picture 1:1), painted through the widget's
// backing store as a preview tick does.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <vector>

#include "BenchSupport.h"
#include "capture/drivers/PatternDriver.h"

namespace {

class PreviewSurface final : public QWidget {
public:
    QImage picture;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!picture.isNull()) painter.drawImage(0, 0, picture);
    }
};

void Preview(benchmark::State& state, int width, int height) {
    // Distinct frames, as a moving picture brings.
    capture::PatternDriver driver;
    driver.SetSize(width, height);
    std::vector<capture::Frame> frames(8);
    for (std::size_t n = 0; n < frames.size(); ++n) driver.Render(n * 5, frames[n]);

    PreviewSurface view;
    view.setAttribute(Qt::WA_OpaquePaintEvent);
    view.resize(width, height);
    view.show();
    QApplication::processEvents();
    std::size_t i = 0;
    for (auto _ : state) {
        const capture::Frame& frame = frames[i];
        const QImage wrapped(frame.bgr.data(), frame.width, frame.height, frame.Stride(), QImage::Format_BGR888);
        view.picture = wrapped.convertToFormat(QImage::Format_RGB32);
        view.repaint();
        if (++i == frames.size()) i = 0;
    }
}

const bool registered = [] {
    bench::Register("PreviewFrame/640x480", [](benchmark::State& st) { Preview(st, 640, 480); });
    return true;
}();

}  // namespace
