#pragma once

#include <QEventLoop>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureSettings.h"
#include "capture/Clock.h"
#include "capture/Frame.h"
#include "capture/recording/AviFileWriter.h"
#include "capture/recording/SlotFiller.h"

namespace files {
class ReplacingFile;
}

namespace capture {

class AviWriter;
class CaptureDriver;
class FrameWriterThread;

// One recording from a driver into a file. The time slots are kept on the
// user-interface thread in a nested event loop, so that the preview, the abort
// key and the rest of the program stay live; which frame fills which slot is
// SlotFiller's arithmetic on the frames' own times, which the driver keeps
// with them, so a moment when this thread was busy costs the file nothing. The
// slots and the limit are kept on the driver's clock. The frames are compressed
// and written on a thread of their own.
class Recording {
public:
    // The shortest frame period a recording takes, 1000 frames a second: more
    // than any camera the library drives delivers, and past it the AVI muxer
    // can no longer keep the frames' times apart.
    static constexpr std::int64_t kShortestMicroSecPerFrame = 1000;

    struct Result {
        bool committed = false;  // the file is complete under its name
        // The disk filled, or the finished file could not take its name: what
        // was recorded is kept under this name (the capture file's when there
        // was none, else beside it, else the part file's own).
        std::string keptPartial;
        SlotCounts counts;
    };

    // clock: the one the driver keeps its frames' times on.
    Recording(CaptureDriver& driver, const RecordingSettings& settings, const CompressionSettings& compression, const Clock& clock);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Records into path (a file-system name) until the time limit, the abort
    // key or button, the device going away, DriverGone or Stop.
    Result Record(const std::string& path);
    // The driver is about to go with its window: the recording ends with what
    // it has and touches the driver no more.
    void DriverGone();
    // Ends the recording as the abort key does.
    void Stop();
    // Every recording running now, as the abort key does: for an orderly end of the process.
    static void StopAll();
    // The process is about to end, and Record may never return: by exit() from
    // inside its loop, or by the toolkit from a thread of its own while the
    // loop runs on (Qt's Wayland plug-in ends it so when its compositor goes).
    // The files are concluded on the threads that run their loops; on any
    // other thread this waits for them, within kAtExitHandOverMs. Any thread.
    static void ConcludeAllBeforeProcessEnds();

private:
    enum class End { Running, Limit, Aborted, DeviceGone, DriverTaken, EventLoopLeft, TickFailed, WriteFailed, ProcessEnding };
    void Finish(End why);
    // What follows the loop: the last slots, the writer's end, the file kept or committed.
    Result Conclude(const std::string& path, files::ReplacingFile& file, AviWriter& writer, FrameWriterThread& frameWriter);
    // Registered with atexit by the first recording.
    static void ConcludeAllAtExit();
    // Concludes the recordings whose loops run on this thread, innermost first;
    // whether there was one.
    static bool ConcludeThisThreadsAtExit();
    // Every other thread with a recording concludes its own, and this one waits for them.
    static void HandOverAtExit();
    void OnTick();
    // Hands the closed slots to the writer thread; a non-repeat slot holds the frame in hand.
    void Emit(const std::vector<SlotFill>& closed);
    // As sent: the newest kept frame that is whole, prepared into inHand_; null when none is.
    const Frame* TakeFirstAsSent(FrameWriterThread& frameWriter, const std::vector<const Frame*>& kept);

    CaptureDriver* driver_;
    const RecordingSettings settings_;
    const CompressionSettings compression_;
    const Clock& clock_;
    End end_ = End::Running;
    QEventLoop loop_;
    std::unique_ptr<Alarm> tick_;
    std::optional<SlotFiller> filler_;
    FrameWriterThread* writer_ = nullptr;
    // Record's own file and writers, while its loop runs.
    struct InLoop {
        std::string path;
        files::ReplacingFile* file;
        AviWriter* writer;
        FrameWriterThread* frameWriter;
    };
    std::optional<InLoop> inLoop_;
    // Concluded at exit while its loop ran: what Record answers if it returns.
    std::optional<Result> concludedAtExit_;
    // The newest frame taken, already in the file's layout: each frame is copied once.
    FrameBytes inHand_;
    std::uint64_t lastSequence_ = 0;  // the newest frame seen
    int width_ = 0;
    int height_ = 0;
    std::int64_t writerRefused_ = 0;  // frames the writer thread had no room for
    // The camera's Motion JPEG frames stored as it sent them (the frames carry no pixels then).
    bool asSent_ = false;
    std::int64_t leftOut_ = 0;  // broken frames of the camera's, left out
    std::string leftOutWhy_;
};

}  // namespace capture
