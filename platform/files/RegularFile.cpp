/*
 * Opens a path read-only after checking that it is a regular file, both before and after opening.
 * Keeps the size it had at that moment, and reads ranges with pread up to that size.
 */
#include "files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace files {

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool RegularFile::Open(const std::string& path) {
    // Reopening closes the earlier file first; after any failure the object holds none.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    struct stat st {};
    // Looked at before it is opened: opening some devices does something already.
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // Without blocking, in case a FIFO took its place since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    // Checked again on the descriptor, because the name may have been swapped between stat and
    // open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool RegularFile::ReadAt(std::uint64_t offset, std::size_t size, std::vector<std::uint8_t>* out) const {
    out->clear();
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (offset >= size_) return true;
    // For example, with size_ 100, offset 90 and size 50, ten bytes are read.
    out->resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset)));
    std::size_t done = 0;
    while (done < out->size()) {
        // pread leaves the descriptor's offset alone, so ReadAt needs no seek and stays const.
        const ssize_t n = ::pread(fd_, out->data() + done, out->size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // cut short since it was opened
        done += static_cast<std::size_t>(n);
    }
    // Drops the unread tail when the file shrank.
    out->resize(done);
    return true;
}

}  // namespace files
