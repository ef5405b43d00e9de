#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/recording/AviFileWriter.h"

namespace capture {

// Buffers of one size for a recording's frames, handed out as FrameBytes and
// taken back when their last holder lets go, on whichever thread that is: a
// recording reuses the same few buffers instead of fresh memory every frame.
// A buffer outliving its pool is simply freed.
class FrameBufferPool : public std::enable_shared_from_this<FrameBufferPool> {
public:
    // Buffers kept for reuse at the most: the writer thread's queue, the frame
    // in hand and the one the muxer holds for repeats.
    static constexpr std::size_t kMaxKept = 20;

    static std::shared_ptr<FrameBufferPool> Make(std::size_t bytes) { return std::shared_ptr<FrameBufferPool>(new FrameBufferPool(bytes)); }

    // A buffer of the pool's size for the caller to fill; its contents are
    // whatever the last user left. Throws std::bad_alloc when none can be had.
    std::shared_ptr<FrameBuffer> Take();

    std::size_t Bytes() const { return bytes_; }
    // Buffers made so far, kept or handed out.
    std::size_t Made() const;

private:
    explicit FrameBufferPool(std::size_t bytes) : bytes_(bytes) {}
    void Give(FrameBuffer* buffer);

    const std::size_t bytes_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<FrameBuffer>> free_;
    std::size_t made_ = 0;
};

}  // namespace capture
