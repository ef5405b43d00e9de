/*
 * Creates a uniquely named part file beside a target and renames it onto the target on Commit;
 * until then the destructor removes it, so Create must come before Commit.
 */
#include "capture/recording/RecordingFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "files/ReplacingFile.h"

namespace capture {

RecordingFile::~RecordingFile() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool RecordingFile::Create(const std::string& target) {
    if (!files::MayReplace(target)) {
        errno = EACCES;
        return false;
    }
    std::vector<char> name(target.begin(), target.end());
    const std::string suffix = ".partXXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    // mkstemp fills in the six X's in place, hence the writable, NUL-terminated copy.
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    temporary_ = name.data();
    target_ = target;
    // mkstemp makes the file private; give it the permissions a new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    ::close(fd);
    return true;
}

bool RecordingFile::Commit() {
    if (temporary_.empty() || ::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
    // Cleared so that the destructor does not unlink the committed file.
    temporary_.clear();
    return true;
}

}  // namespace capture
