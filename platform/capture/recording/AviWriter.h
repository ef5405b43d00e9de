#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/CaptureSettings.h"
#include "capture/Clock.h"
#include "capture/Frame.h"
#include "capture/recording/AviFileWriter.h"
#include "capture/recording/FrameBufferPool.h"

namespace capture {

// Writes one video stream into an AVI file, frame by frame, through the
// recorder module (RecorderModule.h), which is loaded by the first Open.
//
// Uncompressed: 24-bit BI_RGB frames stored bottom-up with a positive height,
// rows padded to four bytes, as bitmaps are. Motion JPEG: one baseline JPEG a
// frame (full-range 4:2:0), tagged MJPG; as sent: each frame the camera's own
// JPEG (Frame::cameraBytes), given the standard Huffman tables where it has
// none (CameraJpeg.h), also tagged MJPG. Every frame is a key frame; files pass
// 1 GB as OpenDML (further RIFF parts with their own indexes).
//
// A frame is copied once: Prepare lays it out as the file wants it, in a buffer
// from a pool, on whichever thread has the frame; WritePrepared hands those
// bytes on without copying them. Prepare may run on one thread while the
// other calls run on another; the other calls belong to one thread at a time.
//
// No call throws: each says whether it worked and Error() tells why not.
class AviWriter {
public:
    using Codec = CompressionSettings::Codec;

    AviWriter();
    // Finishes an open file as Close does.
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Writes the file through fd, an empty file open for writing and seeking
    // that stays the caller's: nothing is opened by name, and fd is not closed.
    // quality matters for Motion JPEG only; clock (which must outlive the
    // file, and is read on the thread that writes) paces the flushes. False,
    // with Error() saying why, also when the recorder module cannot be loaded.
    bool Open(int fd, int width, int height, FrameRate rate, Codec codec, int quality, const Clock& clock = FrameClock());
    // The frame (BGR, top-down, of the size given to Open) in the file's
    // layout; null when it has another size or no memory is left. As sent:
    // the camera's bytes made ready to store, null also for a frame without
    // them or a broken one, with *whyNot saying why.
    FrameBytes Prepare(const Frame& frame, std::string* whyNot = nullptr) const;
    // Appends prepared bytes as the next time slot.
    bool WritePrepared(FrameBytes pixels);
    // Prepare and WritePrepared in one.
    bool WriteFrame(const Frame& frame);
    // Appends the previous frame again without converting or compressing it anew.
    bool RepeatFrame();
    // Hands what the muxer holds to the file when a second has passed on the
    // clock since it last did, so that a killed recording leaves all but its last second.
    bool FlushIfDue();
    // Writes the indexes and lets go of the file; false when anything since Open failed.
    bool Close();

    bool IsOpen() const { return open_; }
    // The disk (or the file-size limit) took no further frame: the frames so far
    // are whole and Close still writes a valid file, with its index, in the room
    // kept for it.
    bool DiskFull() const { return file_ && file_->DiskFull(); }
    std::int64_t FramesWritten() const { return file_ ? file_->FramesWritten() : 0; }
    const std::string& Error() const { return error_; }

private:
    bool Fail(std::string what);
    // The file's own answer, with its reason kept.
    bool Checked(bool ok);

    // Kept after Close, for what it has to say.
    std::unique_ptr<AviFileWriter> file_;
    bool open_ = false;
    // The last Open or Close failed: what a further Close answers.
    bool failed_ = false;
    FrameLayout layout_;
    bool asSent_ = false;  // the camera's own Motion JPEG frames
    std::shared_ptr<FrameBufferPool> pool_;
    std::string error_;
};

}  // namespace capture
