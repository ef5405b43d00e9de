#pragma once

// Writes a file so that it is never seen half-written and a failed write never
// destroys the file it was to replace: the bytes go to a new file beside it,
// which is renamed over the target only when everything was written.

#include <cstddef>
#include <string>

namespace files {

// Whether a new file may take path's place: nothing is there yet, or a file
// this process may write. A directory, or a file made read-only, is never replaced.
bool MayReplace(const std::string& path);

class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    // Removes the new file unless Commit succeeded.
    ~ReplacingFile();

    // Makes the new file beside path; false when the directory does not take one
    // or path may not be replaced (MayReplace).
    bool Create(const std::string& path);
    bool Write(const void* data, std::size_t size);
    // Puts the new file in the target's place; false (and the target untouched) on failure.
    bool Commit();

private:
    void Discard();
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool failed_ = false;
};

}  // namespace files
