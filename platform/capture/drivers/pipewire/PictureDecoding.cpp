/*
 * Turns a copied CameraFrame into a shown picture. Motion JPEG goes to its own decoder; other
 * formats have their planes located inside the frame's byte buffer and passed to
 * ConvertRawTopLeft. A refused raw frame leaves a reason for the log, and Reason returns that
 * reason or, when none is set, the Motion JPEG decoder's.
 */
#include "capture/drivers/pipewire/PictureDecoding.h"

#include <algorithm>
#include <span>

#include "capture/drivers/pipewire/CameraStream.h"
#include "capture/drivers/pipewire/RawConversion.h"
#include "capture/drivers/pipewire/StreamFormat.h"

namespace capture::pipewire {

bool PictureDecoding::Decode(const CameraFrame& frame, int shownWidth, int shownHeight, Frame& picture) {
    // Cleared on each call, so a raw reason describes only the latest frame.
    reason_.clear();
    if (frame.format == CameraStream::kMotionJpeg) return mjpeg_.Decode(frame, shownWidth, shownHeight, picture);
    Plane planes[3];
    const int count = std::min(frame.planeCount, 3);
    for (int i = 0; i < count; ++i) {
        const CameraFrame::Plane& plane = frame.planes[static_cast<std::size_t>(i)];
        // Checking offset first and then comparing size against what remains cannot overflow; a
        // plane outside the bytes becomes an empty Plane.
        const bool inside = plane.offset <= frame.bytes.size() && plane.size <= frame.bytes.size() - plane.offset;
        planes[i] = inside ? Plane{frame.bytes.data() + plane.offset, plane.size, plane.stride} : Plane{};
    }
    const std::span<const Plane> given(planes, static_cast<std::size_t>(count));
    if (ConvertRawTopLeft(frame.format, frame.width, frame.height, given, shownWidth, shownHeight, picture, scratch_)) return true;
    // What the camera sent and what a whole picture needs, for the refused frames' line.
    StreamFormat format;
    format.rawFormat = frame.format;
    const std::string shortfall = RawFrameShortfall(frame.format, frame.width, frame.height, given);
    reason_ = FormatName(format) + " " + std::to_string(frame.width) + " x " + std::to_string(frame.height) + ", " +
              (shortfall.empty() ? "the buffer does not hold a whole picture" : shortfall);
    return false;
}

const std::string& PictureDecoding::Reason() const { return reason_.empty() ? mjpeg_.Reason() : reason_; }

}  // namespace capture::pipewire
