/*
 * Wraps the recorder module's AviFileWriter so that frames reach the file as the bytes it stores.
 * Open obtains the writer through OpenAviFileWriter and, unless frames are stored as sent, a pool
 * of buffers the size of the file's frame layout. Prepare builds a frame's bytes in one of two
 * ways: it checks the camera's JPEG with InspectCameraJpeg and completes it with CopyStoredJpeg,
 * or it copies the BGR rows into a pooled buffer in the layout's row order and padding.
 * WritePrepared, RepeatFrame, FlushIfDue and Close pass work to the file and keep its reason
 * through Checked. open_ and failed_ decide what each call answers before Open, after a failed
 * Open and after Close.
 */
#include "capture/recording/AviWriter.h"

#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "capture/recording/CameraJpeg.h"
#include "capture/recording/RecorderModule.h"

namespace capture {

AviWriter::AviWriter() = default;

AviWriter::~AviWriter() { Close(); }

bool AviWriter::Fail(std::string what) {
    error_ = std::move(what);
    return false;
}

bool AviWriter::Checked(bool ok) {
    // Only a failure writes error_, so a reason stays in place through later calls that succeed.
    if (!ok) error_ = file_->Error();
    return ok;
}

bool AviWriter::Open(int fd, int width, int height, FrameRate rate, Codec codec, int quality, const Clock& clock) {
    // An earlier file is finished first; the old file and pool are then dropped, since Close keeps
    // file_, so nothing stale answers DiskFull or FramesWritten if this Open fails.
    Close();
    file_.reset();
    pool_.reset();
    error_.clear();
    // Set before anything can fail, so that a Close after a failed Open returns false.
    failed_ = true;  // until it is open
    std::string why;
    file_ = OpenAviFileWriter(fd, width, height, rate, codec, quality, clock, why);
    if (!file_) return Fail(why);
    layout_ = file_->Layout();
    asSent_ = codec == Codec::MotionJpegAsSent;
    // The pool's creation may throw std::bad_alloc; dropping the file then keeps IsOpen false and
    // leaves no half-open writer behind.
    try {
        // As sent, each frame's buffer is of its own size.
        if (!asSent_) pool_ = FrameBufferPool::Make(layout_.Bytes());
    } catch (const std::bad_alloc&) {
        file_.reset();
        return Fail("out of memory");
    }
    open_ = true;
    failed_ = false;
    return true;
}

FrameBytes AviWriter::Prepare(const Frame& frame, std::string* whyNot) const {
    if (asSent_) {
        // A size mismatch returns null without a reason; WriteFrame turns it into "the frame size
        // changed".
        if (frame.width != layout_.width || frame.height != layout_.height) return nullptr;
        if (!frame.cameraBytes) {
            if (whyNot) *whyNot = "not a frame as the camera sent it";
            return nullptr;
        }
        const std::span<const std::uint8_t> bytes(*frame.cameraBytes);
        const std::optional<CameraJpeg> jpeg = InspectCameraJpeg(bytes, frame.width, frame.height, whyNot);
        if (!jpeg) return nullptr;
        try {
            // StoredSize is the camera's bytes up to the end-of-image marker, plus the standard
            // DHT segment when the frame has no tables.
            auto buffer = std::make_shared<FrameBuffer>(jpeg->StoredSize());
            CopyStoredJpeg(bytes, *jpeg, buffer->data());
            return buffer;
        } catch (const std::bad_alloc&) {
            if (whyNot) *whyNot = "out of memory";
            return nullptr;
        }
    }
    if (!pool_ || frame.width != layout_.width || frame.height != layout_.height ||
        frame.bgr.size() < static_cast<std::size_t>(frame.Stride()) * static_cast<std::size_t>(frame.height))
        return nullptr;
    std::shared_ptr<FrameBuffer> buffer;
    try {
        buffer = pool_->Take();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const std::size_t stride = static_cast<std::size_t>(frame.Stride());
    // This assumes the layout's row is at least the frame's stride; with stride 30 and rowBytes
    // 32, two zero bytes end each row.
    const std::size_t padding = static_cast<std::size_t>(layout_.rowBytes) - stride;
    for (int y = 0; y < frame.height; ++y) {
        // Bottom-up storage puts the frame's first row last: for height 480, row 0 goes to row 479
        // of the buffer.
        const int to = layout_.bottomUp ? frame.height - 1 - y : y;
        std::uint8_t* row = buffer->data() + static_cast<std::size_t>(to) * static_cast<std::size_t>(layout_.rowBytes);
        std::memcpy(row, frame.Row(y), stride);
        if (padding > 0) std::memset(row + stride, 0, padding);
    }
    return buffer;
}

bool AviWriter::WritePrepared(FrameBytes pixels) {
    if (!open_) return Fail("not open");
    if (!pixels) return Fail("the frame size changed");  // refused before anything was written
    return Checked(file_->Write(std::move(pixels)));
}

bool AviWriter::WriteFrame(const Frame& frame) {
    if (!open_) return Fail("not open");
    // Starts as "out of memory" because the pool path of Prepare returns null without setting a
    // reason.
    std::string whyNot = "out of memory";
    FrameBytes pixels = Prepare(frame, &whyNot);
    if (!pixels) return Fail(frame.width != layout_.width || frame.height != layout_.height ? "the frame size changed" : whyNot);
    return WritePrepared(std::move(pixels));
}

bool AviWriter::RepeatFrame() {
    if (!open_) return Fail("not open");
    return Checked(file_->Repeat());
}

bool AviWriter::FlushIfDue() {
    if (!open_) return false;
    return Checked(file_->FlushIfDue());
}

bool AviWriter::Close() {
    if (!open_) return !failed_;
    // Cleared before the file's Close, so a second Close, the destructor's included, only repeats
    // the stored result.
    open_ = false;
    failed_ = !Checked(file_->Close());
    return !failed_;
}

}  // namespace capture
