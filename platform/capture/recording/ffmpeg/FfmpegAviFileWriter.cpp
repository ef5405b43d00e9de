// The recorder module: AVI files written through FFmpeg's muxer, Motion JPEG
// frames compressed by libjpeg-turbo, behind the one entry point AviFileWriter.h names.
#include "capture/recording/AviFileWriter.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "capture/recording/jpeg/MotionJpegEncoder.h"
#include "image/BitmapFormat.h"
#include "image/FrameLimits.h"

namespace capture {
namespace {

// How often the muxer's buffer goes to the file at the least.
constexpr std::int64_t kFlushIntervalNs = 1'000'000'000;
// The muxer's buffer: what is not yet in the file when the program dies.
constexpr int kIoBufferSize = 64 * 1024;
// Room kept on the disk past the frames for the end of the file: the index
// (16 bytes a frame, and OpenDML's 8), the muxer's buffer and the headers, so
// that a full disk still leaves a valid file.
constexpr std::int64_t kReserveBase = 256 * 1024;
constexpr std::int64_t kReservePerFrame = 32;
// Kept in steps, so that the disk is asked once in a while, not every frame.
constexpr std::int64_t kReserveStep = 4 * 1024 * 1024;
// A frame's chunk header and padding in the file.
constexpr std::int64_t kChunkOverhead = 16;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const std::uint8_t*;
#else
using WriteBuffer = std::uint8_t*;
#endif

// The descriptor the muxer writes through, and whether the disk (or the file
// system's largest file) ran out under it.
struct Output {
    int fd = -1;
    bool full = false;
};

// The muxer's output over a descriptor of ours.
int WriteToDescriptor(void* opaque, WriteBuffer data, int size) {
    auto* output = static_cast<Output*>(opaque);
    const int fd = output->fd;
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) output->full = true;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR(EIO);
        done += static_cast<int>(n);
    }
    return done;
}

std::int64_t SeekDescriptor(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<Output*>(opaque)->fd;
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

struct IoDeleter {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

struct FormatDeleter {
    // The I/O context is the writer's own, not the format's.
    void operator()(AVFormatContext* format) const {
        format->pb = nullptr;
        avformat_free_context(format);
    }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The frame rate a recording declares. A period given in whole microseconds
// stands for the rate whose period rounds to it: 66667 us is 15 frames a
// second, 33367 us NTSC's 30000/1001. Whole rates are tried first, then
// NTSC's thousand-and-first ones; a period that is neither keeps its exact
// fraction, reduced. Any other rate is exact as it is.
AVRational DeclaredRate(FrameRate rate) {
    constexpr std::int64_t kMicroseconds = 1000000;
    if (rate.frames == kMicroseconds && rate.seconds > 0) {
        const std::int64_t period = rate.seconds;
        const auto roundsBack = [period](double rateTimesPeriod, std::int64_t n) {
            return n > 0 && std::llround(rateTimesPeriod / static_cast<double>(n)) == period;
        };
        const std::int64_t whole = std::llround(static_cast<double>(kMicroseconds) / static_cast<double>(period));
        if (roundsBack(kMicroseconds, whole) && whole <= INT_MAX) return AVRational{static_cast<int>(whole), 1};
        constexpr std::int64_t kNtsc = kMicroseconds * 1001 / 1000;
        const std::int64_t k = std::llround(static_cast<double>(kNtsc) / static_cast<double>(period));
        if (roundsBack(kNtsc, k) && k <= INT_MAX / 1000) {
            AVRational ntsc{};
            av_reduce(&ntsc.num, &ntsc.den, k * 1000, 1001, INT_MAX);
            return ntsc;
        }
    }
    AVRational exact{};
    av_reduce(&exact.num, &exact.den, rate.frames, rate.seconds, INT_MAX);
    return exact;
}

// Hands a frame's shared bytes back when the muxer is done with the packet.
void ReleaseFrameBytes(void* opaque, std::uint8_t*) { delete static_cast<FrameBytes*>(opaque); }

// Uncompressed: 24-bit BI_RGB frames stored bottom-up with a positive height,
// rows padded to four bytes, as bitmaps are; each frame's bytes become its
// packet as they are. Motion JPEG: one baseline JPEG a frame (full-range
// 4:2:0), tagged MJPG; as sent, the camera's JPEG frames are the packets. Every frame is a key frame; files pass 1 GB as OpenDML
// (further RIFF parts with their own indexes).
class FfmpegAviFileWriter final : public AviFileWriter {
public:
    using Codec = CompressionSettings::Codec;

    explicit FfmpegAviFileWriter(const Clock& clock) : clock_(clock) {}
    ~FfmpegAviFileWriter() override { Close(); }

    bool Open(int fd, int width, int height, FrameRate rate, Codec codec, int quality);

    FrameLayout Layout() const override { return layout_; }
    bool Write(FrameBytes pixels) override;
    bool Repeat() override;
    bool FlushIfDue() override;
    bool Close() override;
    bool DiskFull() const override { return diskFull_; }
    std::int64_t FramesWritten() const override { return frames_; }
    const std::string& Error() const override { return error_; }

private:
    bool Fail(const std::string& what, int code = 0);
    bool WritePacket();
    // Keeps room on the disk for bytes more at the end and the index after them.
    bool Reserve(std::int64_t bytes);
    // Where nothing keeps room ahead: whether the file system says that much is free.
    bool Free(std::int64_t end);
    // The disk filled under a write all the same: the file ends at the last whole frame.
    bool CutAtLastWholeFrame();
    bool Encode(const std::uint8_t* pixels);

    bool open_ = false;
    Output output_;
    FrameLayout layout_;
    std::unique_ptr<AVIOContext, IoDeleter> io_;
    std::unique_ptr<AVFormatContext, FormatDeleter> format_;
    const Clock& clock_;
    std::int64_t flushedNs_ = 0;  // on clock_
    bool unflushed_ = false;
    bool reserving_ = true;        // false where the file system keeps no room ahead
    std::int64_t reservedTo_ = 0;  // the disk holds room up to here
    bool askingFree_ = true;       // without reserving: false where the file system tells no free space
    std::int64_t freeTo_ = 0;      // without reserving: known free up to here
    std::int64_t wholeEnd_ = 0;    // the end of the last whole frame in the file
    bool cut_ = false;             // ended by CutAtLastWholeFrame, without an index
    std::int64_t sizeLimit_ = -1;  // the process's file-size limit, -1 for none
    AVStream* stream_ = nullptr;   // owned by format_
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    // The previous frame as written, for Repeat.
    std::unique_ptr<AVPacket, PacketDeleter> last_;
    // Motion JPEG: the compressor and its output, reused frame to frame.
    std::unique_ptr<MotionJpegEncoder> encoder_;
    std::vector<std::uint8_t> compressed_;
    std::int64_t frames_ = 0;
    bool failed_ = false;
    bool diskFull_ = false;
    std::string error_;
};

bool FfmpegAviFileWriter::Fail(const std::string& what, int code) {
    failed_ = true;
    error_ = code != 0 ? what + ": " + AvError(code) : what;
    return false;
}

bool FfmpegAviFileWriter::Open(int fd, int width, int height, FrameRate rate, Codec codec, int quality) {
    if (width <= 0 || height <= 0 || width > image::kMaxFrameSide || height > image::kMaxFrameSide) return Fail("unusable frame size");
    if (rate.frames <= 0 || rate.seconds <= 0) return Fail("unusable frame rate");
    if (fd < 0) return Fail("no file to write");

    output_.fd = fd;
    layout_.width = width;
    layout_.height = height;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return Fail("out of memory");
    io_.reset(avio_alloc_context(buffer, kIoBufferSize, 1, &output_, nullptr, WriteToDescriptor, SeekDescriptor));
    if (!io_) {
        av_free(buffer);
        return Fail("out of memory");
    }
    // A frame's bytes go from its buffer to the file in one write, not copied
    // through the muxer's buffer first; the small writes of headers and
    // indexes still gather there.
    io_->direct = 1;
    AVFormatContext* rawFormat = nullptr;
    if (int code = avformat_alloc_output_context2(&rawFormat, nullptr, "avi", nullptr); code < 0)
        return Fail("cannot make an AVI muxer", code);
    format_.reset(rawFormat);
    rawFormat->pb = io_.get();
    stream_ = avformat_new_stream(rawFormat, nullptr);
    packet_.reset(av_packet_alloc());
    last_.reset(av_packet_alloc());
    if (!stream_ || !packet_ || !last_) return Fail("out of memory");

    // One time slot per frame: the stream's time base is the frame period itself.
    const AVRational declared = DeclaredRate(rate);
    stream_->time_base = av_inv_q(declared);
    stream_->avg_frame_rate = stream_->r_frame_rate = declared;

    AVCodecParameters* parameters = stream_->codecpar;
    AVDictionary* rawOptions = nullptr;
    if (codec == Codec::Uncompressed) {
        layout_.rowBytes = static_cast<int>(image::BitmapRowBytes(static_cast<std::uint64_t>(width), 24));
        layout_.bottomUp = true;
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = AV_CODEC_ID_RAWVIDEO;
        parameters->codec_tag = 0;  // BI_RGB
        parameters->format = AV_PIX_FMT_BGR24;
        parameters->bits_per_coded_sample = 24;
        parameters->width = width;
        parameters->height = height;
        parameters->bit_rate =
            static_cast<std::int64_t>(av_rescale(static_cast<std::int64_t>(layout_.rowBytes) * height * 8, rate.frames, rate.seconds));
        // A positive height and bottom-up rows: what every reader of bitmaps expects.
        av_dict_set(&rawOptions, "flipped_raw_rgb", "1", 0);
    } else if (codec == Codec::MotionJpegAsSent) {
        // The camera's frames are the packets: nothing to lay out or encode.
        layout_.rowBytes = 0;
        layout_.bottomUp = false;
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = AV_CODEC_ID_MJPEG;
        parameters->color_range = AVCOL_RANGE_JPEG;
        parameters->width = width;
        parameters->height = height;
    } else {
        layout_.rowBytes = width * 3;
        layout_.bottomUp = false;
        encoder_ = std::make_unique<MotionJpegEncoder>();
        if (!encoder_->Open(width, height, quality)) return Fail("cannot start the Motion JPEG encoder: " + encoder_->Error());
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = AV_CODEC_ID_MJPEG;
        parameters->format = AV_PIX_FMT_YUVJ420P;
        parameters->color_range = AVCOL_RANGE_JPEG;
        parameters->width = width;
        parameters->height = height;
    }
    std::unique_ptr<AVDictionary, DictionaryDeleter> options(rawOptions);

    rawOptions = options.release();
    const int code = avformat_write_header(rawFormat, &rawOptions);
    options.reset(rawOptions);
    if (code < 0) return Fail("cannot write the AVI header", code);
    if (av_dict_count(options.get()) != 0) return Fail("the AVI muxer ignored an option");
    // The header goes to the file at once, so that even a first second cut short is a file that says what it is.
    avio_flush(io_.get());
    if (io_->error < 0) return Fail("cannot write the AVI header", io_->error);
    flushedNs_ = clock_.NowNs();
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) sizeLimit_ = static_cast<std::int64_t>(limit.rlim_cur);
    open_ = true;
    wholeEnd_ = avio_tell(io_.get());
    if (!Reserve(0)) return Fail("no room on the disk for a recording");
    return true;
}

bool FfmpegAviFileWriter::Reserve(std::int64_t bytes) {
    const std::int64_t end = avio_tell(io_.get()) + bytes + kReserveBase + kReservePerFrame * (frames_ + 1);
    if (sizeLimit_ >= 0 && end > sizeLimit_) return false;
    if (!reserving_) return Free(end);
    if (end <= reservedTo_) return true;
    const std::int64_t to = end + kReserveStep;
    // Room past the end of the file that its size does not show, so a reader
    // sees only what was written. Only the new range: the room before it is
    // held already, and asking again from the start walks the whole file on
    // tmpfs at every step.
    const std::int64_t from = reservedTo_;
    if (::fallocate(output_.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0) {
        reservedTo_ = to;
        return true;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
        // Nothing to keep room with (exFAT or NTFS through FUSE, NFSv3): the
        // file system's free space stands in.
        reserving_ = false;
        return Free(end);
    }
    // Not a whole step: what the frame itself needs may still fit.
    if (::fallocate(output_.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(end - from)) == 0) {
        reservedTo_ = end;
        return true;
    }
    return false;
}

bool FfmpegAviFileWriter::Free(std::int64_t end) {
    if (!askingFree_ || end <= freeTo_) return true;
    struct statvfs fs {};
    if (::fstatvfs(output_.fd, &fs) != 0) {
        askingFree_ = false;  // a full disk then shows only as a failed write
        return true;
    }
    // The file grows a block (a cluster) at a time: two of them spare.
    const auto block = static_cast<std::int64_t>(fs.f_frsize > 0 ? fs.f_frsize : fs.f_bsize);
    const std::int64_t free = static_cast<std::int64_t>(fs.f_bavail) * block - 2 * block;
    // Asked again after a step, as others may fill the disk meanwhile.
    freeTo_ = std::min(avio_tell(io_.get()) + free, end + kReserveStep);
    return end <= freeTo_;
}

bool FfmpegAviFileWriter::CutAtLastWholeFrame() {
    diskFull_ = true;
    cut_ = true;
    error_ = "the disk is full; the file ends at its last whole frame, without an index";
    // The frame in flight may be in the file in part; every frame before it is whole.
    if (::ftruncate(output_.fd, static_cast<off_t>(wholeEnd_)) != 0) {
        // Then the file ends in part of a frame, which readers skip.
    }
    return false;
}

bool FfmpegAviFileWriter::FlushIfDue() {
    if (!open_ || failed_) return false;
    if (!unflushed_) return true;
    const std::int64_t nowNs = clock_.NowNs();
    if (nowNs - flushedNs_ < kFlushIntervalNs) return true;
    avio_flush(io_.get());
    flushedNs_ = nowNs;
    unflushed_ = false;
    if (io_->error < 0 && output_.full) return CutAtLastWholeFrame();
    if (io_->error < 0) return Fail("cannot write a frame", io_->error);
    return true;
}

bool FfmpegAviFileWriter::WritePacket() {
    AVPacket* packet = packet_.get();
    if (!Reserve(packet->size + kChunkOverhead)) {
        av_packet_unref(packet);
        diskFull_ = true;
        error_ = "the disk is full";
        return false;
    }
    packet->stream_index = stream_->index;
    packet->flags |= AV_PKT_FLAG_KEY;
    av_packet_unref(last_.get());
    if (int code = av_packet_ref(last_.get(), packet); code < 0) {
        av_packet_unref(packet);
        return Fail("out of memory", code);
    }
    const int code = av_write_frame(format_.get(), packet);
    av_packet_unref(packet);
    if ((code < 0 || io_->error < 0) && output_.full) return CutAtLastWholeFrame();
    if (code < 0) return Fail("cannot write a frame", code);
    if (io_->error < 0) return Fail("cannot write a frame", io_->error);
    wholeEnd_ = avio_tell(io_.get());
    ++frames_;
    unflushed_ = true;
    return FlushIfDue();
}

bool FfmpegAviFileWriter::Write(FrameBytes pixels) {
    if (!open_) return Fail("not open");
    if (failed_ || diskFull_) return false;
    // As sent, the buffer is the frame, of its own size.
    const std::size_t size = layout_.rowBytes == 0 ? (pixels ? pixels->size() : 0) : layout_.Bytes();
    if (!pixels || size == 0 || pixels->size() < size) {
        error_ = "the frame size changed";  // refused before anything was written
        return false;
    }
    if (encoder_) return Encode(pixels->data());
    if (size > INT_MAX) return Fail("a frame too large for the file");

    // The frame's bytes are the packet's: the muxer and the next repeats hold them, nothing copies them.
    AVPacket* packet = packet_.get();
    auto* holder = new (std::nothrow) FrameBytes(std::move(pixels));
    if (!holder) return Fail("out of memory");
    auto* data = const_cast<std::uint8_t*>((*holder)->data());
    packet->buf = av_buffer_create(data, static_cast<int>(size), ReleaseFrameBytes, holder, AV_BUFFER_FLAG_READONLY);
    if (!packet->buf) {
        delete holder;
        return Fail("out of memory");
    }
    packet->data = data;
    packet->size = static_cast<int>(size);
    packet->pts = packet->dts = frames_;
    packet->duration = 1;
    return WritePacket();
}

bool FfmpegAviFileWriter::Encode(const std::uint8_t* pixels) {
    if (!encoder_->Encode(pixels, layout_.rowBytes, compressed_)) return Fail("cannot compress a frame: " + encoder_->Error());
    AVPacket* packet = packet_.get();
    if (compressed_.size() > INT_MAX) return Fail("a compressed frame too large for the file");
    if (int code = av_new_packet(packet, static_cast<int>(compressed_.size())); code < 0) return Fail("out of memory", code);
    std::memcpy(packet->data, compressed_.data(), compressed_.size());
    packet->pts = packet->dts = frames_;
    packet->duration = 1;
    return WritePacket();
}

bool FfmpegAviFileWriter::Repeat() {
    if (!open_) return Fail("not open");
    if (failed_ || diskFull_) return false;
    if (!last_->data) {
        error_ = "no frame to repeat";  // the file is fine: nothing was written
        return false;
    }
    AVPacket* packet = packet_.get();
    if (int code = av_packet_ref(packet, last_.get()); code < 0) return Fail("out of memory", code);
    packet->pts = packet->dts = frames_;
    packet->duration = 1;
    return WritePacket();
}

bool FfmpegAviFileWriter::Close() {
    if (!open_) return !failed_;
    open_ = false;
    const bool framesWhole = !cut_ && !failed_;
    if (framesWhole) {
        // Writes the indexes and the final sizes; the muxer keeps its own tally
        // of what it wrote, so nothing here depends on the file staying small.
        if (int code = av_write_trailer(format_.get()); code < 0) Fail("cannot finish the AVI file", code);
    }
    if (!cut_) avio_flush(io_.get());
    if (framesWhole && output_.full) {
        // The index did not fit after all (others filled the disk): the frames stay, without it.
        failed_ = false;
        CutAtLastWholeFrame();
    }
    if (!cut_ && io_->error < 0 && !failed_) Fail("cannot write the AVI file", io_->error);
    // The room kept ahead goes back to the disk.
    if (reservedTo_ > 0 && !cut_) {
        struct stat st {};
        if (::fstat(output_.fd, &st) == 0 && ::ftruncate(output_.fd, st.st_size) != 0) {
            // Only room is lost; the file is whole.
        }
    }
    // The last frame's bytes go back to their pool now, not with the writer.
    av_packet_unref(last_.get());
    // Cut at its last whole frame, the file is readable as after a kill.
    return cut_ || !failed_;
}

}  // namespace
}  // namespace capture

// The module's entry point: plain C linkage, so that the loader finds it by name.
extern "C" __attribute__((visibility("default"))) capture::AviFileWriter* orvane_open_avi_file_writer(
    int interfaceVersion, int fd, int width, int height, capture::FrameRate rate, capture::CompressionSettings::Codec codec, int quality,
    const capture::Clock& clock, std::string* error) {
    static_assert(std::is_same_v<decltype(orvane_open_avi_file_writer), capture::OpenAviFileWriterFunction>);
    if (interfaceVersion != capture::kAviFileWriterInterface) {
        *error = "the recorder module was built for another version of the program";
        return nullptr;
    }
    auto writer = std::make_unique<capture::FfmpegAviFileWriter>(clock);
    if (!writer->Open(fd, width, height, rate, codec, quality)) {
        *error = writer->Error();
        return nullptr;
    }
    return writer.release();
}
