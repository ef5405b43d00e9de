/*
 * Take hands out a reused buffer or makes a new one, wrapped so that its release returns it to the
 * pool through a weak pointer; Give keeps at most kMaxKept and frees any beyond that.
 */
#include "capture/recording/FrameBufferPool.h"

namespace capture {

std::shared_ptr<FrameBuffer> FrameBufferPool::Take() {
    std::unique_ptr<FrameBuffer> buffer;
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            buffer = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!buffer) {
        // The buffer is allocated outside the lock, so other threads are not held up while memory
        // is made.
        buffer = std::make_unique<FrameBuffer>(bytes_);
        std::lock_guard lock(mutex_);
        ++made_;
    }
    std::weak_ptr<FrameBufferPool> pool = weak_from_this();
    return {buffer.release(), [pool](FrameBuffer* returned) {
                if (const auto owner = pool.lock()) owner->Give(returned);
                else delete returned;
            }};
}

void FrameBufferPool::Give(FrameBuffer* buffer) {
    std::unique_ptr<FrameBuffer> owned(buffer);
    std::lock_guard lock(mutex_);
    if (free_.size() < kMaxKept) free_.push_back(std::move(owned));
}

std::size_t FrameBufferPool::Made() const {
    std::lock_guard lock(mutex_);
    return made_;
}

}  // namespace capture
