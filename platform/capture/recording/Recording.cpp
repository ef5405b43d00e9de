#include "capture/recording/Recording.h"

#include <QLoggingCategory>
#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

std::vector<Recording*>& Running() {
    static std::vector<Recording*> running;
    return running;
}

}  // namespace

Recording::Recording(CaptureDriver& driver, const RecordingSettings& settings, const CompressionSettings& compression, const Clock& clock)
    : driver_(&driver), settings_(settings), compression_(compression), clock_(clock) {
    Running().push_back(this);
    // A tick that threw ends the recording with what it has, rather than leaving it waiting for a tick to come.
    tick_ = clock_.MakeAlarm([this] {
        if (!Guarded("capture timer", "recording tick", [this] { OnTick(); })) Finish(End::TickFailed);
    });
}

Recording::~Recording() {
    std::erase(Running(), this);
    if (driver_) driver_->KeepFrames(0);
}

void Recording::StopAll() {
    for (Recording* recording : Running()) recording->Stop();
}

void Recording::Stop() { Finish(End::Aborted); }

void Recording::ConcludeAllAtExit() {
    const std::vector<Recording*> running = Running();
    // The innermost first, as their loops would have ended.
    for (auto it = running.rbegin(); it != running.rend(); ++it) {
        Recording* recording = *it;
        if (!recording->inLoop_ || recording->loop_.thread() != QThread::currentThread()) continue;
        const InLoop in = *recording->inLoop_;
        recording->inLoop_.reset();
        qCWarning(lcRecording) << "the process is ending: the recording ends here";
        recording->Finish(End::ProcessEnding);
        recording->Conclude(in.path, *in.file, *in.writer, *in.frameWriter);
    }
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
    driver_->KeepFrames(kKeptFrames);
    if (!driver_->WaitFrame(kFirstFrameWaitMs)) return result;
    const Frame* first = driver_->NewestFrame();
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
    if (!writer.Open(file.Descriptor(), width_, height_, FrameRate{1000000, settings_.microSecondsPerFrame}, compression_.codec,
                     compression_.quality, clock_)) {
        qCWarning(lcRecording) << "cannot record:" << QString::fromStdString(writer.Error());
        return result;
    }
    FrameWriterThread frameWriter(writer);
    writer_ = &frameWriter;
    inHand_ = frameWriter.Prepare(*first);

    const std::int64_t period = settings_.microSecondsPerFrame * kNanosecondsPerMicrosecond;
    const std::int64_t limit = settings_.limitSeconds ? *settings_.limitSeconds * kNanosecondsPerSecond : SlotFiller::kUnlimited;
    filler_.emplace(clock_.NowNs(), period, limit, FrameStamp{first->sequence, first->timeNs});
    AbortFilter abortFilter(settings_.abortKeys, [this] { Finish(End::Aborted); });
    static const bool concludedAtExit = std::atexit(ConcludeAllAtExit) == 0;
    if (!concludedAtExit) qCWarning(lcRecording) << "a recording running when the process ends will lose its ending";
    inLoop_ = InLoop{path, &file, &writer, &frameWriter};
    OnTick();
    if (end_ == End::Running) loop_.exec();
    inLoop_.reset();
    // Left without a reason of ours: the application is quitting.
    Finish(End::EventLoopLeft);
    return Conclude(path, file, writer, frameWriter);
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
        closed.clear();
        const bool taken = filler_->Take(FrameStamp{frame->sequence, frame->timeNs}, closed);
        Emit(closed);
        if (taken) inHand_ = writer_->Prepare(*frame);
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
