/*
 * Holds the newest camera frame undecoded and decodes it into two caches, whole_ and topLeft_,
 * each with its own decoder. Take decodes a new frame first, to find out whether it is broken, and
 * swaps it in only if it is not. Make later decodes what another wanted picture needs, at most
 * once per frame and region, and keeps the first late failure for BrokenSinceTaken. Shown prefers
 * the newest frame's whole decode, then the region.
 */
#include "capture/stream/NewestCameraFrame.h"

#include <algorithm>
#include <utility>

namespace capture {

NewestCameraFrame::NewestCameraFrame(std::unique_ptr<PictureDecoder> whole, std::unique_ptr<PictureDecoder> topLeft)
    : wholeDecoder_(std::move(whole)), topLeftDecoder_(std::move(topLeft)) {}

bool NewestCameraFrame::Take(CameraFrame& frame, const WantedPicture& wanted) {
    // Refused before any decode, so newest_ and both caches stay as they were.
    if (frame.corrupted) {
        reason_ = "marked corrupted by the camera";
        return false;
    }
    const bool whole = wanted.Whole(frame.width, frame.height);
    // Clamped to the frame, so a view wider than the frame but shorter asks for the full width and
    // only its own rows.
    const Region region{frame.sequence, std::min(wanted.width, frame.width), std::min(wanted.height, frame.height)};
    if (!(whole ? DecodeWhole(frame) : DecodeTopLeft(frame, region.width, region.height))) {
        reason_ = whole ? wholeDecoder_->Reason() : topLeftDecoder_->Reason();
        return false;
    }
    // Swapping rather than copying hands the caller the previous frame's buffers to refill.
    std::swap(newest_, frame);
    wholeTried_ = whole;
    // Only what Take decoded counts as tried, so Make does not decode it again for this frame.
    regionTried_ = whole ? Region{} : region;
    return true;
}

void NewestCameraFrame::Make(const WantedPicture& wanted) {
    if (newest_.sequence == 0) return;
    if (wanted.Whole(newest_.width, newest_.height)) {
        if (wholeTried_) return;
        wholeTried_ = true;
        // newest_ stays the frame as sent; only the first late failure is kept until
        // BrokenSinceTaken takes it.
        if (!DecodeWhole(newest_) && !brokenSinceTaken_) brokenSinceTaken_ = wholeDecoder_->Reason();
        return;
    }
    // The whole frame at hand serves any view.
    if (whole_.sequence == newest_.sequence) return;
    const Region region{newest_.sequence, std::min(wanted.width, newest_.width), std::min(wanted.height, newest_.height)};
    // The same frame and size was tried already, with or without success, so a failed region is
    // not decoded again on every pump.
    if (regionTried_ == region) return;
    regionTried_ = region;
    if (!DecodeTopLeft(newest_, region.width, region.height) && !brokenSinceTaken_) brokenSinceTaken_ = topLeftDecoder_->Reason();
}

bool NewestCameraFrame::DecodeWhole(const CameraFrame& frame) {
    ++decodes_.whole;
    if (!wholeDecoder_->Decode(frame, frame.width, frame.height, whole_)) return false;
    whole_.sequence = frame.sequence;
    whole_.timeNs = frame.timeNs;
    return true;
}

bool NewestCameraFrame::DecodeTopLeft(const CameraFrame& frame, int width, int height) {
    ++decodes_.topLeft;
    if (!topLeftDecoder_->Decode(frame, width, height, topLeft_)) return false;
    topLeft_.sequence = frame.sequence;
    topLeft_.timeNs = frame.timeNs;
    return true;
}

const Frame* NewestCameraFrame::Shown() const {
    if (newest_.sequence == 0) return nullptr;
    // Beyond this point topLeft_ may hold an older frame's region, since it keeps its last
    // successful decode.
    if (whole_.sequence == newest_.sequence && !whole_.Empty()) return &whole_;
    if (!topLeft_.Empty()) return &topLeft_;
    // Falls back to the last whole decode of an older frame, or null if there was none.
    return Whole();
}

std::optional<std::string> NewestCameraFrame::BrokenSinceTaken() { return std::exchange(brokenSinceTaken_, std::nullopt); }

void NewestCameraFrame::Clear() {
    newest_ = CameraFrame{};
    whole_ = Frame{};
    topLeft_ = Frame{};
    wholeTried_ = false;
    regionTried_ = {};
    brokenSinceTaken_.reset();
}

}  // namespace capture
