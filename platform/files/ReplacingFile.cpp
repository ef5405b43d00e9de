#include "files/ReplacingFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "files/WriteTarget.h"

namespace files {
namespace {

// Random names that may all be taken before one is free.
constexpr int kNameAttempts = 100;
constexpr long kDefaultNameMax = 255;
constexpr const char* kTemporaryPrefix = ".";
constexpr const char* kTemporarySuffix = ".tmp-";
constexpr const char* kPartFileSuffix = ".unfinished-";
constexpr const char* kPartialInfix = ".partial";

long NameMax(int dir) {
    const long max = ::fpathconf(dir, _PC_NAME_MAX);
    return max > 0 ? max : kDefaultNameMax;
}

std::string RandomLetters() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet this early after boot: unique enough with O_EXCL retrying.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long x = static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(::getpid()) << 32);
        for (unsigned char& b : bytes) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string out;
    for (unsigned char b : bytes) out += kLetters[b % (sizeof kLetters - 1)];
    return out;
}

// prefix + name + suffix, with name cut short (never inside a UTF-8 character)
// so that the whole fits in max bytes.
std::string FitName(const std::string& prefix, const std::string& name, const std::string& suffix, long max) {
    const long room = max - static_cast<long>(prefix.size() + suffix.size());
    std::size_t keep = room > 0 ? static_cast<std::size_t>(room) : 0;
    if (keep >= name.size()) return prefix + name + suffix;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return prefix + name.substr(0, keep) + suffix;
}

// "STEM.partial.EXT" for the first, "STEM.partial-N.EXT" after it.
std::string PartialName(const std::string& base, int n, long max) {
    std::size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || base.size() - dot > static_cast<std::size_t>(max / 2)) dot = base.size();
    const std::string extension = base.substr(dot);
    std::string infix = kPartialInfix;
    if (n > 1) infix += "-" + std::to_string(n);
    return FitName("", base.substr(0, dot), infix + extension, max);
}

}  // namespace

bool MayReplace(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return false;
    // The permissions of the file itself, not only of its directory: the rename
    // would otherwise replace a file its owner made read-only.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

ReplacingFile::~ReplacingFile() { Discard(); }

bool ReplacingFile::Create(const std::string& path, Kind kind) {
    Discard();
    kind_ = kind;
    refusedLink_.clear();
    auto fail = [this] {
        const int error = errno;
        Reset();
        errno = error;
        return false;
    };
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // Every name from here on is taken in this directory, reached by checked steps.
    WriteTarget target;
    if (!target.Find(path, &refusedLink_)) return false;
    dir_ = target.TakeDirectory();
    dirPath_ = target.DirectoryPath();
    base_ = target.Name();

    struct stat st {};
    if (::fstatat(dir_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            // A link here now was put there since we looked.
            errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
            return fail();
        }
        // The permissions of the file itself, not only of its directory: the
        // rename would otherwise replace a file its owner made read-only.
        if (::faccessat(dir_, base_.c_str(), W_OK, AT_EACCESS) != 0) return fail();
        targetExisted_ = true;
        replacedUid_ = st.st_uid;
        replacedGid_ = st.st_gid;
        replacedMode_ = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return fail();
    }

    bool made = false;
    if (kind == Kind::Snapshot && targetExisted_ && !MayRenameOver(st)) {
        // Another user's file in a sticky directory takes no rename over it; writable, it is written in place.
        made = OpenInPlace();
    } else {
        made = kind == Kind::Snapshot ? CreateUnnamed() : CreateNamed("", kPartFileSuffix);
    }
    if (!made && targetExisted_ && (errno == EACCES || errno == EPERM || errno == EROFS)) made = OpenInPlace();
    if (!made) return fail();
    if (how_ != How::InPlace) TakeOverOwnership();
    return true;
}

bool ReplacingFile::MayRenameOver(const struct stat& target) const {
    const uid_t self = ::geteuid();
    struct stat dir {};
    if (self == 0 || target.st_uid == self || ::fstat(dir_, &dir) != 0) return true;
    return !(dir.st_mode & S_ISVTX) || dir.st_uid == self;
}

std::string ReplacingFile::CreateFailure(int error) const {
    if (refusedLink_.empty()) return std::strerror(error);
    return "the symbolic link \"" + refusedLink_ + "\" is not followed, as it is another user's in a directory others may write";
}

bool ReplacingFile::CreateUnnamed() {
    fd_ = ::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        how_ = How::Unnamed;
        return true;
    }
    // The kernel or the file system makes no unnamed files.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return CreateNamed(kTemporaryPrefix, kTemporarySuffix);
    return false;
}

bool ReplacingFile::CreateNamed(const char* prefix, const char* suffix) {
    const long max = NameMax(dir_);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = FitName(prefix, base_, suffix + RandomLetters(), max);
        fd_ = ::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            struct stat st {};
            ::fstat(fd_, &st);
            temporaryDev_ = st.st_dev;
            temporaryIno_ = st.st_ino;
            temporary_ = name;
            how_ = How::Named;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ReplacingFile::OpenInPlace() {
    // Without blocking, in case a FIFO took the file's place since it was looked at.
    fd_ = ::openat(dir_, base_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        errno = EINVAL;
        return false;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (::ftruncate(fd_, 0) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        errno = error;
        return false;
    }
    how_ = How::InPlace;
    return true;
}

void ReplacingFile::TakeOverOwnership() {
    if (!targetExisted_) return;
    struct stat own {};
    if (::fstat(fd_, &own) != 0) return;
    if (own.st_uid != replacedUid_ || own.st_gid != replacedGid_) {
        // Only root may give a file away; the group may be any of ours.
        if (::fchown(fd_, replacedUid_, replacedGid_) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), replacedGid_);
        ::fstat(fd_, &own);
    }
    mode_t mode = replacedMode_;
    // The group's permissions were meant for the replaced file's group.
    if (own.st_gid != replacedGid_) mode &= ~(S_IRWXG | S_ISGID);
    (void)::fchmod(fd_, mode);
}

bool ReplacingFile::StillOurs() const {
    struct stat st {};
    return ::fstatat(dir_, temporary_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == temporaryDev_ && st.st_ino == temporaryIno_;
}

bool ReplacingFile::LinkUnnamed(const std::string& name) const {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, self, dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // Without /proc; this form needs privileges on older kernels.
    if (errno == ENOENT) return ::linkat(fd_, "", dir_, name.c_str(), AT_EMPTY_PATH) == 0;
    return false;
}

bool ReplacingFile::LinkAs(const std::string& name, bool replace) {
    if (how_ == How::Unnamed) {
        if (LinkUnnamed(name)) return true;
        if (errno != EEXIST || !replace) return false;
        // A link cannot replace a file: link it under a temporary name, then rename that over.
        const long max = NameMax(dir_);
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const std::string temporary = FitName(kTemporaryPrefix, base_, kTemporarySuffix + RandomLetters(), max);
            if (LinkUnnamed(temporary)) {
                if (::renameat(dir_, temporary.c_str(), dir_, name.c_str()) == 0) return true;
                const int error = errno;
                ::unlinkat(dir_, temporary.c_str(), 0);
                errno = error;
                return false;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    // How::Named: renamed only while the name still holds the file we wrote.
    if (!StillOurs()) {
        temporary_.clear();
        errno = ESTALE;
        return false;
    }
    if (replace) {
        if (::renameat(dir_, temporary_.c_str(), dir_, name.c_str()) != 0) return false;
    } else if (::renameat2(dir_, temporary_.c_str(), dir_, name.c_str(), RENAME_NOREPLACE) != 0) {
        // File systems without the flag still make links, which never replace.
        if (errno != EINVAL && errno != ENOSYS) return false;
        if (::linkat(dir_, temporary_.c_str(), dir_, name.c_str(), 0) != 0) return false;
        ::unlinkat(dir_, temporary_.c_str(), 0);
    }
    temporary_.clear();
    return true;
}

bool ReplacingFile::Write(const void* data, std::size_t size) {
    const iovec piece{const_cast<void*>(data), size};
    return Write(&piece, 1);
}

bool ReplacingFile::Write(const iovec* pieces, int count) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (error_ != 0) {
        errno = error_;
        return false;
    }
    // writev takes at most IOV_MAX pieces and may stop anywhere in one: skip
    // counts what of the first piece is already written.
    std::size_t skip = 0;
    for (;;) {
        while (skip == 0 && count > 0 && pieces->iov_len == 0) {
            ++pieces;
            --count;
        }
        if (count == 0) return true;
        const iovec rest{static_cast<char*>(pieces->iov_base) + skip, pieces->iov_len - skip};
        const ssize_t n = skip > 0 ? ::writev(fd_, &rest, 1) : ::writev(fd_, pieces, std::min(count, IOV_MAX));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            errno = error_;
            return false;
        }
        std::size_t done = skip + static_cast<std::size_t>(n);
        while (count > 0 && done >= pieces->iov_len) {
            done -= pieces->iov_len;
            ++pieces;
            --count;
        }
        skip = done;
    }
}

bool ReplacingFile::CloseFile() {
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
}

bool ReplacingFile::Commit(std::string* keptName) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    auto fail = [this, keptName] {
        const int error = errno;
        // Everything was written: a recording that cannot take its name is
        // kept under another rather than lost.
        if (kind_ == Kind::Recording && error_ == 0 && how_ == How::Named) {
            if (fd_ >= 0) CloseFile();
            KeepBeside(keptName);
        } else {
            Discard();
        }
        errno = error;
        return false;
    };
    if (error_ != 0) {
        errno = error_;
        return fail();
    }
    if (how_ == How::InPlace) {
        const bool closed = CloseFile();
        Reset();
        return closed;
    }
    // A recording is written once and is long: make it whole on the disk
    // before its name says it is there.
    if (kind_ == Kind::Recording && ::fsync(fd_) != 0) return fail();
    // Errors a file system reports only at close must keep the target untouched.
    if (how_ == How::Named && !CloseFile()) return fail();
    if (!LinkAs(base_, true)) return fail();
    if (fd_ >= 0) CloseFile();
    Reset();
    return true;
}

bool ReplacingFile::KeepPartial(std::string* keptName) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (how_ == How::Named) CloseFile();
    return KeepBeside(keptName);
}

bool ReplacingFile::KeepBeside(std::string* keptName) {
    std::string kept = base_;
    if (how_ != How::InPlace) {
        bool linked = LinkAs(base_, false);
        const long max = NameMax(dir_);
        for (int n = 1; !linked && errno == EEXIST && n <= kNameAttempts; ++n) {
            kept = PartialName(base_, n, max);
            linked = LinkAs(kept, false);
        }
        if (!linked && how_ == How::Named && !temporary_.empty()) {
            // The directory takes no new name: the part file keeps it under its own.
            kept = temporary_;
            temporary_.clear();
            linked = true;
        }
        if (!linked) {
            const int error = errno;
            Discard();
            errno = error;
            return false;
        }
    }
    if (fd_ >= 0) CloseFile();
    if (keptName) *keptName = dirPath_ + kept;
    Reset();
    return true;
}

void ReplacingFile::Discard() {
    // In place the old contents are gone already; empty is better than half-written.
    if (how_ == How::InPlace && fd_ >= 0) (void)::ftruncate(fd_, 0);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (how_ == How::Named && !temporary_.empty() && StillOurs()) ::unlinkat(dir_, temporary_.c_str(), 0);
    Reset();
}

void ReplacingFile::Reset() {
    if (fd_ >= 0) ::close(fd_);
    if (dir_ >= 0) ::close(dir_);
    fd_ = dir_ = -1;
    how_ = How::None;
    dirPath_.clear();
    base_.clear();
    temporary_.clear();
    targetExisted_ = false;
    error_ = 0;
}

}  // namespace files
