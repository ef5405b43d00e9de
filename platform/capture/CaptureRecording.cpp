#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "capture/CaptureWindow.h"
#include "capture/recording/AviWriter.h"
#include "capture/recording/FrameWriterThread.h"
#include "files/ReplacingFile.h"
#include "text/CodePage.h"

namespace capture {
namespace {

Q_LOGGING_CATEGORY(lcRecording, "capture.recording")

// Frames the driver keeps while recording: this thread may be away for a
// quarter of a second at 30 frames a second without losing one.
constexpr std::size_t kKeptFrames = 8;
constexpr qint64 kNanosecondsPerMicrosecond = 1000;
constexpr qint64 kNanosecondsPerSecond = 1000000000;

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The recording's own file beside the capture file, named like the files that
// files::ReplacingFile makes. The muxer writes it by name, since it seeks back
// to fill in sizes and indexes; it replaces the capture file only once it is
// complete, and is removed otherwise.
class RecordingFile {
public:
    RecordingFile() = default;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    ~RecordingFile() {
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
    }

    bool Create(const std::string& target) {
        if (!files::MayReplace(target)) {
            errno = EACCES;
            return false;
        }
        std::vector<char> name(target.begin(), target.end());
        const std::string suffix = ".partXXXXXX";
        name.insert(name.end(), suffix.begin(), suffix.end());
        name.push_back('\0');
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
    const std::string& Path() const { return temporary_; }
    bool Commit() {
        if (temporary_.empty() || ::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
        temporary_.clear();
        return true;
    }

private:
    std::string target_;
    std::string temporary_;
};

// Stops a recording on the key and buttons its settings name, wherever in the
// application they are pressed; the press goes no further.
class AbortFilter final : public QObject {
public:
    AbortFilter(const CAPTUREPARMS& parms, std::function<void()> onAbort)
        : escape_(parms.fAbortOnEscape != FALSE),
          left_(parms.fAbortLeftMouse != FALSE),
          right_(parms.fAbortRightMouse != FALSE),
          onAbort_(std::move(onAbort)) {
        if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
    }
    ~AbortFilter() override {
        if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::ShortcutOverride:
                // Claimed, so that no shortcut on Escape takes the key press from us.
                if (escape_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                    event->accept();
                    return true;
                }
                break;
            case QEvent::KeyPress:
                if (escape_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                    onAbort_();
                    return true;
                }
                break;
            case QEvent::MouseButtonPress: {
                const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
                if ((left_ && button == Qt::LeftButton) || (right_ && button == Qt::RightButton)) {
                    onAbort_();
                    return true;
                }
                break;
            }
            default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool escape_;
    bool left_;
    bool right_;
    std::function<void()> onAbort_;
};

}  // namespace

bool CaptureWindow::SetCaptureFile(const char* fileName) {
    if (!fileName || !*fileName) return false;
    captureFile_ = fileName;
    return true;
}

bool CaptureWindow::SaveCaptureFileAs(const char* fileName) {
    if (!fileName || !*fileName || captureFile_.empty()) return false;
    const std::string source = text::AnsiToFileName(captureFile_);
    const std::string target = text::AnsiToFileName(fileName);
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;  // nothing recorded yet: nothing to save
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    // Saving onto the capture file itself, by whatever name: it already is there.
    if (SameFile(source, target)) {
        ::close(in);
        return true;
    }
    files::ReplacingFile out;
    bool ok = out.Create(target);
    std::vector<char> buffer(1 << 20);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = out.Write(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(in);
    return ok && out.Commit();
}

bool CaptureWindow::SetSequenceSetup(WPARAM size, LPARAM parms) {
    if (size != sizeof(CAPTUREPARMS) || parms == 0) return false;
    CAPTUREPARMS wanted;
    std::memcpy(&wanted, reinterpret_cast<const void*>(parms), sizeof wanted);
    if (wanted.dwRequestMicroSecPerFrame == 0) return false;
    captureParms_ = wanted;
    return true;
}

bool CaptureWindow::GetSequenceSetup(WPARAM size, LPARAM parms) const {
    if (size != sizeof(CAPTUREPARMS) || parms == 0) return false;
    std::memcpy(reinterpret_cast<void*>(parms), &captureParms_, sizeof captureParms_);
    return true;
}

// Keeps the time slots on the user-interface thread in a nested event loop, so
// that the preview, the abort key and the rest of the program stay live; the
// frames are compressed and written on a thread of their own. Time slot k runs
// from start + k * period for one period and gets the newest frame taken
// before its end, or the frame before again when none came. Slots go by the
// frames' own times, which the driver keeps with them, so a moment when this
// thread was busy costs the file nothing; and the file always runs as long as
// the recording did.
bool CaptureWindow::CaptureSequence() {
    if (captureFile_.empty()) return false;
    const CAPTUREPARMS parms = captureParms_;
    const CompressionSettings compression = compression_;
    if (parms.dwRequestMicroSecPerFrame == 0) return false;

    QPointer<QObject> window(&recordingGuard_);
    recording_ = true;
    const auto notRecording = qScopeGuard([&] {
        if (window) recording_ = false;
    });
    // Kept from before the first frame, so that no frame after it is missed.
    driver_->KeepFrames(kKeptFrames);
    const auto stopKeeping = qScopeGuard([&] {
        if (window && driver_) driver_->KeepFrames(0);
    });
    const Frame* first = driver_->WaitFrame(kFirstFrameWaitMs);
    if (!first || first->Empty()) return false;
    const int width = first->width;
    const int height = first->height;
    Frame pending = *first;  // the newest frame for the slot now open
    bool havePending = true;
    std::uint64_t lastSequence = first->sequence;

    const std::string path = text::AnsiToFileName(captureFile_);
    if (IsDirectory(path)) return false;
    RecordingFile file;
    if (!file.Create(path)) {
        const int error = errno;
        qCWarning(lcRecording) << "cannot record into" << QString::fromStdString(path) << ":" << std::strerror(error);
        return false;
    }
    AviWriter writer;
    if (!writer.Open(file.Path(), width, height, FrameRate{1000000, parms.dwRequestMicroSecPerFrame}, compression.codec,
                     compression.quality)) {
        qCWarning(lcRecording) << "cannot record:" << QString::fromStdString(writer.Error());
        return false;
    }

    FrameWriterThread frameWriter(writer);

    const qint64 period = static_cast<qint64>(parms.dwRequestMicroSecPerFrame) * kNanosecondsPerMicrosecond;
    const bool limited = parms.fLimitEnabled != FALSE;
    const qint64 limit = limited ? static_cast<qint64>(parms.wTimeLimit) * kNanosecondsPerSecond : 0;
    // Slots that start before the limit: 2 s at 10 frames a second are slots 0 to 19.
    const qint64 slotCount = limited ? (limit + period - 1) / period : std::numeric_limits<qint64>::max();

    enum class End { Running, Limit, Aborted, DeviceGone, WindowGone, EventLoopLeft, WriteFailed };
    End end = End::Running;
    qint64 written = 0;
    qint64 dropped = 0;
    qint64 repeated = 0;
    std::int64_t start = 0;
    const auto slotEnd = [&](qint64 slot) { return start + (slot + 1) * period; };
    const auto closeSlot = [&] {
        if (!havePending) {
            frameWriter.PushRepeat();
            ++repeated;
        } else if (!frameWriter.PushFrame(pending)) {
            // The writer thread is that far behind: this slot keeps the frame before.
            frameWriter.PushRepeat();
            ++repeated;
            ++dropped;
        }
        havePending = false;
        ++written;
    };

    QEventLoop loop;
    QTimer tick;
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer);
    const auto finish = [&](End why) {
        if (end != End::Running) return;
        end = why;
        tick.stop();
        if (loop.isRunning()) loop.quit();
    };
    QObject::connect(&recordingGuard_, &QObject::destroyed, &loop, [&] { finish(End::WindowGone); });
    AbortFilter abortFilter(parms, [&] { finish(End::Aborted); });

    const auto onTick = [&] {
        if (end != End::Running) return;
        if (frameWriter.Failed()) {
            finish(End::WriteFailed);
            return;
        }
        // Read before the frames are, so that every frame taken by then is among them.
        const std::int64_t now = FrameClockNowNs();
        const std::vector<const Frame*> frames = driver_ ? driver_->FramesAfter(lastSequence) : std::vector<const Frame*>{};
        if (frames.empty() && !(driver_ && driver_->CurrentFrame())) {
            // Unplugged or disconnected: the file keeps what came before.
            finish(End::DeviceGone);
            return;
        }
        for (const Frame* frame : frames) {
            if (frame->width != width || frame->height != height) {
                // Switched to another size: the file keeps what came before.
                finish(End::DeviceGone);
                return;
            }
            // Frames missing between these never reached the file.
            dropped += static_cast<qint64>(frame->sequence - lastSequence - 1);
            lastSequence = frame->sequence;
            while (written < slotCount && frame->timeNs >= slotEnd(written)) closeSlot();
            if (written >= slotCount) break;
            pending = *frame;
            havePending = true;
        }
        while (written < slotCount && slotEnd(written) <= now) closeSlot();
        if (limited && now - start >= limit) {
            finish(End::Limit);
            return;
        }
        const std::int64_t next = limited ? std::min(slotEnd(written), start + limit) : slotEnd(written);
        const qint64 waitNs = std::max<qint64>(0, next - FrameClockNowNs());
        tick.start(static_cast<int>(std::min<qint64>((waitNs + 999999) / 1000000, std::numeric_limits<int>::max())));
    };
    QObject::connect(&tick, &QTimer::timeout, &loop, onTick);

    start = FrameClockNowNs();
    onTick();
    if (end == End::Running) loop.exec();
    // Left without a reason of ours: the application is quitting.
    if (end == End::Running) finish(End::EventLoopLeft);
    tick.stop();
    // The slots begun by now, to the limit when it was reached.
    const qint64 begun = std::min((FrameClockNowNs() - start) / period + 1, slotCount);
    const qint64 toWrite = end == End::Limit ? slotCount : begun;
    if (end != End::WriteFailed)
        while (written < toWrite) closeSlot();

    frameWriter.Finish();
    if (frameWriter.Failed()) end = End::WriteFailed;
    const bool closed = writer.Close();
    const bool ok = closed && end != End::WriteFailed && written > 0 && file.Commit();
    if (!closed || end == End::WriteFailed) qCWarning(lcRecording) << "recording failed:" << QString::fromStdString(writer.Error());
    if (dropped > 0 || repeated > 0)
        qCInfo(lcRecording) << "recorded" << written << "time slots;" << repeated << "of them repeat the frame before;" << dropped
                            << "frames lost because the machine fell behind";
    if (window) {
        framesCaptured_ = static_cast<DWORD>(std::min<qint64>(written, std::numeric_limits<DWORD>::max()));
        framesDropped_ = static_cast<DWORD>(std::min<qint64>(dropped, std::numeric_limits<DWORD>::max()));
        framesRepeated_ = static_cast<DWORD>(std::min<qint64>(repeated, std::numeric_limits<DWORD>::max()));
    }
    return ok;
}

}  // namespace capture
