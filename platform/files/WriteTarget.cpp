#include "files/WriteTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace files {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;
// Far above what any file system keeps in a link.
constexpr std::size_t kMaxLinkSize = 1 << 16;

// A descriptor closed when it goes out of scope, unless handed on.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(-1); }
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The steps of a name; one that ends in a slash ends in ".", so it names a directory.
std::deque<std::string> Steps(const std::string& path) {
    std::deque<std::string> steps;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) steps.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (!path.empty() && path.back() == '/') steps.push_back(".");
    return steps;
}

// The kernel's rule for links in shared sticky directories (/tmp), extended
// to every directory someone else may write.
bool MayFollow(int dir, const struct stat& link) {
    const uid_t self = ::geteuid();
    if (link.st_uid == self || link.st_uid == 0) return true;
    struct stat st {};
    if (::fstat(dir, &st) != 0) return false;
    const bool othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != self && st.st_uid != 0);
    return !othersMayWrite;
}

// What the link open at fd says, read from that descriptor: the link checked is the link read.
bool ReadLink(int fd, const struct stat& st, std::string* text) {
    // Some file systems give links no size; a link never changes, but the read grows where the size says too little.
    std::vector<char> buffer(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256);
    for (;;) {
        const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            text->assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (buffer.size() >= kMaxLinkSize) {
            errno = ENAMETOOLONG;
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

WriteTarget::~WriteTarget() { Close(); }

void WriteTarget::Close() {
    if (dir_ >= 0) ::close(dir_);
    dir_ = -1;
}

int WriteTarget::TakeDirectory() {
    const int dir = dir_;
    dir_ = -1;
    return dir;
}

bool WriteTarget::Find(const std::string& path, std::string* refused) {
    Close();
    dirPath_.clear();
    name_.clear();
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    const bool absolute = path[0] == '/';
    Descriptor dir(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) return false;
    std::string dirPath = absolute ? "/" : "";
    std::deque<std::string> steps = Steps(path);
    if (steps.empty()) steps.push_back(".");  // "/"
    int links = 0;
    std::string name;
    while (!steps.empty()) {
        const std::string step = steps.front();
        steps.pop_front();
        const bool last = steps.empty();
        if (last && (step == "." || step == "..")) {
            errno = EISDIR;
            return false;
        }
        if (step == ".") continue;
        Descriptor at(::openat(dir.Get(), step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (at.Get() < 0) {
            if (errno != ENOENT || !last) return false;
            name = step;  // a new name
            break;
        }
        struct stat st {};
        if (::fstat(at.Get(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return false;
            }
            if (!MayFollow(dir.Get(), st)) {
                *refused = dirPath + step;
                errno = EACCES;
                return false;
            }
            std::string text;
            if (!ReadLink(at.Get(), st, &text)) return false;
            if (text.empty()) {
                errno = ENOENT;
                return false;
            }
            std::deque<std::string> more = Steps(text);
            if (more.empty()) more.push_back(".");  // "/"
            steps.insert(steps.begin(), more.begin(), more.end());
            if (text[0] == '/') {
                dir.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (dir.Get() < 0) return false;
                dirPath = "/";
            }
            continue;
        }
        if (last) {
            name = step;  // the file itself: whatever it is, the caller decides
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        dir.Reset(at.Release());
        dirPath += step + "/";
    }
    if (name.empty()) {
        errno = EISDIR;
        return false;
    }
    dir_ = dir.Release();
    dirPath_ = dirPath;
    name_ = name;
    return true;
}

}  // namespace files
