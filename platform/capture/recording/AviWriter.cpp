#include "capture/recording/AviWriter.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

#include "image/BitmapFormat.h"
#include "image/FrameLimits.h"

namespace capture {
namespace {

// How often the muxer's buffer goes to the file at the least.
constexpr auto kFlushInterval = std::chrono::seconds(1);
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

// The muxer's output over a descriptor of ours.
int WriteToDescriptor(void* opaque, WriteBuffer data, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR(EIO);
        done += static_cast<int>(n);
    }
    return done;
}

std::int64_t SeekDescriptor(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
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
struct CodecDeleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerDeleter {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

int MotionJpegQscale(int quality) {
    quality = std::clamp(quality, 1, 100);
    // The usual quality scale: a percentage of the reference quantisation tables.
    const double percent = quality < 50 ? 5000.0 / quality : 200.0 - 2.0 * quality;
    // The encoder quantises with the MPEG-1 intra matrix times qscale / 8; the
    // reference JPEG luminance table is about 1.47 times that matrix.
    const int qscale = static_cast<int>(std::lround(percent / 100.0 * 8.0 * 1.47));
    return std::clamp(qscale, 1, 31);
}

struct AviWriter::State {
    int fd = -1;
    std::unique_ptr<AVIOContext, IoDeleter> io;
    std::unique_ptr<AVFormatContext, FormatDeleter> format;
    std::chrono::steady_clock::time_point flushed;
    bool unflushed = false;
    bool reserving = true;          // false where the file system keeps no room ahead
    std::int64_t reservedTo = 0;    // the disk holds room up to here
    std::int64_t sizeLimit = -1;    // the process's file-size limit, -1 for none
    AVStream* stream = nullptr;  // owned by format
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    // The previous frame as written, for RepeatFrame.
    std::unique_ptr<AVPacket, PacketDeleter> last;
    int width = 0;
    int height = 0;
    // Uncompressed.
    int rowBytes = 0;  // padded to four bytes, as bitmap rows are
    // Motion JPEG.
    std::unique_ptr<AVCodecContext, CodecDeleter> encoder;
    std::unique_ptr<AVFrame, FrameDeleter> picture;
    std::unique_ptr<SwsContext, ScalerDeleter> scaler;
};

AviWriter::AviWriter() = default;

AviWriter::~AviWriter() { Close(); }


bool AviWriter::Fail(const std::string& what, int code) {
    failed_ = true;
    error_ = code != 0 ? what + ": " + AvError(code) : what;
    return false;
}

bool AviWriter::Open(int fd, int width, int height, FrameRate rate, Codec codec, int quality) {
    Close();
    frames_ = 0;
    failed_ = false;
    diskFull_ = false;
    error_.clear();
    if (width <= 0 || height <= 0 || width > image::kMaxFrameSide || height > image::kMaxFrameSide) return Fail("unusable frame size");
    if (rate.frames <= 0 || rate.seconds <= 0) return Fail("unusable frame rate");

    if (fd < 0) return Fail("no file to write");

    auto state = std::make_unique<State>();
    state->width = width;
    state->height = height;
    state->fd = fd;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return Fail("out of memory");
    state->io.reset(avio_alloc_context(buffer, kIoBufferSize, 1, &state->fd, nullptr, WriteToDescriptor, SeekDescriptor));
    if (!state->io) {
        av_free(buffer);
        return Fail("out of memory");
    }
    AVFormatContext* rawFormat = nullptr;
    if (int code = avformat_alloc_output_context2(&rawFormat, nullptr, "avi", nullptr); code < 0)
        return Fail("cannot make an AVI muxer", code);
    state->format.reset(rawFormat);
    rawFormat->pb = state->io.get();
    state->stream = avformat_new_stream(rawFormat, nullptr);
    state->packet.reset(av_packet_alloc());
    state->last.reset(av_packet_alloc());
    if (!state->stream || !state->packet || !state->last) return Fail("out of memory");

    // One time slot per frame: the stream's time base is the frame period itself.
    AVRational period{};
    av_reduce(&period.num, &period.den, rate.seconds, rate.frames, INT_MAX);
    state->stream->time_base = period;
    state->stream->avg_frame_rate = state->stream->r_frame_rate = av_inv_q(period);

    AVCodecParameters* parameters = state->stream->codecpar;
    AVDictionary* rawOptions = nullptr;
    if (codec == Codec::Uncompressed) {
        state->rowBytes = static_cast<int>(image::BitmapRowBytes(static_cast<std::uint64_t>(width), 24));
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = AV_CODEC_ID_RAWVIDEO;
        parameters->codec_tag = 0;  // BI_RGB
        parameters->format = AV_PIX_FMT_BGR24;
        parameters->bits_per_coded_sample = 24;
        parameters->width = width;
        parameters->height = height;
        parameters->bit_rate = static_cast<std::int64_t>(av_rescale(
            static_cast<std::int64_t>(state->rowBytes) * height * 8, rate.frames, rate.seconds));
        // A positive height and bottom-up rows: what every reader of bitmaps expects.
        av_dict_set(&rawOptions, "flipped_raw_rgb", "1", 0);
    } else {
        const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
        if (!mjpeg) return Fail("this FFmpeg has no Motion JPEG encoder");
        state->encoder.reset(avcodec_alloc_context3(mjpeg));
        if (!state->encoder) return Fail("out of memory");
        AVCodecContext* encoder = state->encoder.get();
        encoder->width = width;
        encoder->height = height;
        encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
        encoder->color_range = AVCOL_RANGE_JPEG;
        encoder->time_base = period;
        encoder->framerate = av_inv_q(period);
        // A fixed quantiser, no rate control; one thread, so each packet comes out
        // with its own frame and the UI thread's clock paces the file.
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        encoder->global_quality = MotionJpegQscale(quality) * FF_QP2LAMBDA;
        encoder->qmin = 1;
        encoder->qmax = 31;
        encoder->thread_count = 1;
        if (int code = avcodec_open2(encoder, mjpeg, nullptr); code < 0) return Fail("cannot start the Motion JPEG encoder", code);
        if (int code = avcodec_parameters_from_context(parameters, encoder); code < 0) return Fail("encoder parameters", code);

        state->picture.reset(av_frame_alloc());
        if (!state->picture) return Fail("out of memory");
        state->picture->format = AV_PIX_FMT_YUVJ420P;
        state->picture->width = width;
        state->picture->height = height;
        state->picture->color_range = AVCOL_RANGE_JPEG;
        if (int code = av_frame_get_buffer(state->picture.get(), 0); code < 0) return Fail("out of memory", code);
        // Planar 4:2:0 with the full 0..255 range, as JPEG wants it; asked for as
        // plain yuv420p plus the range, which is what the "J" format means.
        // Accurate rounding also keeps swscale off its fast BGR24 to 4:2:0 path,
        // which ignores the range and would leave black at 16 and white at 235.
        state->scaler.reset(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
                                           SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        if (!state->scaler) return Fail("cannot convert BGR to YUV");
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(state->scaler.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    std::unique_ptr<AVDictionary, DictionaryDeleter> options(rawOptions);

    rawOptions = options.release();
    const int code = avformat_write_header(rawFormat, &rawOptions);
    options.reset(rawOptions);
    if (code < 0) return Fail("cannot write the AVI header", code);
    if (av_dict_count(options.get()) != 0) return Fail("the AVI muxer ignored an option");
    // The header goes to the file at once, so that even a first second cut short is a file that says what it is.
    avio_flush(state->io.get());
    if (state->io->error < 0) return Fail("cannot write the AVI header", state->io->error);
    state->flushed = std::chrono::steady_clock::now();
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        state->sizeLimit = static_cast<std::int64_t>(limit.rlim_cur);
    state_ = std::move(state);
    if (!Reserve(0)) return Fail("no room on the disk for a recording");
    return true;
}

bool AviWriter::Reserve(std::int64_t bytes) {
    const std::int64_t end = avio_tell(state_->io.get()) + bytes + kReserveBase + kReservePerFrame * (frames_ + 1);
    if (state_->sizeLimit >= 0 && end > state_->sizeLimit) return false;
    if (!state_->reserving || end <= state_->reservedTo) return true;
    const std::int64_t to = end + kReserveStep;
    // Room past the end of the file that its size does not show, so a reader sees only what was written.
    if (::fallocate(state_->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(to)) == 0) {
        state_->reservedTo = to;
        return true;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
        state_->reserving = false;  // nothing to keep room with: a full disk fails the file
        return true;
    }
    // Not a whole step: what the frame itself needs may still fit.
    if (::fallocate(state_->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(end)) == 0) {
        state_->reservedTo = end;
        return true;
    }
    return false;
}

bool AviWriter::FlushIfDue() {
    if (!state_ || failed_) return false;
    if (!state_->unflushed) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - state_->flushed < kFlushInterval) return true;
    avio_flush(state_->io.get());
    state_->flushed = now;
    state_->unflushed = false;
    if (state_->io->error < 0) return Fail("cannot write a frame", state_->io->error);
    return true;
}

bool AviWriter::WritePacket() {
    AVPacket* packet = state_->packet.get();
    if (!Reserve(packet->size + kChunkOverhead)) {
        av_packet_unref(packet);
        diskFull_ = true;
        error_ = "the disk is full";
        return false;
    }
    packet->stream_index = state_->stream->index;
    packet->flags |= AV_PKT_FLAG_KEY;
    av_packet_unref(state_->last.get());
    if (int code = av_packet_ref(state_->last.get(), packet); code < 0) {
        av_packet_unref(packet);
        return Fail("out of memory", code);
    }
    const int code = av_write_frame(state_->format.get(), packet);
    av_packet_unref(packet);
    if (code < 0) return Fail("cannot write a frame", code);
    if (state_->io->error < 0) return Fail("cannot write a frame", state_->io->error);
    ++frames_;
    state_->unflushed = true;
    return FlushIfDue();
}

bool AviWriter::WriteFrame(const Frame& frame) {
    if (!state_) return Fail("not open");
    if (failed_ || diskFull_) return false;
    if (frame.width != state_->width || frame.height != state_->height ||
        frame.bgr.size() < static_cast<std::size_t>(frame.Stride()) * frame.height) {
        error_ = "the frame size changed";  // refused before anything was written
        return false;
    }
    AVPacket* packet = state_->packet.get();

    if (!state_->encoder) {
        const int rowBytes = state_->rowBytes;
        if (int code = av_new_packet(packet, rowBytes * frame.height); code < 0) return Fail("out of memory", code);
        // Bottom-up, each row padded with zeros.
        for (int y = 0; y < frame.height; ++y) {
            std::uint8_t* row = packet->data + static_cast<std::size_t>(frame.height - 1 - y) * rowBytes;
            std::memcpy(row, frame.Row(y), frame.Stride());
            std::memset(row + frame.Stride(), 0, rowBytes - frame.Stride());
        }
        packet->pts = packet->dts = frames_;
        packet->duration = 1;
        return WritePacket();
    }

    AVCodecContext* encoder = state_->encoder.get();
    AVFrame* picture = state_->picture.get();
    if (int code = av_frame_make_writable(picture); code < 0) return Fail("out of memory", code);
    const std::uint8_t* source[] = {frame.bgr.data()};
    const int sourceStride[] = {frame.Stride()};
    sws_scale(state_->scaler.get(), source, sourceStride, 0, frame.height, picture->data, picture->linesize);
    picture->pts = frames_;
    picture->quality = encoder->global_quality;
    if (int code = avcodec_send_frame(encoder, picture); code < 0) return Fail("cannot compress a frame", code);
    const std::int64_t before = frames_;
    for (;;) {
        const int code = avcodec_receive_packet(encoder, packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
        if (code < 0) return Fail("cannot compress a frame", code);
        av_packet_rescale_ts(packet, encoder->time_base, state_->stream->time_base);
        if (!WritePacket()) return false;
    }
    if (frames_ == before) return Fail("the encoder held a frame back");
    return true;
}

bool AviWriter::RepeatFrame() {
    if (!state_) return Fail("not open");
    if (failed_ || diskFull_) return false;
    if (!state_->last->data) {
        error_ = "no frame to repeat";  // the file is fine: nothing was written
        return false;
    }
    AVPacket* packet = state_->packet.get();
    if (int code = av_packet_ref(packet, state_->last.get()); code < 0) return Fail("out of memory", code);
    packet->pts = packet->dts = frames_;
    packet->duration = 1;
    return WritePacket();
}

bool AviWriter::Close() {
    if (!state_) return !failed_;
    std::unique_ptr<State> state = std::move(state_);
    if (!failed_ && state->encoder) {
        // Nothing should be held back, but what is belongs in the file.
        state_ = std::move(state);
        AVCodecContext* encoder = state_->encoder.get();
        AVPacket* packet = state_->packet.get();
        if (int code = avcodec_send_frame(encoder, nullptr); code < 0) Fail("cannot finish compressing", code);
        while (!failed_) {
            const int code = avcodec_receive_packet(encoder, packet);
            if (code == AVERROR_EOF || code == AVERROR(EAGAIN)) break;
            if (code < 0) {
                Fail("cannot finish compressing", code);
                break;
            }
            av_packet_rescale_ts(packet, encoder->time_base, state_->stream->time_base);
            WritePacket();
        }
        state = std::move(state_);
    }
    if (!failed_) {
        // Writes the indexes and the final sizes; the muxer keeps its own tally
        // of what it wrote, so nothing here depends on the file staying small.
        if (int code = av_write_trailer(state->format.get()); code < 0) Fail("cannot finish the AVI file", code);
    }
    avio_flush(state->io.get());
    if (state->io->error < 0 && !failed_) Fail("cannot write the AVI file", state->io->error);
    // The room kept ahead goes back to the disk.
    if (state->reservedTo > 0) {
        struct stat st {};
        if (::fstat(state->fd, &st) == 0 && ::ftruncate(state->fd, st.st_size) != 0) {
            // Only room is lost; the file is whole.
        }
    }
    return !failed_;
}

}  // namespace capture
