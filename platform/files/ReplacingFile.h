#pragma once

// Writes a file so that it is never seen half-written and a failed write never
// destroys the file it was to replace.
//
// The new file is made in the target's directory and put in the target's place
// by Commit:
// - Snapshot: the new file has no name until Commit (O_TMPFILE, then a link),
//   so a kill while writing leaves nothing behind. Where the file system makes
//   no unnamed files, a hidden ".NAME.tmp-XXXXXX" beside the target stands in.
// - Recording: a named part file "NAME.unfinished-XXXXXX" beside the target, so
//   that a crash leaves what was written. Its name says which file it belongs
//   to and never ends in the target's extension, so it is not taken for a
//   finished file.
// Temporary names are shortened where needed to fit the directory's longest
// name, so every name the file system accepts can be written.
//
// The new file starts with the replaced file's mode, and its owner and group
// where permitted (group permissions are dropped when the group cannot be
// kept); a new name gets 0666 less the process's umask. A symbolic link at the
// name stays a link: the file it leads to is replaced, in that file's own
// directory. In a directory others may write (a sticky /tmp, a group's
// folder), a link that is neither ours nor root's is not followed: someone
// else may have put it there to aim our writes. That holds for a link at any
// step of the way, and the way is walked one checked step at a time, the
// file then made and renamed in the directory it ends in (WriteTarget.h), so
// no link swapped in meanwhile is followed. Hard links to the replaced file
// keep the old contents.
//
// Where the directory takes no new file, or a snapshot's target is another
// user's file in a sticky directory (which takes no rename over it), but the
// target is a writable regular file, the target is written in place instead,
// as a plain create-and-truncate would: Create truncates it and Descriptor()
// is the target's own. Readers can then see it half-written; a failed or
// abandoned write leaves it empty rather than half-written, and KeepPartial
// keeps it as it is.
//
// Nothing opens a file twice by name: all writing goes through Descriptor().
// Non-regular files (devices, FIFOs, directories) are never written or replaced.

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>

namespace files {

// Whether a new file may take path's place: nothing is there yet, or a file
// this process may write. A directory, or a file made read-only, is never replaced.
bool MayReplace(const std::string& path);

class ReplacingFile {
public:
    enum class Kind { Snapshot, Recording };

    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    // Discards the new file unless it was committed or kept.
    ~ReplacingFile();

    // False with errno set when path may not be replaced (a directory, a
    // read-only or non-regular file) or nothing can be written there.
    bool Create(const std::string& path, Kind kind = Kind::Snapshot);
    // The new file, open for writing and seeking; -1 before Create and after
    // Commit or KeepPartial, which close it.
    int Descriptor() const { return fd_; }
    // Writes all of it, retrying interrupted writes; false with errno set (a
    // full disk, a file-size limit), after which Commit fails.
    bool Write(const void* data, std::size_t size);
    // The same for pieces gathered from wherever they lie, in order, with as
    // few system calls as the system allows.
    bool Write(const iovec* pieces, int count);
    // Puts the new file in the target's place; false with the target untouched
    // when anything failed. A snapshot is then discarded; a recording written
    // whole that cannot take its name (taken meanwhile by another user's file
    // or a directory, or the directory takes no more names) is kept as
    // KeepPartial keeps it, and keptName, when given, receives where. A
    // recording is flushed to the disk first; a snapshot, written every
    // second, is not.
    bool Commit(std::string* keptName = nullptr);
    // Keeps what was written, for a recording cut short: under the target's
    // name when no file is there, else beside it as "STEM.partial.EXT" (then
    // "STEM.partial-2.EXT", ...), never over an existing file; where the
    // directory takes no new name, a recording's part file stays under its
    // own. keptName, when given, receives the path it is kept under. Beside
    // an earlier file it has that file's mode. False when it could not be
    // kept, and then it is discarded.
    bool KeepPartial(std::string* keptName = nullptr);

    // After a failed Create: the symbolic link that was not followed, because
    // it lies in a directory others may write and is neither ours nor root's
    // (errno is EACCES); empty when the failure had another cause.
    const std::string& RefusedLink() const { return refusedLink_; }
    // Why Create failed, for a log: the link not followed, else the system's reason for error.
    std::string CreateFailure(int error) const;
    // Whether Create fell back to writing the target in place.
    bool InPlace() const { return how_ == How::InPlace; }

private:
    enum class How { None, Unnamed, Named, InPlace };

    // Whether the kernel lets us rename over the existing target: in a sticky
    // directory only its owner, the directory's and root may.
    bool MayRenameOver(const struct stat& target) const;
    bool CreateUnnamed();
    bool CreateNamed(const char* prefix, const char* suffix);
    bool OpenInPlace();
    void TakeOverOwnership();
    // Whether temporary_ still names the file we made, not one put in its place.
    bool StillOurs() const;
    bool LinkUnnamed(const std::string& name) const;
    // Gives the new file the name in the directory; replace says whether an
    // existing file of that name may be replaced.
    bool LinkAs(const std::string& name, bool replace);
    bool CloseFile();
    // KeepPartial's naming, the file closed or unnamed.
    bool KeepBeside(std::string* keptName);
    void Discard();
    void Reset();

    How how_ = How::None;
    Kind kind_ = Kind::Snapshot;
    int dir_ = -1;  // the target's directory, held so every name is taken in the same one
    int fd_ = -1;
    std::string dirPath_;    // the directory as reached from the given name, with its slash
    std::string base_;       // the target's name in dir_
    std::string temporary_;  // How::Named: the temporary's name in dir_
    dev_t temporaryDev_ = 0;
    ino_t temporaryIno_ = 0;
    bool targetExisted_ = false;
    // The replaced file's owner, group and mode, when targetExisted_.
    uid_t replacedUid_ = 0;
    gid_t replacedGid_ = 0;
    mode_t replacedMode_ = 0;
    int error_ = 0;  // the first write error, kept for later calls
    std::string refusedLink_;
};

}  // namespace files
