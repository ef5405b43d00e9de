#pragma once

#include <string>

namespace capture {

// The recording's own file beside the capture file, named like the files that
// files::ReplacingFile makes. The muxer writes it by name, since it seeks back
// to fill in sizes and indexes; it replaces the capture file only once it is
// complete, and is removed otherwise.
class RecordingFile {
public:
    RecordingFile() = default;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    ~RecordingFile();

    // False with errno set when the capture file may not be replaced or the directory takes no file.
    bool Create(const std::string& target);
    const std::string& Path() const { return temporary_; }
    bool Commit();

private:
    std::string target_;
    std::string temporary_;
};

}  // namespace capture
