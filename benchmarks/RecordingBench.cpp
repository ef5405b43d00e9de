// Recording: AviWriter (open, a second of frames, close) for both codecs,
// against the muxer alone writing ready-made packets of the same kind into an
// AVI with the same stream set-up, the work of a recording no writer avoids.
// And a long uncompressed 1080p file on tmpfs, whose cost per frame must stay
// flat as the file grows (its first frames against its last).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "capture/drivers/PatternDriver.h"
#include "capture/recording/AviWriter.h"

namespace {

using Codec = capture::AviWriter::Codec;

// Each iteration writes 30 frames, cycling through the 8 distinct ones.
constexpr int kFramesPerFile = 30;  // one second at the pattern's rate
constexpr int kDistinctFrames = 8;

std::vector<capture::Frame> MovingFrames(int width, int height) {
    capture::PatternDriver driver;
    driver.SetSize(width, height);
    std::vector<capture::Frame> frames(kDistinctFrames);
    // Renders 8 frames at pattern steps 0, 5, ..., 35, so consecutive frames differ.
    for (std::size_t n = 0; n < frames.size(); ++n) driver.Render(n * 5, frames[n]);
    return frames;
}

// Each file is new, as a recording's usually is: the last one goes first, out
// of the timing, so that neither truncating it nor freeing its cached pages
// lands on either side.
// The writer takes a descriptor, as the recorder hands it its part file's.
struct OutputFile {
    // fd is -1 if the open fails, and the destructor closes only a descriptor that opened.
    explicit OutputFile(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
    ~OutputFile() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

void FreshFile(benchmark::State& state, const std::string& path) {
    // The unlink sits outside the timed part, so the previous iteration's file is removed before
    // the writer opens a new one.
    state.PauseTiming();
    ::unlink(path.c_str());
    state.ResumeTiming();
}

const char* CodecName(Codec codec) { return codec == Codec::Uncompressed ? "raw" : "mjpeg"; }

void Record(benchmark::State& state, Codec codec, int width, int height) {
    const std::vector<capture::Frame> frames = MovingFrames(width, height);
    const std::string path = bench::MakeDir(std::string("record-") + CodecName(codec)) + "/" + bench::SizeName(width, height) + ".avi";
    // Both codecs get the default compression quality.
    const int quality = capture::CompressionSettings{}.quality;
    for (auto _ : state) {
        FreshFile(state, path);
        capture::AviWriter writer;
        const OutputFile file(path);
        bool ok = writer.Open(file.fd, width, height, capture::FrameRate{30, 1}, codec, quality);
        for (int k = 0; ok && k < kFramesPerFile; ++k) ok = writer.WriteFrame(frames[k % frames.size()]);
        // Close runs before ok is checked, so a failed write still closes the writer before its
        // error is reported.
        if (!writer.Close() || !ok) {
            state.SkipWithError(writer.Error().c_str());
            break;
        }
    }
    // Items are frames, so the reported rate is frames written per second.
    state.SetItemsProcessed(state.iterations() * kFramesPerFile);
    state.counters["frames_per_iteration"] = kFramesPerFile;
}

// Owns the packets and frees each one when destroyed.
struct PacketList {
    std::vector<AVPacket*> packets;
    ~PacketList() {
        for (AVPacket* p : packets) av_packet_free(&p);
    }
};

// What the uncompressed writer stores: bottom-up rows padded to four bytes.
void MakeRawPackets(const std::vector<capture::Frame>& frames, PacketList& out) {
    for (const capture::Frame& frame : frames) {
        // Rows are padded up to a multiple of four bytes: a width of 641 gives 1923 bytes, padded
        // to 1924. Widths of 640 and 1280 need no padding.
        const int rowBytes = (frame.width * 3 + 3) & ~3;
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, rowBytes * frame.height);
        for (int y = 0; y < frame.height; ++y) {
            // Frame row y lands in packet row height - 1 - y, so the packet holds the picture
            // bottom-up.
            std::uint8_t* row = packet->data + static_cast<std::size_t>(frame.height - 1 - y) * rowBytes;
            std::memcpy(row, frame.Row(y), frame.Stride());
            // Zeroes the bytes past the frame's stride. When the stride already equals rowBytes,
            // this clears nothing.
            std::memset(row + frame.Stride(), 0, rowBytes - frame.Stride());
        }
        out.packets.push_back(packet);
    }
}

// Motion JPEG packets exactly as the writer makes them: written once, read back.
bool MakeJpegPackets(const std::vector<capture::Frame>& frames, const std::string& path, PacketList& out) {
    {
        // The enclosing scope closes the writer and the descriptor before the file is read back.
        capture::AviWriter writer;
        const OutputFile file(path);
        if (!writer.Open(file.fd, frames[0].width, frames[0].height, capture::FrameRate{30, 1}, Codec::MotionJpeg,
                         capture::CompressionSettings{}.quality))
            return false;
        for (const capture::Frame& frame : frames) writer.WriteFrame(frame);
        if (!writer.Close()) return false;
    }
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        // Each packet read is cloned into the list, then unreferenced so the same AVPacket can
        // take the next one.
        out.packets.push_back(av_packet_clone(packet));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    // Succeeds only if the file yields one packet per frame written, 8 here.
    return out.packets.size() == frames.size();
}

bool MuxFile(const std::string& path, Codec codec, int width, int height, const PacketList& source) {
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "avi", path.c_str()) < 0) return false;
    AVStream* stream = avformat_new_stream(format, nullptr);
    // A time base of 1/30 makes each pts step one frame at 30 frames a second.
    stream->time_base = AVRational{1, 30};
    stream->avg_frame_rate = stream->r_frame_rate = AVRational{30, 1};
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->width = width;
    parameters->height = height;
    AVDictionary* options = nullptr;
    if (codec == Codec::Uncompressed) {
        parameters->codec_id = AV_CODEC_ID_RAWVIDEO;
        parameters->codec_tag = 0;
        parameters->format = AV_PIX_FMT_BGR24;
        parameters->bits_per_coded_sample = 24;
        // Sets the AVI muxer option that marks raw RGB as stored bottom-up, matching the rows
        // MakeRawPackets wrote.
        av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    } else {
        parameters->codec_id = AV_CODEC_ID_MJPEG;
        parameters->format = AV_PIX_FMT_YUVJ420P;
        parameters->color_range = AVCOL_RANGE_JPEG;
    }
    // Short-circuiting means the header is written only when the file opened.
    bool ok = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(format, &options) >= 0;
    av_dict_free(&options);
    AVPacket* packet = av_packet_alloc();
    for (int k = 0; ok && k < kFramesPerFile; ++k) {
        // Adds a reference to a source packet instead of copying its data. The interleaved write
        // takes that reference and leaves packet blank for the next frame.
        av_packet_ref(packet, source.packets[static_cast<std::size_t>(k) % source.packets.size()]);
        packet->stream_index = stream->index;
        packet->pts = packet->dts = k;
        packet->duration = 1;
        // Every frame is marked as a key frame, since each raw or Motion JPEG frame stands alone.
        packet->flags |= AV_PKT_FLAG_KEY;
        ok = av_interleaved_write_frame(format, packet) >= 0;
    }
    av_packet_free(&packet);
    // The trailer is written only if every frame succeeded, but the I/O context is closed and the
    // format context freed either way.
    if (ok) ok = av_write_trailer(format) >= 0;
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
    return ok;
}

void Mux(benchmark::State& state, Codec codec, int width, int height) {
    const std::vector<capture::Frame> frames = MovingFrames(width, height);
    const std::string dir = bench::MakeDir(std::string("mux-") + CodecName(codec));
    PacketList packets;
    // Packets are made once, before the timed loop, so only the muxing is measured.
    if (codec == Codec::Uncompressed) MakeRawPackets(frames, packets);
    else if (!MakeJpegPackets(frames, dir + "/source.avi", packets)) {
        state.SkipWithError("cannot make the Motion JPEG packets");
        return;
    }
    const std::string path = dir + "/" + bench::SizeName(width, height) + ".avi";
    for (auto _ : state) {
        FreshFile(state, path);
        if (!MuxFile(path, codec, width, height, packets)) {
            state.SkipWithError("cannot mux");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerFile);
    state.counters["frames_per_iteration"] = kFramesPerFile;
}

// Where tmpfs is to be had without privileges.
constexpr const char* kTmpfs = "/dev/shm";
// Each 1920 x 1080 BGR frame is 6,220,800 bytes, so 400 of them make about 2.49 GB.
constexpr int kLongFrames = 400;  // 2.5 GB at 1920 x 1080
constexpr int kEndFrames = 50;    // averaged at each end

void RecordLongOnTmpfs(benchmark::State& state, int width, int height) {
    struct statfs fs {};
    // Skips unless /dev/shm is a tmpfs mount, which is checked by its filesystem magic number.
    if (::statfs(kTmpfs, &fs) != 0 || fs.f_type != static_cast<decltype(fs.f_type)>(TMPFS_MAGIC)) {
        state.SkipWithError("no tmpfs at /dev/shm");
        return;
    }
    const std::vector<capture::Frame> frames = MovingFrames(width, height);
    // The process id keeps concurrent runs from sharing one file.
    const std::string path = std::string(kTmpfs) + "/orvane-bench-" + std::to_string(::getpid()) + ".avi";
    using Clock = std::chrono::steady_clock;
    double firstMs = 0;
    double lastMs = 0;
    for (auto _ : state) {
        FreshFile(state, path);
        capture::AviWriter writer;
        const OutputFile file(path);
        bool ok = writer.Open(file.fd, width, height, capture::FrameRate{30, 1}, Codec::Uncompressed, 0);
        for (int k = 0; ok && k < kLongFrames; ++k) {
            // Each frame's write is timed on its own with the steady clock.
            const Clock::time_point start = Clock::now();
            ok = writer.WriteFrame(frames[static_cast<std::size_t>(k) % frames.size()]);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // The times of the first 50 and last 50 frames are summed across all iterations.
            if (k < kEndFrames) firstMs += ms;
            if (k >= kLongFrames - kEndFrames) lastMs += ms;
        }
        if (!writer.Close() || !ok) {
            state.SkipWithError(writer.Error().c_str());
            break;
        }
    }
    ::unlink(path.c_str());
    // Gives the mean time per frame at each end. For example, 2 iterations with 300 ms summed over
    // the first frames give 300 / 100 = 3 ms.
    const double runs = static_cast<double>(state.iterations()) * kEndFrames;
    state.SetItemsProcessed(state.iterations() * kLongFrames);
    state.counters["first_frames_ms"] = runs > 0 ? firstMs / runs : 0;
    state.counters["last_frames_ms"] = runs > 0 ? lastMs / runs : 0;
}

// Runs at static initialisation. It registers Record and MuxOnly for each codec at 640 x 480 and
// 1280 x 720, eight benchmarks in all, plus the long tmpfs recording.
const bool registered = [] {
    struct Size {
        int width, height;
    };
    for (const Codec codec : {Codec::Uncompressed, Codec::MotionJpeg}) {
        for (const Size s : {Size{640, 480}, Size{1280, 720}}) {
            const std::string suffix = std::string(CodecName(codec)) + "/" + bench::SizeName(s.width, s.height);
            bench::Register(
                "Record/" + suffix, [codec, s](benchmark::State& st) { Record(st, codec, s.width, s.height); }, benchmark::kMillisecond);
            bench::Register(
                "MuxOnly/" + suffix, [codec, s](benchmark::State& st) { Mux(st, codec, s.width, s.height); }, benchmark::kMillisecond);
        }
    }
    bench::Register(
        "RecordLongOnTmpfs/raw/1920x1080", [](benchmark::State& st) { RecordLongOnTmpfs(st, 1920, 1080); }, benchmark::kMillisecond);
    return true;
}();

}  // namespace
