#include "capture/stream/MjpegDecoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "image/FrameLimits.h"
#include "image/JpegErrors.h"

namespace capture {

namespace {

// The last bytes of a whole frame, bar the zeros some cameras pad their
// buffers with, are the end-of-image marker; a frame cut short lacks it.
bool EndsWithEndOfImage(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && data[size - 1] == 0) --size;
    return size >= 2 && data[size - 2] == 0xFF && data[size - 1] == 0xD9;
}

}  // namespace

// libjpeg's own decoder, whose scan-line interface can stop after any row and
// leave out columns; kept from frame to frame.
struct MjpegDecoder::Cropper {
    jpeg_decompress_struct info{};
    image::JpegErrors errors;
    bool created = false;
    std::vector<std::uint8_t> row;

    ~Cropper() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

MjpegDecoder::MjpegDecoder() : handle_(tjInitDecompress()) {}

MjpegDecoder::~MjpegDecoder() {
    if (handle_ != nullptr) tjDestroy(handle_);
}

// A handle that failed on a frame has been seen to read the next frame's
// header as 0 x 0; a fresh one costs microseconds.
void MjpegDecoder::Reset() {
    if (handle_ != nullptr) tjDestroy(handle_);
    handle_ = tjInitDecompress();
}

bool MjpegDecoder::Check(const std::uint8_t* data, std::size_t size, int width, int height) {
    if (handle_ == nullptr) {
        reason_ = "no JPEG decoder";
        return false;
    }
    if (data == nullptr || size == 0) {
        reason_ = "empty frame";
        return false;
    }
    if (width <= 0 || height <= 0 || !image::FitsFrameLimits(width, height) || size > 0xFFFFFFFFu) {
        reason_ = "frame size out of range";
        return false;
    }
    return true;
}

bool MjpegDecoder::Decode(const std::uint8_t* data, std::size_t size, int width, int height, Frame& frame) {
    if (!Check(data, size, width, height)) return false;
    const auto length = static_cast<unsigned long>(size);
    int jpegWidth = 0, jpegHeight = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle_, data, length, &jpegWidth, &jpegHeight, &subsampling, &colourspace) != 0) {
        reason_ = tjGetErrorStr2(handle_);
        Reset();
        return false;
    }
    if (jpegWidth != width || jpegHeight != height) {
        reason_ = "a " + std::to_string(jpegWidth) + " x " + std::to_string(jpegHeight) + " frame in a " + std::to_string(width) + " x " +
                  std::to_string(height) + " stream";
        return false;
    }
    scratch_.resize(static_cast<std::size_t>(width) * height * 3);
    // A warning means corrupt or missing data that the decoder papered over.
    if (tjDecompress2(handle_, data, length, scratch_.data(), width, width * 3, height, TJPF_BGR, TJFLAG_STOPONWARNING) != 0) {
        reason_ = tjGetErrorStr2(handle_);
        Reset();
        return false;
    }
    frame.width = width;
    frame.height = height;
    frame.bgr.swap(scratch_);
    return true;
}

bool MjpegDecoder::DecodeTopLeft(const std::uint8_t* data, std::size_t size, int width, int height, int shownWidth, int shownHeight,
                                 Frame& frame) {
    if (!Check(data, size, width, height)) return false;
    if (shownWidth <= 0 || shownHeight <= 0) {
        reason_ = "nothing to show";
        return false;
    }
    // Cheap, and what a crop that stops early cannot see for itself.
    if (!EndsWithEndOfImage(data, size)) {
        reason_ = "no end-of-image marker: the frame was cut short";
        return false;
    }
    if (!cropper_) cropper_ = std::make_unique<Cropper>();
    Cropper& c = *cropper_;
    jpeg_decompress_struct& info = c.info;
    const int w = std::min(width, shownWidth);
    const int h = std::min(height, shownHeight);
    // Sized before libjpeg runs: nothing may be allocated, or thrown, past the setjmp.
    scratch_.resize(static_cast<std::size_t>(w) * h * 3);
    c.row.resize(static_cast<std::size_t>(width) * 3);
    if (setjmp(c.errors.escape)) {
        if (c.created) jpeg_abort_decompress(&info);
        reason_ = c.errors.message;
        return false;
    }
    if (!c.created) {
        // A warning is corrupt data papered over: the frame is broken, as for Decode.
        info.err = image::UseJpegErrors(c.errors, image::JpegWarnings::Fatal);
        jpeg_create_decompress(&info);
        c.created = true;
    }
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (info.image_width != static_cast<JDIMENSION>(width) || info.image_height != static_cast<JDIMENSION>(height)) {
        reason_ = "a " + std::to_string(info.image_width) + " x " + std::to_string(info.image_height) + " frame in a " +
                  std::to_string(width) + " x " + std::to_string(height) + " stream";
        jpeg_abort_decompress(&info);
        return false;
    }
    // TurboJPEG's defaults, so the pixels are Decode's.
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    jpeg_start_decompress(&info);
    // One block column more than shown: the colour of a crop's last column is
    // spread from its own edge, not from its neighbour as in the whole picture.
    JDIMENSION left = 0;
    JDIMENSION cropWidth = std::min<JDIMENSION>(info.image_width, static_cast<JDIMENSION>(w + info.max_h_samp_factor * DCTSIZE));
    if (cropWidth < info.image_width) jpeg_crop_scanline(&info, &left, &cropWidth);
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
    while (info.output_scanline < static_cast<JDIMENSION>(h)) {
        JSAMPROW row = c.row.data();
        const JDIMENSION y = info.output_scanline;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            std::snprintf(c.errors.message, sizeof c.errors.message, "no data for row %u", y);
            std::longjmp(c.errors.escape, 1);
        }
        std::memcpy(scratch_.data() + y * rowBytes, row, rowBytes);
    }
    // The rows below are never read.
    jpeg_abort_decompress(&info);
    frame.width = w;
    frame.height = h;
    frame.bgr.swap(scratch_);
    return true;
}

}  // namespace capture
