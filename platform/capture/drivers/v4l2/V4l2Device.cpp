/*
 * Owns a memory mapping that releases itself through a stored unmap function, and turns fourcc
 * codes and errno values into text.
 */
#include "capture/drivers/v4l2/V4l2Device.h"

#include <system_error>
#include <utility>

namespace capture::v4l2 {

Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), unmap_(std::exchange(other.unmap_, nullptr)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        // The old mapping is released before other's is taken over, and other is left empty so its
        // own Reset does nothing.
        Reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        unmap_ = std::exchange(other.unmap_, nullptr);
    }
    return *this;
}

void Mapping::Reset() {
    if (data_ != nullptr) {
        // Without an unmap function, the pointer is only forgotten.
        if (unmap_ != nullptr) unmap_(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
}

std::string FourccText(std::uint32_t fourcc) {
    // A byte outside printable ASCII, a zero byte for instance, stays '.'.
    std::string text(4, '.');
    // Big-endian variants carry the top bit, which is no part of the last letter.
    const std::uint32_t letters = fourcc & ~(1u << 31);
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((letters >> (8 * i)) & 0xFF);
        if (c >= 0x20 && c < 0x7F) text[static_cast<std::size_t>(i)] = c;
    }
    if ((fourcc & (1u << 31)) != 0) text += "-BE";
    return text;
}

std::string ErrorText(int error) { return std::system_category().message(error); }

}  // namespace capture::v4l2
