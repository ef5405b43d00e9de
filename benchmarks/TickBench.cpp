// The whole threshold tick as the main form runs it, against the two steps
// that cannot be avoided: loading the snapshot and cutting it (the cut alone
// is Cut/hot/<size> in ThresholdBench.cpp).

#include <benchmark/benchmark.h>

#include <QDir>
#include <memory>
#include <utility>

#include "BenchSupport.h"
#include "Unit1.h"
#include "capture/BitmapFile.h"
#include "vcl/Graphics.h"

namespace {

// A directory holding the snapshot "2.bmp" of the pattern at this size.
std::string SnapshotDir(int width, int height) {
    const std::string dir = bench::MakeDir("tick-" + bench::SizeName(width, height));
    capture::WriteBitmapFile(dir + "/2.bmp", bench::PatternFrame(width, height));
    return dir;
}

void WholeTick(benchmark::State& state, int width, int height) {
    const std::string dir = SnapshotDir(width, height);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir));  // the form reads "2.bmp" from where it runs
    {
        auto form = std::make_unique<TForm1>(Application);
        for (auto _ : state) form->Timer2Timer(nullptr);
        if (form->Image2->Picture()->Bitmap()->Width() != width) state.SkipWithError("the tick did not cut the snapshot");
    }
    QDir::setCurrent(previous);
}

void BitmapLoad(benchmark::State& state, int width, int height) {
    const std::string path = SnapshotDir(width, height) + "/2.bmp";
    TBitmap bitmap;
    for (auto _ : state) {
        bitmap.LoadFromFile(path.c_str());
        benchmark::DoNotOptimize(std::as_const(bitmap).ScanLine(0));
    }
}

const bool registered = [] {
    struct Size {
        int width, height;
    };
    for (const Size s : {Size{320, 240}, Size{640, 480}, Size{1280, 720}, Size{1920, 1080}, Size{3840, 2160}}) {
        const std::string size = bench::SizeName(s.width, s.height);
        bench::Register("WholeTick/" + size, [s](benchmark::State& st) { WholeTick(st, s.width, s.height); });
        bench::Register("BitmapLoad/" + size, [s](benchmark::State& st) { BitmapLoad(st, s.width, s.height); });
    }
    return true;
}();

}  // namespace
