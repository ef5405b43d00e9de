// Snapshot files: saving a frame as a bitmap and loading one back (BitmapLoad
// in TickBench.cpp), each against the one system call it comes down to.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "BenchSupport.h"

namespace {

void FrameSave(benchmark::State& state, int width, int height) {
    const std::string path = bench::MakeDir("save-" + bench::SizeName(width, height)) + "/1.bmp";
    const capture::Frame frame = bench::PatternFrame(width, height);
    for (auto _ : state) {
        if (!bench::WriteBitmapFile(path, frame)) state.SkipWithError("cannot write the snapshot");
    }
}

// The same bytes in one write() to a new file, replacing the last one as the
// snapshot's rename does.
void PlainWrite(benchmark::State& state, int width, int height) {
    const std::string path = bench::MakeDir("write-" + bench::SizeName(width, height)) + "/1.bmp";
    const std::vector<std::uint8_t> bytes = bench::EncodeBitmap(bench::PatternFrame(width, height));
    for (auto _ : state) {
        ::unlink(path.c_str());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("cannot write");
        if (fd >= 0) ::close(fd);
    }
}

// Not a goal's yardstick but its explanation: the same write to a new file that
// is then renamed over the last one, the step that keeps a reader from ever
// seeing half a snapshot. On ext4 a rename over an existing file also makes
// the kernel allocate the new file's blocks at once (auto_da_alloc).
void PlainWriteRename(benchmark::State& state, int width, int height) {
    const std::string dir = bench::MakeDir("rename-" + bench::SizeName(width, height));
    const std::string path = dir + "/1.bmp";
    const std::string part = dir + "/1.bmp.part";
    const std::vector<std::uint8_t> bytes = bench::EncodeBitmap(bench::PatternFrame(width, height));
    for (auto _ : state) {
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("cannot write");
        if (fd >= 0) ::close(fd);
        if (::rename(part.c_str(), path.c_str()) != 0) state.SkipWithError("cannot rename");
    }
}

// The whole file into a new buffer with one read().
void PlainRead(benchmark::State& state, int width, int height) {
    const std::string path = bench::MakeDir("read-" + bench::SizeName(width, height)) + "/2.bmp";
    bench::WriteBitmapFile(path, bench::PatternFrame(width, height));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            state.SkipWithError("cannot open");
            break;
        }
        const auto size = static_cast<std::size_t>(info.st_size);
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
        if (::read(fd, buffer.get(), size) != static_cast<ssize_t>(size)) state.SkipWithError("short read");
        ::close(fd);
        benchmark::DoNotOptimize(buffer.get());
        benchmark::ClobberMemory();
    }
}

const bool registered = [] {
    struct Size {
        int width, height;
    };
    for (const Size s : {Size{320, 240}, Size{640, 480}, Size{1280, 720}, Size{1920, 1080}, Size{3840, 2160}}) {
        const std::string size = bench::SizeName(s.width, s.height);
        bench::Register("FrameSave/" + size, [s](benchmark::State& st) { FrameSave(st, s.width, s.height); });
        bench::Register("PlainWrite/" + size, [s](benchmark::State& st) { PlainWrite(st, s.width, s.height); });
        bench::Register("PlainWriteRename/" + size, [s](benchmark::State& st) { PlainWriteRename(st, s.width, s.height); });
        bench::Register("PlainRead/" + size, [s](benchmark::State& st) { PlainRead(st, s.width, s.height); });
    }
    return true;
}();

}  // namespace
