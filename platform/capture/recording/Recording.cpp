#include "capture/recording/Recording.h"

#include <QAbstractEventDispatcher>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/CaptureDriver.h"
#include "capture/Guard.h"
#include "capture/recording/AbortFilter.h"
#include "capture/recording/AviWriter.h"
#include "capture/recording/FrameWriterThread.h"
#include "files/ReplacingFile.h"

namespace capture {
namespace {

Q_LOGGING_CATEGORY(lcRecording, "capture.recording")

// Frames the driver keeps while recording: this thread may be away for a
// quarter of a second at 30 frames a second without losing one.
constexpr std::size_t kKeptFrames = 8;
constexpr std::int64_t kNanosecondsPerMicrosecond = 1000;
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// How long a thread that ends the process waits for the recordings' own threads to
// conclude them: the writer's backlog, the index and the rename, on a loaded machine.
constexpr auto kAtExitHandOverMs = std::chrono::milliseconds(5000);
// How long a thread that has concluded its recordings at exit then waits for
// the exiting thread to end the process, rather than run on into a program
// whose statics are being destroyed.
constexpr auto kAtExitParkMs = std::chrono::milliseconds(10000);

// Read by an exiting thread too, which may not be the one that makes and ends recordings.
std::mutex& RunningMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Recording*>& Running() {
    static std::vector<Recording*> running;
    return running;
}

// The exiting thread's count of the threads it has handed their recordings to.
struct HandOver {
    std::mutex mutex;
    std::condition_variable answered;
    int pending = 0;
};

// One thread's part of the hand-over: answered when that thread has concluded
// its recordings, or when its call is dropped (the thread ended first).
class HandOverTicket {
public:
    explicit HandOverTicket(std::shared_ptr<HandOver> handOver) : handOver_(std::move(handOver)) {}
    ~HandOverTicket() { Answer(); }
    HandOverTicket(const HandOverTicket&) = delete;
    HandOverTicket& operator=(const HandOverTicket&) = delete;

    void Answer() {
        if (!handOver_) return;
        {
            const std::lock_guard lock(handOver_->mutex);
            --handOver_->pending;
        }
        handOver_->answered.notify_all();
        handOver_.reset();
    }

private:
    std::shared_ptr<HandOver> handOver_;
};

}  // namespace

Recording::Recording(CaptureDriver& driver, const RecordingSettings& settings, const CompressionSettings& compression, const Clock& clock)
    : driver_(&driver), settings_(settings), compression_(compression), clock_(clock) {
    {
        const std::lock_guard lock(RunningMutex());
        Running().push_back(this);
    }
    // A tick that threw ends the recording with what it has, rather than leaving it waiting for a tick to come.
    tick_ = clock_.MakeAlarm([this] {
        if (!Guarded("capture timer", "recording tick", [this] { OnTick(); })) Finish(End::TickFailed);
    });
}

Recording::~Recording() {
    {
        const std::lock_guard lock(RunningMutex());
        std::erase(Running(), this);
    }
    if (driver_) driver_->KeepFrames(0);
}

void Recording::StopAll() {
    std::vector<Recording*> running;
    {
        const std::lock_guard lock(RunningMutex());
        running = Running();
    }
    for (Recording* recording : running) recording->Stop();
}

void Recording::Stop() { Finish(End::Aborted); }

void Recording::ConcludeAllAtExit() { ConcludeAllBeforeProcessEnds(); }

void Recording::ConcludeAllBeforeProcessEnds() {
    ConcludeThisThreadsAtExit();
    HandOverAtExit();
}

bool Recording::ConcludeThisThreadsAtExit() {
    std::vector<Recording*> running;
    {
        const std::lock_guard lock(RunningMutex());
        running = Running();
    }
    bool concluded = false;
    // The innermost first, as their loops would have ended.
    for (auto it = running.rbegin(); it != running.rend(); ++it) {
        Recording* recording = *it;
        if (!recording->inLoop_ || recording->loop_.thread() != QThread::currentThread()) continue;
        const InLoop in = *recording->inLoop_;
        recording->inLoop_.reset();
        qCWarning(lcRecording) << "the process is ending: the recording ends here";
        recording->Finish(End::ProcessEnding);
        recording->concludedAtExit_ = recording->Conclude(in.path, *in.file, *in.writer, *in.frameWriter);
        concluded = true;
    }
    return concluded;
}

void Recording::HandOverAtExit() {
    std::vector<QThread*> threads;
    {
        const std::lock_guard lock(RunningMutex());
        for (Recording* recording : Running()) {
            QThread* thread = recording->loop_.thread();
            if (thread != QThread::currentThread() && std::find(threads.begin(), threads.end(), thread) == threads.end())
                threads.push_back(thread);
        }
    }
    if (threads.empty()) return;
    auto handOver = std::make_shared<HandOver>();
    for (QThread* thread : threads) {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread);
        if (!dispatcher) continue;
        {
            const std::lock_guard lock(handOver->mutex);
            ++handOver->pending;
        }
        auto ticket = std::make_shared<HandOverTicket>(handOver);
        // Delivered by whichever loop that thread runs, the recording's or one inside it.
        QMetaObject::invokeMethod(
            dispatcher,
            [ticket] {
                const bool concluded = ConcludeThisThreadsAtExit();
                ticket->Answer();
                // The process ends on the other thread; this one touches nothing meanwhile.
                if (concluded) std::this_thread::sleep_for(kAtExitParkMs);
            },
            Qt::QueuedConnection);
    }
    std::unique_lock lock(handOver->mutex);
    if (!handOver->answered.wait_for(lock, kAtExitHandOverMs, [&] { return handOver->pending <= 0; }))
        qCWarning(lcRecording) << "the process is ending, and a recording's thread did not answer in time: its recording "
                                  "loses its ending";
}

void Recording::DriverGone() {
    driver_ = nullptr;
    Finish(End::DriverTaken);
}

void Recording::Finish(End why) {
    if (end_ != End::Running) return;
    end_ = why;
    tick_->Cancel();
    if (loop_.isRunning()) loop_.quit();
}

Recording::Result Recording::Record(const std::string& path) {
    Result result;
    if (settings_.microSecondsPerFrame <= 0) return result;
    // Kept from before the first frame, so that no frame after it is missed.
    using Codec = CompressionSettings::Codec;
    Codec codec = compression_.codec;
    asSent_ = codec == Codec::MotionJpegAsSent && driver_->KeepCameraFrames(kKeptFrames);
    if (codec == Codec::MotionJpegAsSent && !asSent_) {
        qCInfo(lcRecording) << "the camera sends no Motion JPEG now: its frames are compressed to Motion JPEG here";
        codec = Codec::MotionJpeg;
    }
    if (!asSent_) driver_->KeepFrames(kKeptFrames);
    if (!driver_->WaitFrame(kFirstFrameWaitMs)) return result;
    // As sent, the first frame is a kept one: only those carry the camera's bytes.
    const std::vector<const Frame*> kept = asSent_ ? driver_->FramesAfter(0) : std::vector<const Frame*>{};
    const Frame* first = asSent_ ? (kept.empty() ? nullptr : kept.back()) : driver_->NewestFrame();
    if (!first || first->Empty()) return result;
    // Valid until the next pump: nothing below pumps before the first frame is taken.
    lastSequence_ = first->sequence;
    width_ = first->width;
    height_ = first->height;

    // A part file beside the capture file that a crash leaves behind, named for
    // it; written through its descriptor alone, and in the capture file's place
    // only once complete.
    files::ReplacingFile file;
    if (!file.Create(path, files::ReplacingFile::Kind::Recording)) {
        const int error = errno;
        qCWarning(lcRecording) << "cannot record into" << QString::fromStdString(path) << ":"
                               << QString::fromStdString(file.CreateFailure(error));
        return result;
    }
    AviWriter writer;
    // The writer's flushes keep the recording's time too.
    if (!writer.Open(file.Descriptor(), width_, height_, FrameRate{1000000, settings_.microSecondsPerFrame}, codec, compression_.quality,
                     clock_)) {
        qCWarning(lcRecording) << "cannot record:" << QString::fromStdString(writer.Error());
        return result;
    }
    FrameWriterThread frameWriter(writer);
    if (asSent_) {
        first = TakeFirstAsSent(frameWriter, kept);
        if (!first) {
            qCWarning(lcRecording).noquote() << "cannot record: the camera's frames are broken (" + QString::fromStdString(leftOutWhy_) +
                                                    ")";
            return result;
        }
    } else {
        inHand_ = frameWriter.Prepare(*first);
    }
    writer_ = &frameWriter;

    const std::int64_t period = settings_.microSecondsPerFrame * kNanosecondsPerMicrosecond;
    const std::int64_t limit = settings_.limitSeconds ? *settings_.limitSeconds * kNanosecondsPerSecond : SlotFiller::kUnlimited;
    filler_.emplace(clock_.NowNs(), period, limit, FrameStamp{first->sequence, first->timeNs});
    AbortFilter abortFilter(settings_.abortKeys, [this] { Finish(End::Aborted); });
    static const bool concludedAtExit = std::atexit(ConcludeAllAtExit) == 0;
    if (!concludedAtExit) qCWarning(lcRecording) << "a recording running when the process ends will lose its ending";
    inLoop_ = InLoop{path, &file, &writer, &frameWriter};
    OnTick();
    if (end_ == End::Running) loop_.exec();
    if (concludedAtExit_) return *concludedAtExit_;
    inLoop_.reset();
    // Left without a reason of ours: the application is quitting.
    Finish(End::EventLoopLeft);
    return Conclude(path, file, writer, frameWriter);
}

const Frame* Recording::TakeFirstAsSent(FrameWriterThread& frameWriter, const std::vector<const Frame*>& kept) {
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if ((*it)->width != width_ || (*it)->height != height_) break;
        inHand_ = frameWriter.Prepare(**it, &leftOutWhy_);
        if (inHand_) return *it;
    }
    return nullptr;
}

Recording::Result Recording::Conclude(const std::string& path, files::ReplacingFile& file, AviWriter& writer,
                                      FrameWriterThread& frameWriter) {
    Result result;
    if (end_ != End::WriteFailed) {
        std::vector<SlotFill> closed;
        filler_->Stop(clock_.NowNs(), closed);
        Emit(closed);
    }
    frameWriter.Finish();
    writer_ = nullptr;
    const bool closed = writer.Close();
    // After Close: an index that no longer fits counts as a full disk too.
    const bool diskFull = writer.DiskFull();
    const bool writeFailed = !diskFull && (end_ == End::WriteFailed || frameWriter.Failed());
    result.counts = filler_->Counts();
    result.counts.repeated += writerRefused_;
    result.counts.lost += writerRefused_;
    if (diskFull && closed && writer.FramesWritten() > 0) {
        // Ends at the last whole frame, index and all; the answer still says it failed.
        if (file.KeepPartial(&result.keptPartial))
            qCWarning(lcRecording).noquote() << QString::fromStdString(writer.Error()) + ": the recording ends after"
                                             << writer.FramesWritten() << "frames, kept as"
                                             << ('"' + QString::fromStdString(result.keptPartial) + '"');
        else qCWarning(lcRecording) << "the disk is full, and the recording cannot be kept";
        result.counts.written = writer.FramesWritten();
        return result;
    }
    const bool whole = closed && !writeFailed && !diskFull && result.counts.written > 0;
    result.committed = whole && file.Commit(&result.keptPartial);
    if (whole && !result.committed) {
        const int error = errno;
        const QString why =
            QStringLiteral("the recording cannot take the name \"%1\" (%2)").arg(QString::fromStdString(path), std::strerror(error));
        if (!result.keptPartial.empty())
            qCWarning(lcRecording).noquote() << why << "and is kept as" << ('"' + QString::fromStdString(result.keptPartial) + '"');
        else qCWarning(lcRecording).noquote() << why << "and is lost: its part file was taken away";
    }
    if (!closed || writeFailed || diskFull) qCWarning(lcRecording) << "recording failed:" << QString::fromStdString(writer.Error());
    if (leftOut_ > 0)
        qCWarning(lcRecording).noquote() << "left out" << leftOut_ << "broken Motion JPEG frame" + QString(leftOut_ == 1 ? "" : "s")
                                         << "of the camera's (the last:" << QString::fromStdString(leftOutWhy_) + ");"
                                         << "their time slots hold the frame before";
    if (result.counts.repeated > 0)
        qCInfo(lcRecording) << "recorded" << result.counts.written << "time slots;" << result.counts.repeated
                            << "of them repeat the frame before," << result.counts.lost
                            << "of these for frames lost because the machine or the device fell behind";
    return result;
}

void Recording::Emit(const std::vector<SlotFill>& closed) {
    for (const SlotFill& fill : closed) {
        if (fill.repeat) {
            writer_->PushRepeat();
        } else if (!writer_->PushFrame(inHand_)) {
            // The writer thread is that far behind: this slot keeps the frame before.
            writer_->PushRepeat();
            ++writerRefused_;
        }
    }
}

void Recording::OnTick() {
    if (end_ != End::Running) return;
    if (writer_->Failed()) {
        Finish(End::WriteFailed);
        return;
    }
    // Read before the frames are, so that every frame taken by then is among them.
    const std::int64_t now = clock_.NowNs();
    if (!driver_->Pump()) {
        // Unplugged or disconnected: the file keeps what came before.
        Finish(End::DeviceGone);
        return;
    }
    const std::vector<const Frame*> frames = driver_->FramesAfter(lastSequence_);
    std::vector<SlotFill> closed;
    for (const Frame* frame : frames) {
        if (frame->width != width_ || frame->height != height_) {
            // Switched to another size: the file keeps what came before.
            Finish(End::DeviceGone);
            return;
        }
        lastSequence_ = frame->sequence;
        FrameBytes prepared;
        if (asSent_) {
            // Looked over before it may take a slot: a broken frame is left out, so the slot keeps the frame before.
            prepared = writer_->Prepare(*frame, &leftOutWhy_);
            if (!prepared) {
                ++leftOut_;
                continue;
            }
        }
        closed.clear();
        const bool taken = filler_->Take(FrameStamp{frame->sequence, frame->timeNs}, closed);
        Emit(closed);
        if (taken) inHand_ = asSent_ ? std::move(prepared) : writer_->Prepare(*frame);
    }
    closed.clear();
    filler_->Advance(now, closed);
    Emit(closed);
    if (filler_->LimitReached(now)) {
        Finish(End::Limit);
        return;
    }
    tick_->SetFor(filler_->NextDeadlineNs());
}

}  // namespace capture
