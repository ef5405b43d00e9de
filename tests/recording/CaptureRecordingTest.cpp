/*
 * Drives a capture window through its window messages and checks what recording does: the sequence
 * setup, recording pattern frames into AVI files with each codec, the ways a recording stops or
 * fails, a missing recorder module, saving copies, and a disk that fills up. CaptureRecordingTest
 * builds a form holding a 320 x 240 capture window, gives each test a temporary directory, and
 * wraps each message in a helper. CaptureRecordingFakeClockTest hands the window a fake clock and
 * runs a script inside the recording's own loop, so that slot counts come out exact. Parameterised
 * suites take tables of cases, named through CaseName. Several tests read their files back with
 * the video probe and decoder helpers, and those tests first assert that the tools are installed.
 */
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureDriver.h"
#include "capture/CaptureSettings.h"
#include "capture/CaptureWindow.h"
#include "capture/Clock.h"
#include "capture/Frame.h"
#include "capture/Vfw.h"
#include "capture/drivers/PatternDriver.h"
#include "capture/recording/RecorderModule.h"
#include "capture/recording/Recording.h"
#include "support/DriversSetting.h"
#include "support/FakeClock.h"
#include "support/InstalledTools.h"
#include "support/LogCapture.h"
#include "support/ModalAnswerer.h"
#include "support/RecordedVideo.h"
#include "vcl/Forms.h"
#include "win/Window.h"

namespace {

using namespace std::chrono_literals;
using capture::Frame;
using Codec = capture::CompressionSettings::Codec;

// Views the frame's pixel bytes in place without copying them, so the view is only valid while the
// frame lives and is not written to; hashing it gives a cheap fingerprint of one picture.
std::string_view Bytes(const Frame& frame) { return {reinterpret_cast<const char*>(frame.bgr.data()), frame.bgr.size()}; }

// Every picture the pattern driver can show at its default size: the square
// repeats after 2 * (width - side) frames.
std::set<std::size_t> PatternPictures() {
    // A fresh driver always starts from the same picture, so the set depends only on the frame
    // number n.
    capture::PatternDriver pattern;
    std::set<std::size_t> pictures;
    Frame frame;
    // Runs 640 frames, which is more than 2 * (320 - side) for any square side of at least one
    // pixel, so every picture in the cycle is hashed at least once.
    for (std::uint64_t n = 0; n < 2 * 320; ++n) {
        pattern.Render(n, frame);
        // Hashes stand in for whole pictures, and the set drops repeats, so its size counts
        // distinct pictures rather than frames.
        pictures.insert(std::hash<std::string_view>{}(Bytes(frame)));
    }
    return pictures;
}

// Names each case of a table after its name field.
struct CaseName {
    // Googletest uses the returned string as each case's suffix, so every name field in the tables
    // below is letters only and unique within its table.
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& row) const {
        return row.param.name;
    }
};

// The colour bars and the grey ramp, which never move.
constexpr int kStillRows = 240 * 5 / 6;

// Sets up a fresh form and capture window for each test and removes both afterwards. The helpers
// wrap one window message each and return its raw answer, so tests can compare it against TRUE or
// FALSE.
class CaptureRecordingTest : public testing::Test {
protected:
    // An invalid temporary directory stops the test here, before any window exists, because every
    // path the tests use lives inside it.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        form_ = std::make_unique<TForm>(nullptr);
        form_->Widget()->resize(320, 240);
        form_->Widget()->show();
        // The window is a child of the form and has the form's full 320 x 240 size. WindowClock is
        // called here in SetUp, after the derived fixture has been fully built, so an override
        // such as the fake clock's is the one that is used.
        window_ = capture::CaptureWindow::Create("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, form_->Handle(), WindowClock());
        ASSERT_NE(window_, nullptr);
    }
    virtual const capture::Clock& WindowClock() const { return capture::FrameClock(); }
    // The window goes first and then the form that is its parent, so the window is never left with
    // a destroyed parent. DestroyWindow is also reached when a test has already destroyed the
    // window.
    void TearDown() override {
        DestroyWindow(window_);
        form_.reset();
    }

    bool Connect() { return SendMessageA(window_, WM_CAP_DRIVER_CONNECT, 0, 0) != 0; }
    // Builds an absolute path inside the test directory; an argument such as "missing/clip.avi"
    // yields a path whose folder does not exist.
    std::string Path(const char* name) const { return QDir(dir_.path()).filePath(QString::fromUtf8(name)).toStdString(); }
    LRESULT SetCaptureFile(const std::string& name) {
        return SendMessageA(window_, WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    LRESULT SaveAs(const std::string& name) {
        return SendMessageA(window_, WM_CAP_FILE_SAVEASA, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    LRESULT Sequence() { return SendMessageA(window_, WM_CAP_SEQUENCE, 0, 0); }
    // The read's answer is checked with EXPECT rather than ASSERT because the helper returns a
    // value; a refused read still returns the struct.
    CAPTUREPARMS Parms() {
        CAPTUREPARMS parms;
        EXPECT_EQ(SendMessageA(window_, WM_CAP_GET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);
        return parms;
    }
    void SetParms(const CAPTUREPARMS& parms) {
        ASSERT_EQ(SendMessageA(window_, WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);
    }
    // A recording that stops by itself after the given seconds.
    void SetTimeLimited(DWORD microSecondsPerFrame, UINT seconds) {
        CAPTUREPARMS parms = Parms();
        parms.dwRequestMicroSecPerFrame = microSecondsPerFrame;
        parms.fLimitEnabled = TRUE;
        parms.wTimeLimit = seconds;
        SetParms(parms);
    }
    // Picks the compressor in the compression dialog, as a user would.
    void ChooseCodec(Codec codec, int quality) {
        // The answerer's callback runs on the modal dialog that the message opens: index 1 of the
        // codec box picks Motion JPEG and index 0 picks uncompressed, then OK is clicked.
        ModalAnswerer answerer([&](QWidget* dialog) {
            dialog->findChild<QComboBox*>(QStringLiteral("codec"))->setCurrentIndex(codec == Codec::MotionJpeg ? 1 : 0);
            dialog->findChild<QSpinBox*>(QStringLiteral("quality"))->setValue(quality);
            dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
        });
        ASSERT_EQ(SendMessageA(window_, WM_CAP_DLG_VIDEOCOMPRESSION, 0, 0), TRUE);
        // Exactly one dialog must have been answered: zero would mean the message never opened it,
        // and two would mean it opened twice.
        ASSERT_EQ(answerer.Windows().size(), 1u);
    }
    // Lists hidden files too, so a leftover temporary or partial file shows up in the comparisons
    // the tests make.
    QStringList Files() const { return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    // Declared first, so it is built before the directory and the window and destroyed after them.
    DriversSetting drivers_{"pattern"};
    QTemporaryDir dir_;
    std::unique_ptr<TForm> form_;
    HWND window_ = nullptr;
};

// Recordings on a fake clock: time moves only as the script inside the
// recording's loop moves it, so that each rule holds to the slot.
class CaptureRecordingFakeClockTest : public CaptureRecordingTest {
protected:
    // The fake clock is a member of this fixture, so it is built before SetUp asks for the
    // window's clock.
    const capture::Clock& WindowClock() const override { return clock_; }
    // WM_CAP_SEQUENCE with script run inside its loop. What still runs after the
    // script is stopped, so that a broken rule fails the test instead of hanging it.
    LRESULT SequenceScripted(const std::function<void()>& script) {
        // The timer's context object dies when this method returns, and Qt then drops a shot that
        // has not fired, so a script never runs after Sequence has come back on its own.
        QObject context;
        // A zero-delay shot fires only once an event loop runs, and here the only loop running is
        // the one inside Sequence, so the script runs while the recording is live.
        QTimer::singleShot(0, &context, [&] {
            script();
            capture::Recording::StopAll();
        });
        return Sequence();
    }
    // Yields null once the handle no longer maps to a capture window, for instance after the
    // window has been destroyed.
    capture::CaptureWindow* Window() const { return dynamic_cast<capture::CaptureWindow*>(win::FromHandle(window_)); }

    FakeClock clock_;
};

// The pattern, whose device breaks as nobody foresaw: from a given pump of it
// on, it throws.
class BreakingDriver final : public capture::CaptureDriver {
public:
    // goodLooks is how many calls to Pump pass through to the pattern before the device starts
    // throwing.
    BreakingDriver(const capture::Clock& clock, int goodLooks) : pattern_(clock), goodLooks_(goodLooks) {}
    bool Open() override { return pattern_.Open(); }
    void Close() override { pattern_.Close(); }
    bool WaitFrame(int timeoutMs) override { return pattern_.WaitFrame(timeoutMs); }
    // The old value is compared before it is decremented: with 4, calls one to four see 4, 3, 2
    // and 1 and pass, and the fifth call sees 0 and throws, as does every call after it.
    bool Pump() override {
        if (goodLooks_-- <= 0) throw std::runtime_error("the device broke");
        return pattern_.Pump();
    }
    const Frame* NewestFrame() const override { return pattern_.NewestFrame(); }
    void KeepFrames(std::size_t depth) override { pattern_.KeepFrames(depth); }
    std::vector<const Frame*> FramesAfter(std::uint64_t sequence) const override { return pattern_.FramesAfter(sequence); }

private:
    capture::PatternDriver pattern_;
    int goodLooks_;
};

// The recording's tick passes the guard too, and a tick that threw ends the
// recording with what it has instead of leaving it waiting for the next: here
// the fifth tick, 200 ms into slots of 50 ms, so five slots.
TEST_F(CaptureRecordingFakeClockTest, ATickThatThrowsEndsTheRecordingWithWhatItHas) {
    // Four good pumps, so the fifth call to Pump is the one that throws.
    BreakingDriver driver(clock_, 4);
    ASSERT_TRUE(driver.Open());
    capture::RecordingSettings settings;
    settings.microSecondsPerFrame = 50000;
    capture::Recording recording(driver, settings, capture::CompressionSettings{}, clock_);
    const LogCapture log;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        // Runs the clock well past the point where the driver breaks; StopAll afterwards only
        // matters if the throw failed to end the recording.
        clock_.RunAlarms(5s);
        capture::Recording::StopAll();
    });
    const capture::Recording::Result result = recording.Record(Path("clip.avi"));
    EXPECT_TRUE(result.committed);
    EXPECT_EQ(result.counts.written, 5);
    // Exactly one log line may name both the tick and the driver's message, so the failure must be
    // reported once and not once per later tick.
    EXPECT_EQ(log.Matching("capture.window", {"recording tick", "the device broke"}).size(), 1) << log.Lines().join('\n').toStdString();
    EXPECT_EQ(Files(), QStringList{"clip.avi"});
}

// Checks that a full struct written to the window reads back byte for byte, and that every refused
// message leaves the stored setup alone.
TEST_F(CaptureRecordingTest, SequenceSetupRoundTripsAndRefusesBadSizesAndRates) {
    const CAPTUREPARMS defaults = Parms();
    // 66667 µs per frame is the default, which is about 15 frames a second.
    EXPECT_EQ(defaults.dwRequestMicroSecPerFrame, 66667u);
    EXPECT_EQ(defaults.fAbortOnEscape, TRUE);
    EXPECT_EQ(defaults.fLimitEnabled, FALSE);

    CAPTUREPARMS wanted;
    wanted.dwRequestMicroSecPerFrame = 40000;
    wanted.fLimitEnabled = TRUE;
    wanted.wTimeLimit = 7;
    wanted.fAbortOnEscape = FALSE;
    wanted.fAbortRightMouse = TRUE;
    SetParms(wanted);
    const CAPTUREPARMS back = Parms();
    // Compares the whole struct, so a field that the window dropped or changed on the way through
    // fails the test.
    EXPECT_EQ(std::memcmp(&back, &wanted, sizeof back), 0);

    CAPTUREPARMS zeroRate = wanted;
    zeroRate.dwRequestMicroSecPerFrame = 0;
    // Faster than a camera delivers: the muxer cannot keep such frames apart.
    CAPTUREPARMS tooFast = wanted;
    tooFast.dwRequestMicroSecPerFrame = 999;
    CAPTUREPARMS fastest = wanted;
    fastest.dwRequestMicroSecPerFrame = 1000;
    // Each row is refused for its own reason: a size 4 bytes too small or too large, a null
    // address, a zero rate, a rate of 999 µs, or a read with size 0 or into a null address.
    const struct {
        UINT message;
        WPARAM size;
        LPARAM address;
    } refused[] = {
        {WM_CAP_SET_SEQUENCE_SETUP, sizeof(CAPTUREPARMS) - 4, reinterpret_cast<LPARAM>(&zeroRate)},
        {WM_CAP_SET_SEQUENCE_SETUP, sizeof(CAPTUREPARMS) + 4, reinterpret_cast<LPARAM>(&zeroRate)},
        {WM_CAP_SET_SEQUENCE_SETUP, sizeof(CAPTUREPARMS), 0},
        {WM_CAP_SET_SEQUENCE_SETUP, sizeof(CAPTUREPARMS), reinterpret_cast<LPARAM>(&zeroRate)},
        {WM_CAP_SET_SEQUENCE_SETUP, sizeof(CAPTUREPARMS), reinterpret_cast<LPARAM>(&tooFast)},
        {WM_CAP_GET_SEQUENCE_SETUP, 0, reinterpret_cast<LPARAM>(&zeroRate)},
        {WM_CAP_GET_SEQUENCE_SETUP, sizeof(CAPTUREPARMS), 0},
    };
    for (const auto& r : refused) EXPECT_EQ(SendMessageA(window_, r.message, r.size, r.address), FALSE) << r.message << " " << r.size;
    // zeroRate is also the target of the size-0 read, so a rate that is no longer 0 means the read
    // wrote into it despite answering FALSE.
    EXPECT_EQ(zeroRate.dwRequestMicroSecPerFrame, 0u) << "a refused read wrote anyway";
    const CAPTUREPARMS after = Parms();
    EXPECT_EQ(std::memcmp(&after, &wanted, sizeof after), 0) << "a refused setting changed something";
    // 1000 µs, one millisecond, is the fastest rate that is accepted, one above the refused 999.
    SetParms(fastest);
    EXPECT_EQ(Parms().dwRequestMicroSecPerFrame, 1000u);
}

// One row per codec: the dialog choice, the codec name and the tag the probe should report for the
// written file.
struct CodecCase {
    const char* name;
    Codec codec;
    const char* codecName;
    const char* tag;
};

class CaptureRecordingCodecTest : public CaptureRecordingTest, public testing::WithParamInterface<CodecCase> {};

TEST_P(CaptureRecordingCodecTest, OneSecondAtTwentyFramesGivesTwentyPatternFrames) {
    ASSERT_TRUE(VideoToolsInstalled());
    const CodecCase& c = GetParam();
    ASSERT_TRUE(Connect());
    // Quality 75 only matters for Motion JPEG, but both codecs take the same path through the
    // dialog.
    ChooseCodec(c.codec, 75);
    SetTimeLimited(50000, 1);
    const std::string file = Path("clip.avi");
    ASSERT_EQ(SetCaptureFile(file), TRUE);
    // With the limit set, Sequence returns only when the 1 second has run out, so the file is
    // complete when it is probed.
    ASSERT_EQ(Sequence(), TRUE);

    const auto probe = ProbeVideo(file);
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", c.codecName);
    EXPECT_EQ(probe.count("codec_tag_string") ? probe.at("codec_tag_string") : "", c.tag);
    EXPECT_EQ(VideoField(probe, "width"), 320);
    EXPECT_EQ(VideoField(probe, "height"), 240);
    // 50000 µs per frame gives 20 frames a second, so the file's rate reads as 20/1.
    EXPECT_EQ(probe.count("r_frame_rate") ? probe.at("r_frame_rate") : "", "20/1");
    // One frame either way is allowed because this test runs on the real clock.
    EXPECT_NEAR(VideoField(probe, "nb_frames"), 20, 1);
    EXPECT_NEAR(VideoField(probe, "nb_read_frames"), 20, 1);

    const std::vector<Frame> frames = DecodeVideo(file, 320, 240);
    ASSERT_NEAR(static_cast<int>(frames.size()), 20, 1);
    Frame still;
    // Frame 0 of a fresh pattern driver serves as the reference for the parts of the picture that
    // never move.
    capture::PatternDriver().Render(0, still);
    if (c.codec == Codec::Uncompressed) {
        // Upright and exact: each frame is one of the pattern's own pictures.
        const std::set<std::size_t> pictures = PatternPictures();
        std::set<std::size_t> seen;
        for (size_t i = 0; i < frames.size(); ++i) {
            const std::size_t hash = std::hash<std::string_view>{}(Bytes(frames[i]));
            EXPECT_TRUE(pictures.count(hash)) << "frame " << i << " is not a pattern picture";
            seen.insert(hash);
        }
        // More than one distinct picture shows that the frames were taken over time and are not
        // one frame copied.
        EXPECT_GT(seen.size(), 1u) << "the square never moved";
    } else {
        // Motion JPEG is lossy, so only the top 200 rows (240 * 5 / 6), where the bars and ramp
        // sit, are compared, and only by their mean difference, with an allowance of 6.0.
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_LT(MeanDifference(frames[i], still, kStillRows), 6.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(CaptureRecording, CaptureRecordingCodecTest,
                         testing::Values(CodecCase{"Uncompressed", Codec::Uncompressed, "rawvideo", "[0][0][0][0]"},
                                         CodecCase{"MotionJpeg", Codec::MotionJpeg, "mjpeg", "MJPG"}),
                         CaseName());

// One row per abort setup and the key or button pressed. stops tells whether that press must end
// the recording early.
struct StopCase {
    const char* name;
    BOOL abortOnEscape;
    BOOL abortLeftMouse;
    BOOL abortRightMouse;
    enum { EscapeKey, LeftClick, RightClick } press;
    bool stops;  // else the recording runs on to its time limit
};

class CaptureRecordingStopTest : public CaptureRecordingFakeClockTest, public testing::WithParamInterface<StopCase> {};

// A press 300 ms into slots of 50 ms ends the recording with the seven slots
// begun by then; one it is not to heed leaves it to its limit, 20 slots.
TEST_P(CaptureRecordingStopTest, StopsOnTheChosenKeyOrButtonWithAValidFile) {
    // Each case turns on exactly the abort flags in its row and turns the rest off, including
    // escape, which is on by default.
    const StopCase& c = GetParam();
    ASSERT_TRUE(Connect());
    CAPTUREPARMS parms = Parms();
    parms.dwRequestMicroSecPerFrame = 50000;
    parms.fLimitEnabled = TRUE;
    parms.wTimeLimit = 1;
    parms.fAbortOnEscape = c.abortOnEscape;
    parms.fAbortLeftMouse = c.abortLeftMouse;
    parms.fAbortRightMouse = c.abortRightMouse;
    SetParms(parms);
    const std::string file = Path("stopped.avi");
    ASSERT_EQ(SetCaptureFile(file), TRUE);

    QWidget* view = win::FromHandle(window_)->Widget();
    LRESULT second = -1;
    // The script runs inside the first recording: a second Sequence 100 ms in, then the press at
    // 100 + 200 = 300 ms, then enough clock for the 1 second limit to run out.
    const LRESULT answer = SequenceScripted([&] {
        clock_.Advance(100ms);
        // Asking for a second recording while one runs must be refused, and the refusal must not
        // disturb the first.
        second = Sequence();
        clock_.Advance(200ms);
        if (c.press == StopCase::EscapeKey) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(view, &press);
        } else {
            const Qt::MouseButton button = c.press == StopCase::LeftClick ? Qt::LeftButton : Qt::RightButton;
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), button, button, Qt::NoModifier);
            QCoreApplication::sendEvent(view, &press);
        }
        // After a heeded press this finds nothing left to run; after an ignored one it carries the
        // recording on to its 20th slot.
        clock_.RunAlarms(5s);
    });

    EXPECT_EQ(answer, TRUE);
    EXPECT_EQ(second, FALSE) << "a second recording started inside the first";
    ASSERT_NE(Window(), nullptr);
    // Seven slots is the count at 0, 50, ..., 300 ms; twenty is 1,000,000 / 50000 when the press
    // is ignored.
    EXPECT_EQ(Window()->FramesCaptured(), c.stops ? 7u : 20u);
    EXPECT_EQ(Files(), QStringList{"stopped.avi"});
    ASSERT_TRUE(VideoToolsInstalled());
    const auto probe = ProbeVideo(file);
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "rawvideo");
    // The file must hold exactly the frames the window counted, and its index must list every one
    // of them, so a stop is not allowed to cut the file short.
    EXPECT_EQ(VideoField(probe, "nb_read_frames"), static_cast<int>(Window()->FramesCaptured()));
    EXPECT_EQ(VideoField(probe, "nb_read_frames"), VideoField(probe, "nb_frames"));
}

INSTANTIATE_TEST_SUITE_P(CaptureRecording, CaptureRecordingStopTest,
                         testing::Values(StopCase{"Escape", TRUE, FALSE, FALSE, StopCase::EscapeKey, true},
                                         StopCase{"LeftButton", FALSE, TRUE, FALSE, StopCase::LeftClick, true},
                                         StopCase{"RightButton", FALSE, FALSE, TRUE, StopCase::RightClick, true},
                                         StopCase{"EscapeNotChosen", FALSE, TRUE, TRUE, StopCase::EscapeKey, false}),
                         CaseName());

// One row for each way Sequence must fail before it writes anything. An empty file field means no
// capture file is set at all.
struct FailureCase {
    const char* name;
    bool connect;
    const char* file;  // in the test directory; empty: none set
    bool emptyTimeLimit;
};

class CaptureRecordingFailureTest : public CaptureRecordingTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(CaptureRecordingFailureTest, AnswersZeroAndLeavesTheDirectoryAsItWas) {
    const FailureCase& c = GetParam();
    const QByteArray earlier("an earlier recording");
    // An earlier file and a folder named like a clip are put in place first; whatever the failure,
    // both must survive unchanged and nothing must be added.
    WriteAll(Path("earlier.avi"), earlier);
    QDir(dir_.path()).mkdir(QStringLiteral("folder.avi"));
    if (c.connect) {
        ASSERT_TRUE(Connect());
    }
    if (*c.file) {
        ASSERT_EQ(SetCaptureFile(Path(c.file)), TRUE);
    }
    // A limit that is on with zero seconds gives a recording with no slots, so there is nothing to
    // record.
    if (c.emptyTimeLimit) {
        CAPTUREPARMS parms = Parms();
        parms.fLimitEnabled = TRUE;
        parms.wTimeLimit = 0;
        SetParms(parms);
    }
    EXPECT_EQ(Sequence(), FALSE);
    EXPECT_EQ(ReadAll(Path("earlier.avi")), earlier);
    EXPECT_EQ(Files(), (QStringList{"earlier.avi", "folder.avi"}));
    // The folder must stay empty, so writing the clip into it as if it were a directory counts as
    // a change too.
    EXPECT_TRUE(QDir(QString::fromStdString(Path("folder.avi"))).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(CaptureRecording, CaptureRecordingFailureTest,
                         testing::Values(FailureCase{"NoDriver", false, "earlier.avi", false},
                                         FailureCase{"NoCaptureFile", true, "", false},
                                         FailureCase{"DirectoryMissing", true, "missing/clip.avi", false},
                                         FailureCase{"NameIsADirectory", true, "folder.avi", false},
                                         FailureCase{"NothingRecorded", true, "earlier.avi", true}),
                         CaseName());

// Without its module the recorder cannot write: the recording answers 0, the
// log says why, and the directory stays as it was.
struct ModuleCase {
    const char* name;
    // madeHere tells whether the module name is a file this test writes into the directory or a
    // bare name that is looked up as the real module would be.
    const char* module;  // a file name looked for as the module's is, or a file made in the test directory
    bool madeHere;
    const char* says;
};

class CaptureRecordingModuleTest : public CaptureRecordingFakeClockTest, public testing::WithParamInterface<ModuleCase> {
protected:
    // The override is cleared here too, so a test that stops at an assertion does not leave a
    // broken module for the tests after it.
    void TearDown() override {
        capture::SetRecorderModuleForTesting("");
        CaptureRecordingFakeClockTest::TearDown();
    }
};

TEST_P(CaptureRecordingModuleTest, WithoutTheModuleARecordingAnswersZeroAndSaysWhy) {
    const ModuleCase& c = GetParam();
    const QByteArray earlier("an earlier recording");
    WriteAll(Path("earlier.avi"), earlier);
    std::string module = c.module;
    if (c.madeHere) {
        module = Path(c.module);
        // A text file given a module's name, which exists but cannot be loaded.
        WriteAll(module, "not a shared object");
    }
    capture::SetRecorderModuleForTesting(module);
    ASSERT_TRUE(Connect());
    ASSERT_EQ(SetCaptureFile(Path("earlier.avi")), TRUE);
    SetTimeLimited(100000, 1);
    const LogCapture log;
    EXPECT_EQ(Sequence(), FALSE);
    // Exactly one log line must carry both the general refusal and the case's own reason.
    EXPECT_EQ(log.Matching("capture.recording", {"cannot record", c.says}).size(), 1) << log.Lines().join('\n').toStdString();
    EXPECT_EQ(ReadAll(Path("earlier.avi")), earlier);
    // Besides the earlier file, only the fake module this test wrote may be present.
    EXPECT_EQ(Files().size(), c.madeHere ? 2 : 1) << Files().join(' ').toStdString();

    capture::SetRecorderModuleForTesting("");
    // With the override cleared, the same window records again. RunAlarms(5s) carries it past its
    // 1 second limit, so the recording ends by itself.
    EXPECT_EQ(SequenceScripted([&] { clock_.RunAlarms(5s); }), TRUE) << "the module's own file still loads";
}

INSTANTIATE_TEST_SUITE_P(CaptureRecording, CaptureRecordingModuleTest,
                         testing::Values(ModuleCase{"NotInstalled", "orvane-recorder-missing.so", false,
                                                    "is not installed beside the program"},
                                         ModuleCase{"NotAModule", "fake.so", true, "cannot load the recorder module"}),
                         CaseName());

TEST_F(CaptureRecordingTest, SetCaptureFileRefusesAnEmptyName) {
    // An empty string and a null pointer are both refused; a relative name is accepted after them,
    // so the refusals leave the window able to take a file.
    EXPECT_EQ(SetCaptureFile(""), FALSE);
    EXPECT_EQ(SendMessageA(window_, WM_CAP_FILE_SET_CAPTURE_FILEA, 0, 0), FALSE);
    EXPECT_EQ(SetCaptureFile("clip.avi"), TRUE);
}

// A save whose target is the capture file must answer TRUE but leave the file alone, however the
// path is spelled.
TEST_F(CaptureRecordingTest, SaveAsOntoTheCaptureFileItselfChangesNothing) {
    const std::string file = Path("clip.avi");
    ASSERT_EQ(SetCaptureFile(file), TRUE);
    // Before anything is recorded there is nothing to save, and nothing appears.
    EXPECT_EQ(SaveAs(file), FALSE);
    EXPECT_TRUE(Files().isEmpty());

    const QByteArray bytes("RIFF and then some bytes of a recording");
    WriteAll(file, bytes);
    ASSERT_TRUE(QFile::link(QString::fromStdString(file), QString::fromStdString(Path("link.avi"))));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("sub")));
    // Four spellings of the same file: plain, with "./", through "sub/..", and through a symbolic
    // link; each must be seen as the source, so the bytes stay as they were.
    for (const std::string& same : {file, Path("./clip.avi"), Path("sub/../clip.avi"), Path("link.avi")}) {
        EXPECT_EQ(SaveAs(same), TRUE) << same;
        EXPECT_EQ(ReadAll(file), bytes) << same;
    }
    EXPECT_EQ(Files(), (QStringList{"clip.avi", "link.avi", "sub"}));
}

TEST_F(CaptureRecordingTest, SaveAsCopiesTheCaptureFileOrChangesNothing) {
    const std::string file = Path("clip.avi");
    ASSERT_EQ(SetCaptureFile(file), TRUE);
    // 3 << 20 is 3,145,728 bytes. Each byte is i * 7 + i / 4096, so the content changes with the
    // offset and again every 4096 bytes, and a copy that loses, repeats or shifts a block no
    // longer matches.
    QByteArray bytes(3 << 20, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    WriteAll(file, bytes);
    const QByteArray old("an older copy that is to be replaced");
    WriteAll(Path("old.avi"), old);

    // "影片.avi" in code page 950.
    const std::string big5 = dir_.path().toStdString() + "/\xBC\x76\xA4\xF9.avi";
    EXPECT_EQ(SaveAs(big5), TRUE);
    EXPECT_EQ(ReadAll(Path("影片.avi")), bytes);
    EXPECT_EQ(SaveAs(Path("old.avi")), TRUE);
    EXPECT_EQ(ReadAll(Path("old.avi")), bytes);
    // A target in a missing folder is refused, leaves the source as it was, and adds no entry.
    EXPECT_EQ(SaveAs(Path("missing/copy.avi")), FALSE);
    EXPECT_EQ(ReadAll(file), bytes);
    EXPECT_EQ(Files(), (QStringList{"clip.avi", "old.avi", "影片.avi"}));
}

TEST_F(CaptureRecordingTest, TheComponentsOrderRecordsIntoTheNamedFileAndReplacesAnOldOne) {
    ASSERT_TRUE(Connect());
    SetTimeLimited(100000, 1);
    const std::string file = Path("clip.avi");
    WriteAll(file, "an earlier recording");
    ASSERT_EQ(SetCaptureFile(file), TRUE);
    // Saving onto the capture file before anything is recorded keeps the earlier bytes; the
    // recording that follows is what replaces them.
    EXPECT_EQ(SaveAs(file), TRUE);
    EXPECT_EQ(ReadAll(file), QByteArray("an earlier recording"));
    // The preview goes on showing the camera while the recording runs.
    ASSERT_EQ(SendMessageA(window_, WM_CAP_SET_PREVIEW, 1, 0), TRUE);
    QWidget* view = win::FromHandle(window_)->Widget();
    std::vector<QImage> shown;
    QTimer look;
    // Each grab records what the preview shows at that moment, so differing first and last grabs
    // prove the preview kept updating while recording.
    QObject::connect(&look, &QTimer::timeout, [&] { shown.push_back(view->grab().toImage()); });
    // Whenever the recording's loop is free, not at set times a loaded machine misses.
    look.start(0);
    ASSERT_EQ(Sequence(), TRUE);
    look.stop();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_NE(shown.front(), shown.back()) << "the preview stood still during the recording";

    EXPECT_EQ(Files(), QStringList{"clip.avi"});
    // A RIFF file starts with "RIFF", then a 4-byte size, then the form type, so "AVI " is at
    // offset 8.
    EXPECT_EQ(ReadAll(file).left(4), QByteArray("RIFF"));
    EXPECT_EQ(ReadAll(file).mid(8, 4), QByteArray("AVI "));
    ASSERT_TRUE(VideoToolsInstalled());
    // 100000 µs per frame for 1 second gives 10 frames, allowing one either way on the real clock.
    EXPECT_NEAR(VideoField(ProbeVideo(file), "nb_read_frames"), 10, 1);
}

// The window goes 300 ms into slots of 50 ms: the file keeps the seven slots
// begun by then, and nothing of the window is touched afterwards.
TEST_F(CaptureRecordingFakeClockTest, DestroyingTheWindowEndsTheRecordingWithAValidFile) {
    ASSERT_TRUE(Connect());
    CAPTUREPARMS parms = Parms();
    parms.dwRequestMicroSecPerFrame = 50000;
    // No time limit is set, so only the window's destruction ends this recording, at 300 ms, after
    // the slots at 0, 50, ..., 300.
    SetParms(parms);
    const std::string file = Path("clip.avi");
    ASSERT_EQ(SetCaptureFile(file), TRUE);
    EXPECT_EQ(SequenceScripted([&] {
                  clock_.Advance(300ms);
                  // The window is destroyed from inside the recording's loop, and this Sequence
                  // must still return TRUE afterwards.
                  EXPECT_EQ(DestroyWindow(window_), TRUE);
                  clock_.RunAlarms(5s);
              }),
              TRUE);
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_EQ(Files(), QStringList{"clip.avi"});
    ASSERT_TRUE(VideoToolsInstalled());
    // Seven frames, one per slot begun by 300 ms.
    EXPECT_EQ(VideoField(ProbeVideo(file), "nb_read_frames"), 7);
}

// Slots a hair longer than the pattern's frames, so that every slot has a new
// frame of its own: one the program misses shows as a repeat. The user-interface
// thread is busy twice for five frames, less than the driver keeps: on the fake
// clock, so that the machine's own pace plays no part. (What a longer stall
// costs is the slot rules' affair: SlotFillerTest.)
TEST_F(CaptureRecordingFakeClockTest, ABusyMomentShorterThanTheKeptFramesCostsNoFrame) {
    ASSERT_TRUE(Connect());
    // 33334 µs for 1 second fits 30 slots, the last at 29 * 33.334 ≈ 966.7 ms; a 31st would start
    // just after 1000 ms.
    SetTimeLimited(33334, 1);
    const std::string file = Path("clip.avi");
    ASSERT_EQ(SetCaptureFile(file), TRUE);
    ASSERT_EQ(SequenceScripted([&] {
                  clock_.Advance(300ms);
                  // The two stalls, at 300 ms and 650 ms, are 170 ms each, about five pattern
                  // frames. The whole script covers 300 + 170 + 180 + 170 = 820 ms before
                  // RunAlarms finishes the second.
                  clock_.Stall(170ms);
                  clock_.Advance(180ms);
                  clock_.Stall(170ms);
                  clock_.RunAlarms(5s);
              }),
              TRUE);

    ASSERT_NE(Window(), nullptr);
    // All 30 slots are filled, none dropped and none repeated, so frames delivered during a stall
    // were taken from the kept frames afterwards.
    EXPECT_EQ(Window()->FramesCaptured(), 30u);
    EXPECT_EQ(Window()->FramesDropped(), 0u);
    EXPECT_EQ(Window()->FramesRepeated(), 0u);
    ASSERT_TRUE(VideoToolsInstalled());
    EXPECT_EQ(VideoField(ProbeVideo(file), "nb_read_frames"), 30);
}

// A disk that fills up in the middle of a recording: the file ends at the last
// whole frame with its index, and is kept (under its name when there was no
// file before, else beside the earlier one), and the answer is FALSE.
struct FullDiskCase {
    const char* name;
    bool earlier;
    const char* kept;
};

class CaptureRecordingFullDiskTest : public CaptureRecordingTest, public testing::WithParamInterface<FullDiskCase> {
protected:
    void TearDown() override {
        // A lazy detach, so the mount goes even if something still holds a file open on it; it is
        // skipped when the mount never happened.
        if (mounted_) ::umount2(small_.c_str(), MNT_DETACH);
        CaptureRecordingTest::TearDown();
    }
    std::string small_;
    bool mounted_ = false;
};

TEST_P(CaptureRecordingFullDiskTest, KeepsWhatWasRecordedAsAValidFile) {
    ASSERT_TRUE(VideoToolsInstalled());
    const FullDiskCase& c = GetParam();
    small_ = Path("small");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(small_)));
    // Room for about a dozen uncompressed 320 x 240 frames.
    if (::mount("tmpfs", small_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    mounted_ = true;
    const std::string file = small_ + "/clip.avi";
    if (c.earlier) {
        WriteAll(file, "an earlier recording");
    }
    ASSERT_TRUE(Connect());
    // 50000 µs per frame for 5 seconds is 100 slots, far more than 3 megabytes can hold
    // uncompressed.
    SetTimeLimited(50000, 5);
    ASSERT_EQ(SetCaptureFile(file), TRUE);
    // A recording cut short by a full disk answers FALSE even though a file is kept.
    EXPECT_EQ(Sequence(), FALSE);

    const QStringList files = QDir(QString::fromStdString(small_)).entryList(QDir::Files | QDir::Hidden);
    // With no earlier file only the capture file appears; with one, the earlier file stays and the
    // partial file is added beside it.
    EXPECT_EQ(files, c.earlier ? (QStringList{"clip.avi", c.kept}) : QStringList{c.kept});
    if (c.earlier) {
        EXPECT_EQ(ReadAll(file), QByteArray("an earlier recording"));
    }
    const auto probe = ProbeVideo(small_ + "/" + c.kept);
    auto* window = dynamic_cast<capture::CaptureWindow*>(win::FromHandle(window_));
    ASSERT_NE(window, nullptr);
    // At least 5 frames shows that what was recorded before the disk filled was kept; fewer than
    // 100 shows that the disk did fill before the limit.
    EXPECT_GE(VideoField(probe, "nb_read_frames"), 5);
    EXPECT_LT(VideoField(probe, "nb_read_frames"), 100) << "the disk never filled";
    // The frame count in the index must equal the frames actually read, so the file closes on its
    // last whole frame with its index written.
    EXPECT_EQ(VideoField(probe, "nb_frames"), VideoField(probe, "nb_read_frames")) << "the index holds every frame";
    EXPECT_EQ(VideoField(probe, "nb_read_frames"), static_cast<int>(window->FramesCaptured()));
}

INSTANTIATE_TEST_SUITE_P(CaptureRecording, CaptureRecordingFullDiskTest,
                         testing::Values(FullDiskCase{"NoEarlierFile", false, "clip.avi"},
                                         FullDiskCase{"BesideAnEarlierFile", true, "clip.partial.avi"}),
                         CaseName());

}  // namespace
