#pragma once

// A file opened for reading only when it is a regular file. Opening never
// waits: a FIFO would hold the caller until a writer comes, a device may never
// end, so neither is opened as a file to read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace files {

class RegularFile {
public:
    RegularFile() = default;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // False with errno set; EINVAL when path leads to something other than a regular file.
    bool Open(const std::string& path);
    int Descriptor() const { return fd_; }
    // The size when it was opened.
    std::uint64_t Size() const { return size_; }
    // Up to size bytes from offset, never past the size it was opened with: out
    // holds what was read, short only at the end of the file. False with errno
    // set on a read error.
    bool ReadAt(std::uint64_t offset, std::size_t size, std::vector<std::uint8_t>* out) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace files
