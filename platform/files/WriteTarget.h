#pragma once

// Where a write to a name lands: the directory, held open, and the name in
// it, reached one step at a time so that nothing can be swapped in between.
//
// Every step is opened relative to the directory reached before it, without
// following a link; a link found at any step (in the name given, in a link's
// target, at its end) is checked on the very descriptor it is read from. In a
// directory others may write (writable by its group or by all, or another
// user's), a link is followed only when it is ours or root's: someone else
// may have put it there to aim our writes at a file of ours. A name that is
// not there yet is kept.

#include <string>

namespace files {

class WriteTarget {
public:
    WriteTarget() = default;
    WriteTarget(const WriteTarget&) = delete;
    WriteTarget& operator=(const WriteTarget&) = delete;
    ~WriteTarget();

    // False with errno set: EACCES with refused naming the link not followed
    // (left as it was for every other cause), ELOOP after too many links,
    // EISDIR for a name (or a link's text) that ends in a slash, "." or "..";
    // true for a name that is not there yet, or is anything but a link.
    bool Find(const std::string& path, std::string* refused);
    // The directory (O_PATH); the caller takes it over, -1 before Find.
    int TakeDirectory();
    // The directory as reached from the given name, with its slash; empty for the current one.
    const std::string& DirectoryPath() const { return dirPath_; }
    // The name in the directory; no link when Find looked at it.
    const std::string& Name() const { return name_; }

private:
    void Close();

    int dir_ = -1;
    std::string dirPath_;
    std::string name_;
};

}  // namespace files
