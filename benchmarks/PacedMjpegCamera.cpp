/*
 * Stands in for a V4L2 Motion JPEG camera that releases one frame per period on the steady clock.
 * The driver requests buffers, which are filled once by cycling through the given frames, maps
 * each buffer's bytes, queues indices, and after StreamOn dequeues the oldest queued index once a
 * frame is due. nextDue_ and sequence_ carry the pacing from one call to the next, so a late
 * dequeue skips the sequence numbers of the periods it missed. Poll sleeps toward the due time, so
 * a caller waiting on it wakes about when the next frame is ready.
 */
#include "PacedMjpegCamera.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <thread>

namespace bench {

// The period is one second divided by the rate, in the clock's own ticks: about 33.3 ms at 30
// frames a second. The largest frame's size becomes the format's sizeimage.
PacedMjpegCamera::PacedMjpegCamera(int width, int height, std::vector<std::vector<std::uint8_t>> frames, int framesPerSecond)
    : width_(width), height_(height), frames_(std::move(frames)),
      period_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / framesPerSecond) {
    for (const auto& frame : frames_) largest_ = std::max(largest_, frame.size());
}

int PacedMjpegCamera::Open(const std::string&) {
    open_ = true;
    return 0;
}

int PacedMjpegCamera::Capabilities(std::uint32_t* caps) const {
    *caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    return 0;
}

std::vector<capture::v4l2::PixelFormatInfo> PacedMjpegCamera::PixelFormats() const {
    return {{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", false, true}};
}

std::vector<capture::v4l2::FrameSize> PacedMjpegCamera::FrameSizes(std::uint32_t) const { return {{width_, height_}}; }

int PacedMjpegCamera::GetFormat(v4l2_pix_format* format) const {
    *format = {};
    format->width = static_cast<std::uint32_t>(width_);
    format->height = static_cast<std::uint32_t>(height_);
    format->pixelformat = V4L2_PIX_FMT_MJPEG;
    format->field = V4L2_FIELD_NONE;
    format->sizeimage = static_cast<std::uint32_t>(largest_);
    return 0;
}

int PacedMjpegCamera::SetFormat(v4l2_pix_format* format) {
    // One size, in Motion JPEG alone, as many webcams have at 1080p.
    return GetFormat(format);
}

int PacedMjpegCamera::FrameInterval(v4l2_fract* perFrame) const {
    *perFrame = {1, static_cast<std::uint32_t>(std::chrono::seconds(1) / period_)};
    return 0;
}

int PacedMjpegCamera::RequestBuffers(std::uint32_t* count) {
    buffers_.clear();
    queued_.clear();
    // Buffers cycle through the frames: with 4 frames and a count of 6 they hold frames 0, 1, 2,
    // 3, 0, 1. The count asked for is kept as it is.
    for (std::uint32_t i = 0; i < *count; ++i) buffers_.push_back(frames_[i % frames_.size()]);
    return 0;
}

int PacedMjpegCamera::QueryBuffer(std::uint32_t index, v4l2_buffer* buffer) const {
    if (index >= buffers_.size()) return EINVAL;
    *buffer = {};
    buffer->index = index;
    buffer->length = static_cast<std::uint32_t>(buffers_[index].size());
    return 0;
}

int PacedMjpegCamera::Map(const v4l2_buffer& buffer, capture::v4l2::Mapping* mapping) const {
    if (buffer.index >= buffers_.size()) return EINVAL;
    *mapping = capture::v4l2::Mapping(buffers_[buffer.index].data(), buffers_[buffer.index].size(), [](void*, std::size_t) {});
    return 0;
}

int PacedMjpegCamera::QueueBuffer(std::uint32_t index) {
    if (index >= buffers_.size()) return EINVAL;
    queued_.push_back(index);
    return 0;
}

int PacedMjpegCamera::StreamOn() {
    streaming_ = true;
    // The first frame falls due one full period after streaming starts.
    nextDue_ = Clock::now() + period_;
    return 0;
}

int PacedMjpegCamera::StreamOff() {
    streaming_ = false;
    queued_.clear();
    return 0;
}

bool PacedMjpegCamera::Ready() const { return streaming_ && !queued_.empty() && Clock::now() >= nextDue_; }

int PacedMjpegCamera::DequeueBuffer(v4l2_buffer* buffer) {
    if (!Ready()) return EAGAIN;
    const Clock::time_point now = Clock::now();
    // The frames of the periods passed meanwhile were dropped; this is the newest.
    const auto periods = (now - nextDue_) / period_;
    sequence_ += static_cast<std::uint32_t>(periods);
    nextDue_ += period_ * (periods + 1);
    // The oldest queued buffer carries the frame, so buffers come back in the order QueueBuffer
    // received them.
    const std::uint32_t index = queued_.front();
    queued_.pop_front();
    timespec stamp{};
    clock_gettime(CLOCK_MONOTONIC, &stamp);
    *buffer = {};
    buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer->memory = V4L2_MEMORY_MMAP;
    buffer->index = index;
    buffer->bytesused = static_cast<std::uint32_t>(buffers_[index].size());
    buffer->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    buffer->timestamp.tv_sec = stamp.tv_sec;
    buffer->timestamp.tv_usec = stamp.tv_nsec / 1000;
    buffer->sequence = sequence_++;
    ++taken_;
    return 0;
}

int PacedMjpegCamera::Poll(int timeoutMs, bool* ready) const {
    // Sleeps only while streaming with a buffer queued, until the due time or the timeout,
    // whichever is earlier. Otherwise it reports at once.
    if (!Ready() && timeoutMs > 0 && streaming_ && !queued_.empty())
        std::this_thread::sleep_until(std::min(nextDue_, Clock::now() + std::chrono::milliseconds(timeoutMs)));
    *ready = Ready();
    return 0;
}

}  // namespace bench
