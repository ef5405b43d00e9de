/*
 * Keeps the newest Motion JPEG frame and decodes it lazily. Take decodes just enough to refuse a
 * broken frame: either the whole picture or the region TopLeft last asked for. It keeps the bytes
 * only while a whole decode may still be asked for. Whole and TopLeft are const but decode from
 * those bytes into mutable caches, at most once per frame and size, and note damage found late for
 * BrokenSinceTaken. The region a look asks for is what the next Take decodes.
 */
#include "capture/stream/NewestMjpegFrame.h"

#include <algorithm>
#include <utility>

namespace capture {

bool NewestMjpegFrame::Take(const std::uint8_t* data, std::size_t size, int width, int height, bool whole, std::uint64_t sequence,
                            std::int64_t timeNs) {
    const int previousWidth = width_;
    const int previousHeight = height_;
    // Set before decoding because DecodeWhole and DecodeTopLeft read width_ and height_ as the
    // stream's size.
    width_ = width;
    height_ = height;
    // shownWidth_ 0 means no TopLeft yet, so the whole frame is decoded; a region at least as
    // large as the frame is the whole decode too.
    const bool decodeWhole = whole || shownWidth_ <= 0 || ShowsWhole(shownWidth_, shownHeight_);
    const bool ok = decodeWhole ? DecodeWhole(data, size) : DecodeTopLeft(data, size, shownWidth_, shownHeight_);
    if (!ok) {
        reason_ = decodeWhole ? wholeDecoder_.Reason() : topLeftDecoder_.Reason();
        // A refused frame leaves the previous one newest, and jpeg_ still holds its bytes, so
        // later looks must decode them at its own size.
        width_ = previousWidth;
        height_ = previousHeight;
        return false;
    }
    sequence_ = sequence;
    timeNs_ = timeNs;
    if (decodeWhole) {
        whole_.sequence = sequence;
        whole_.timeNs = timeNs;
        wholeTried_ = sequence;
        jpeg_.clear();  // keeps its capacity for the next frame
    } else {
        topLeft_.sequence = sequence;
        topLeft_.timeNs = timeNs;
        // Recorded at the clamped size the decode used: a 640 x 360 region of a 1920 x 1080 frame
        // matches a later TopLeft(640, 360), which then decodes nothing.
        topLeftTried_ = {sequence, topLeft_.width, topLeft_.height};
        // Copied only here, since only a region decode leaves a whole decode still to come.
        jpeg_.assign(data, data + size);
    }
    return true;
}

bool NewestMjpegFrame::DecodeWhole(const std::uint8_t* data, std::size_t size) const {
    ++decodes_.whole;
    return wholeDecoder_.Decode(data, size, width_, height_, whole_);
}

bool NewestMjpegFrame::DecodeTopLeft(const std::uint8_t* data, std::size_t size, int width, int height) const {
    ++decodes_.topLeft;
    return topLeftDecoder_.DecodeTopLeft(data, size, width_, height_, width, height, topLeft_);
}

const Frame* NewestMjpegFrame::Whole() const {
    if (sequence_ == 0) return nullptr;
    // Only once per frame: a whole decode that failed is not retried on later looks, which then
    // keep giving the older whole_.
    if (wholeTried_ != sequence_) {
        wholeTried_ = sequence_;
        if (DecodeWhole(jpeg_.data(), jpeg_.size())) {
            whole_.sequence = sequence_;
            whole_.timeNs = timeNs_;
        } else if (!brokenSinceTaken_) {
            brokenSinceTaken_ = wholeDecoder_.Reason();
        }
    }
    return whole_.Empty() ? nullptr : &whole_;
}

const Frame* NewestMjpegFrame::TopLeft(int width, int height) const {
    if (sequence_ == 0) return nullptr;
    // Even a view with nothing to show asks for a region, not the whole frame.
    shownWidth_ = std::max(width, 1);
    shownHeight_ = std::max(height, 1);
    // A whole decode of this frame already has the region's pixels, and a region as large as the
    // frame is the whole frame.
    if (whole_.sequence == sequence_ || ShowsWhole(shownWidth_, shownHeight_)) return Whole();
    // Clamped like Take's record, so the same look twice compares equal and decodes once.
    const Tried wanted{sequence_, std::min(shownWidth_, width_), std::min(shownHeight_, height_)};
    if (topLeftTried_ != wanted) {
        topLeftTried_ = wanted;
        if (DecodeTopLeft(jpeg_.data(), jpeg_.size(), wanted.width, wanted.height)) {
            topLeft_.sequence = sequence_;
            topLeft_.timeNs = timeNs_;
        } else if (!brokenSinceTaken_) {
            brokenSinceTaken_ = topLeftDecoder_.Reason();
        }
    }
    return topLeft_.Empty() ? nullptr : &topLeft_;
}

std::optional<std::string> NewestMjpegFrame::BrokenSinceTaken() { return std::exchange(brokenSinceTaken_, std::nullopt); }

void NewestMjpegFrame::Clear() {
    // width_, height_ and the shown region stay, so the first Take after a reopen decodes the
    // region last asked for.
    sequence_ = 0;
    timeNs_ = 0;
    jpeg_.clear();
    whole_ = Frame{};
    wholeTried_ = 0;
    topLeft_ = Frame{};
    topLeftTried_ = {};
    brokenSinceTaken_.reset();
}

}  // namespace capture
