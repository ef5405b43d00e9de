// The whole threshold tick as the main form runs it, against the two steps
// that cannot be avoided: loading the snapshot and cutting it (the cut alone
// is Cut/hot/<size> in ThresholdBench.cpp).

#include <benchmark/benchmark.h>

#include <QDir>
#include <memory>
#include <utility>

#include "BenchSupport.h"
#include "ThresholdCut.h"
#include "Unit1.h"
#include "vcl/Graphics.h"

namespace {

// A directory holding the snapshot "2.bmp" of the pattern at this size.
std::string SnapshotDir(int width, int height) {
    const std::string dir = bench::MakeDir("tick-" + bench::SizeName(width, height));
    bench::WriteBitmapFile(dir + "/2.bmp", bench::PatternFrame(width, height));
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

// The tick's side of the pair: the form, made where the snapshot is, and put
// back in the directory it was made in when the repetition ends.
std::function<bench::Work()> TickWork(int width, int height) {
    return [=] {
        struct Tick {
            QString previous = QDir::currentPath();
            std::unique_ptr<TForm1> form;
            ~Tick() {
                form.reset();
                QDir::setCurrent(previous);
            }
        };
        auto tick = std::make_shared<Tick>();
        QDir::setCurrent(QString::fromStdString(SnapshotDir(width, height)));
        tick->form = std::make_unique<TForm1>(Application);
        return bench::Work([tick] { tick->form->Timer2Timer(nullptr); });
    };
}

// What the tick cannot do without: load the snapshot, cut a frame of its size.
std::function<bench::Work()> LoadAndCutWork(int width, int height) {
    return [=] {
        const std::string path = SnapshotDir(width, height) + "/2.bmp";
        auto bitmap = std::make_shared<TBitmap>();
        auto frame = std::make_shared<capture::Frame>(bench::PatternFrame(width, height));
        return bench::Work([path, bitmap, frame] {
            bitmap->LoadFromFile(path.c_str());
            benchmark::DoNotOptimize(std::as_const(*bitmap).ScanLine(0));
            for (int r = 0; r < frame->height; ++r) CutRow(frame->Row(r), frame->width, bench::kThreshold);
            benchmark::ClobberMemory();
        });
    };
}

const bool registered = [] {
    struct Size {
        int width, height;
    };
    for (const Size s : {Size{320, 240}, Size{640, 480}, Size{1280, 720}, Size{1920, 1080}, Size{3840, 2160}}) {
        const std::string size = bench::SizeName(s.width, s.height);
        bench::Register("WholeTick/" + size, [s](benchmark::State& st) { WholeTick(st, s.width, s.height); });
        bench::Register("BitmapLoad/" + size, [s](benchmark::State& st) { BitmapLoad(st, s.width, s.height); });
        bench::RegisterPair("Pair/WholeTickVsLoadAndCut/" + size, TickWork(s.width, s.height), LoadAndCutWork(s.width, s.height));
    }
    return true;
}();

}  // namespace
