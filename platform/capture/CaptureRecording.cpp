/*
 * Handles a capture window's recording messages: naming the capture file, copying it to another
 * name, storing and returning the sequence setup, and running a recording. The setup is kept as
 * the raw CAPTUREPARMS and becomes RecordingSettings only when a sequence starts, through
 * SettingsOf. CaptureSequence hands RunSequence copies of the settings, the compression and the
 * file name, plus a share of the SequenceState. While the recording runs it is published in
 * state->running, and its counts land in state->last when it ends.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <vector>

#include "capture/CaptureWindow.h"
#include "capture/recording/Recording.h"
#include "files/RegularFile.h"
#include "files/ReplacingFile.h"
#include "text/CodePage.h"

namespace capture {
namespace {

// Two names are one file when both can be stat'ed and share device and inode, so a hard link or
// another spelling of the path counts; if either stat fails, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The published setup, read once, as the recording takes it.
RecordingSettings SettingsOf(const CAPTUREPARMS& parms) {
    RecordingSettings settings;
    settings.microSecondsPerFrame = parms.dwRequestMicroSecPerFrame;
    // wTimeLimit is read only when the limit is enabled; otherwise limitSeconds stays empty and
    // the recording runs until it is stopped.
    if (parms.fLimitEnabled != FALSE) settings.limitSeconds = parms.wTimeLimit;
    settings.abortKeys = {parms.fAbortOnEscape != FALSE, parms.fAbortLeftMouse != FALSE, parms.fAbortRightMouse != FALSE};
    return settings;
}

}  // namespace

bool CaptureWindow::SetCaptureFile(const char* fileName) {
    if (!fileName || !*fileName) return false;
    // Only the converted name is stored; nothing is opened or created here, so whether the file
    // exists is found out by a later save or recording.
    captureFile_ = text::AnsiToExactFileName(fileName);
    return true;
}

bool CaptureWindow::SaveCaptureFileAs(const char* fileName) {
    if (!fileName || !*fileName || captureFile_.empty()) return false;
    const std::string& source = captureFile_;
    const std::string target = text::AnsiToExactFileName(fileName);
    // Nothing recorded yet, or a name that is no regular file (a FIFO would
    // hold this thread until a writer came): nothing to save.
    files::RegularFile in;
    if (!in.Open(source)) return false;
    // Saving onto the capture file itself, by whatever name: it already is there.
    if (SameFile(source, target)) return true;
    files::ReplacingFile out;
    bool ok = out.Create(target);
    std::vector<char> buffer(1 << 20);
    while (ok) {
        const ssize_t n = ::read(in.Descriptor(), buffer.data(), buffer.size());
        // A read interrupted by a signal is retried, not taken as an error or as the end of the
        // file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // Zero is the end of the file and leaves ok as the last write set it; a failed read has
        // already set ok false before breaking out.
        if (n <= 0) break;
        ok = out.Write(buffer.data(), static_cast<std::size_t>(n));
    }
    // Commit runs only when every read and write succeeded; a failed copy returns false without
    // reaching it.
    return ok && out.Commit();
}

bool CaptureWindow::SetSequenceSetup(WPARAM size, LPARAM parms) {
    if (size != sizeof(CAPTUREPARMS) || parms == 0) return false;
    CAPTUREPARMS wanted;
    // Copied into a local first, so a rejected setup leaves captureParms_ exactly as it was.
    std::memcpy(&wanted, reinterpret_cast<const void*>(parms), sizeof wanted);
    // A frame interval shorter than the recording can take refuses the whole setup.
    if (wanted.dwRequestMicroSecPerFrame < Recording::kShortestMicroSecPerFrame) return false;
    captureParms_ = wanted;
    return true;
}

bool CaptureWindow::GetSequenceSetup(WPARAM size, LPARAM parms) const {
    if (size != sizeof(CAPTUREPARMS) || parms == 0) return false;
    std::memcpy(reinterpret_cast<void*>(parms), &captureParms_, sizeof captureParms_);
    return true;
}

bool CaptureWindow::CaptureSequence() {
    if (captureFile_.empty()) return false;
    // sequence_ is passed by value, so the shared state outlives the window if the window is
    // destroyed while Record runs.
    return RunSequence(sequence_, *driver_, SettingsOf(captureParms_), compression_, clock_, captureFile_);
}

bool CaptureWindow::RunSequence(std::shared_ptr<SequenceState> state, CaptureDriver& driver, RecordingSettings settings,
                                CompressionSettings compression, const Clock& clock, std::string file) {
    Recording recording(driver, settings, compression, clock);
    state->running = &recording;
    // The guard clears running on every way out of Record, an exception included, so State() stops
    // answering Recording.
    const auto done = qScopeGuard([&] { state->running = nullptr; });
    const Recording::Result result = recording.Record(file);
    state->last = result.counts;
    return result.committed;
}

}  // namespace capture
