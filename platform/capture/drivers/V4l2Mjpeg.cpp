#include "capture/drivers/V4l2Mjpeg.h"

#include <turbojpeg.h>

#include "image/FrameLimits.h"

namespace capture::v4l2 {

MjpegDecoder::MjpegDecoder() : m_handle(tjInitDecompress()) {}

MjpegDecoder::~MjpegDecoder() {
    if (m_handle != nullptr) tjDestroy(m_handle);
}

// A handle that failed on a frame has been seen to read the next frame's
// header as 0 x 0; a fresh one costs microseconds.
void MjpegDecoder::Reset() {
    if (m_handle != nullptr) tjDestroy(m_handle);
    m_handle = tjInitDecompress();
}

bool MjpegDecoder::Decode(const std::uint8_t* data, std::size_t size, int width, int height, Frame& frame) {
    if (m_handle == nullptr) {
        m_reason = "no JPEG decoder";
        return false;
    }
    if (data == nullptr || size == 0) {
        m_reason = "empty frame";
        return false;
    }
    if (width <= 0 || height <= 0 || !image::FitsFrameLimits(width, height) || size > 0xFFFFFFFFu) {
        m_reason = "frame size out of range";
        return false;
    }
    const auto length = static_cast<unsigned long>(size);
    int jpegWidth = 0, jpegHeight = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(m_handle, data, length, &jpegWidth, &jpegHeight, &subsampling, &colourspace) != 0) {
        m_reason = tjGetErrorStr2(m_handle);
        Reset();
        return false;
    }
    if (jpegWidth != width || jpegHeight != height) {
        m_reason = "a " + std::to_string(jpegWidth) + " x " + std::to_string(jpegHeight) + " frame in a " + std::to_string(width) + " x " +
                   std::to_string(height) + " stream";
        return false;
    }
    m_scratch.resize(static_cast<std::size_t>(width) * height * 3);
    // A warning means corrupt or missing data that the decoder papered over.
    if (tjDecompress2(m_handle, data, length, m_scratch.data(), width, width * 3, height, TJPF_BGR, TJFLAG_STOPONWARNING) != 0) {
        m_reason = tjGetErrorStr2(m_handle);
        Reset();
        return false;
    }
    frame.width = width;
    frame.height = height;
    frame.bgr.swap(m_scratch);
    return true;
}

}  // namespace capture::v4l2
