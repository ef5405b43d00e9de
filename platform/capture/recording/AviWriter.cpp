#include "capture/recording/AviWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "image/BitmapFormat.h"
#include "image/FrameLimits.h"

namespace capture {
namespace {

struct FormatDeleter {
    void operator()(AVFormatContext* format) const {
        if (format->pb) avio_closep(&format->pb);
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
    std::unique_ptr<AVFormatContext, FormatDeleter> format;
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

bool AviWriter::Open(const std::string& path, int width, int height, FrameRate rate, Codec codec, int quality) {
    Close();
    frames_ = 0;
    failed_ = false;
    error_.clear();
    if (width <= 0 || height <= 0 || width > image::kMaxFrameSide || height > image::kMaxFrameSide) return Fail("unusable frame size");
    if (rate.frames <= 0 || rate.seconds <= 0) return Fail("unusable frame rate");

    auto state = std::make_unique<State>();
    state->width = width;
    state->height = height;
    AVFormatContext* rawFormat = nullptr;
    if (int code = avformat_alloc_output_context2(&rawFormat, nullptr, "avi", path.c_str()); code < 0)
        return Fail("cannot make an AVI muxer", code);
    state->format.reset(rawFormat);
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

    // Named through the file protocol: FFmpeg would take the part of a plain
    // name before a colon ("clip:1.avi") for a protocol of its own.
    if (int code = avio_open(&rawFormat->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE); code < 0)
        return Fail("cannot create " + path, code);
    rawOptions = options.release();
    const int code = avformat_write_header(rawFormat, &rawOptions);
    options.reset(rawOptions);
    if (code < 0) return Fail("cannot write the AVI header", code);
    if (av_dict_count(options.get()) != 0) return Fail("the AVI muxer ignored an option");
    state_ = std::move(state);
    return true;
}

bool AviWriter::WritePacket() {
    AVPacket* packet = state_->packet.get();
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
    ++frames_;
    return true;
}

bool AviWriter::WriteFrame(const Frame& frame) {
    if (!state_) return Fail("not open");
    if (failed_) return false;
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
    if (failed_) return false;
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
    if (int code = avio_closep(&state->format->pb); code < 0 && !failed_) Fail("cannot write the AVI file", code);
    return !failed_;
}

}  // namespace capture
