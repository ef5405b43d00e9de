// SIGTERM, SIGINT and SIGHUP against the real executables: the program and one
// that embeds the component and records. Each ends through its normal close
// path with exit code 0, a recording with its file complete under its name; a
// kill that gives no chance leaves the part file, readable up to about its last
// second. SIGPIPE is ignored; a second SIGTERM or SIGINT ends a program whose
// main thread is stuck at once.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include "RealProgram.h"
#include "support/InstalledTools.h"

namespace {

struct SignalCase {
    const char* name;
    const char* program;  // beside this test
    int signal;
    bool records;
    bool twice = false;  // sent again at once, before the program can have taken the first
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalTest : public testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override { ASSERT_TRUE(program_.dir.isValid()); }
    QStringList Files() const { return program_.Files(); }
    QString WaitForPartFile() const { return program_.WaitForPartFile(); }

    RealProgram program_;
    QProcess& process_ = program_.process;
};

TEST_P(SignalTest, EndsThroughTheNormalCloseWithExitCodeZero) {
    const SignalCase& c = GetParam();
    if (c.records) {
        ASSERT_TRUE(ToolInstalled("ffprobe", "ffmpeg"));
    }
    process_.start(Beside(c.program), {QStringLiteral("clip.avi")});
    ASSERT_TRUE(process_.waitForStarted());
    // The program up, and when recording, frames in its file: what it did, not a time.
    const int frames = c.signal == SIGKILL ? 15 : 10;
    if (c.records) {
        ASSERT_FALSE(program_.WaitForRecordedFrames(frames).isEmpty()) << "the recording never held " << frames << " frames";
    }
    if (c.signal != SIGKILL) {
        ASSERT_TRUE(program_.WaitForHandler(c.signal)) << "the program never took the signal";
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), c.signal), 0);
    if (c.twice) {
        ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), c.signal), 0);
    }
    ASSERT_TRUE(process_.waitForFinished(30000)) << "the program did not end";

    if (c.signal == SIGKILL) {
        // What had reached the file before the kill is still there.
        const QStringList files = Files();
        ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
        EXPECT_TRUE(files[0].startsWith("clip.avi.unfinished-")) << files[0].toStdString();
        EXPECT_GE(DecodedFrames(program_.Path(files[0].toUtf8().constData())), frames);
        return;
    }
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(process_.exitCode(), 0);
    if (c.records) {
        EXPECT_EQ(Files(), QStringList{"clip.avi"}) << "the recording is complete under its name, nothing left beside it";
        EXPECT_GE(DecodedFrames(program_.Path("clip.avi")), frames);
    } else {
        EXPECT_TRUE(Files().filter(".unfinished-").isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         testing::Values(SignalCase{"ProgramOnTerm", "../app/Orvane", SIGTERM, false},
                                         SignalCase{"ProgramOnInterrupt", "../app/Orvane", SIGINT, false},
                                         SignalCase{"RecordingOnTerm", "recording_program", SIGTERM, true},
                                         SignalCase{"RecordingOnInterrupt", "recording_program", SIGINT, true},
                                         SignalCase{"ProgramOnHangUp", "../app/Orvane", SIGHUP, false},
                                         SignalCase{"RecordingOnHangUp", "recording_program", SIGHUP, true},
                                         // A closed terminal's hang-up comes from the terminal and from its shell.
                                         SignalCase{"RecordingOnHangUpTwice", "recording_program", SIGHUP, true, true},
                                         SignalCase{"RecordingKilled", "recording_program", SIGKILL, true}),
                         [](const testing::TestParamInfo<SignalCase>& row) { return std::string(row.param.name); });

// A write into a pipe whose reader has gone fails; the recording goes on and
// still ends complete.
TEST(BrokenPipeTest, IsIgnoredAndTheRecordingGoesOn) {
    ASSERT_TRUE(ToolInstalled("ffprobe", "ffmpeg"));
    RealProgram program;
    ASSERT_TRUE(program.dir.isValid());
    program.process.start(Beside("recording_program"), {QStringLiteral("clip.avi")});
    ASSERT_TRUE(program.process.waitForStarted());
    ASSERT_FALSE(program.WaitForPartFile().isEmpty()) << "the recording never began";
    const auto pid = static_cast<pid_t>(program.process.processId());
    ASSERT_EQ(::kill(pid, SIGPIPE), 0);
    EXPECT_FALSE(program.process.waitForFinished(1000)) << "ended by SIGPIPE, exit code " << program.process.exitCode();
    ASSERT_EQ(program.process.state(), QProcess::Running);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(program.process.waitForFinished(30000));
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);
    EXPECT_EQ(program.Files(), QStringList{"clip.avi"});
    // Running on after the signal and committed is what matters, not how many
    // frames a loaded machine managed meanwhile.
    EXPECT_GT(DecodedFrames(program.Path("clip.avi")), 0);
}

// Without a camera the connect-failure box opens before the message loop runs,
// in a loop of its own: the signal closes it and the program ends normally.
TEST(BoxBeforeTheLoopTest, FirstSignalClosesTheBoxAndTheProgram) {
    RealProgram program;
    ASSERT_TRUE(program.dir.isValid());
    QProcessEnvironment environment = program.process.processEnvironment();
    environment.insert("CAPTURE_DRIVERS", "none");
    program.process.setProcessEnvironment(environment);
    program.process.start(Beside("recording_program"), {QStringLiteral("--connect-first")});
    ASSERT_TRUE(program.process.waitForStarted());
    ASSERT_TRUE(program.WaitForLog("a box is open before the loop")) << program.log.toStdString();
    ASSERT_EQ(program.process.state(), QProcess::Running);
    ASSERT_EQ(::kill(static_cast<pid_t>(program.process.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.process.waitForFinished(10000)) << "the box kept the program";
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);
}

// The recording program's main thread blocks for good in a read a second and a
// half into its recording: the first signal is never taken; the second ends the
// process by that signal, and the part file keeps what reached it.
class StuckProgramTest : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(StuckProgramTest, SecondSignalEndsItAtOnce) {
    const auto [first, second] = GetParam();
    RealProgram program;
    ASSERT_TRUE(program.dir.isValid());
    program.process.start(Beside("recording_program"), {QStringLiteral("--stuck")});
    ASSERT_TRUE(program.process.waitForStarted());
    ASSERT_FALSE(program.WaitForPartFile().isEmpty()) << "the recording never began";
    ASSERT_TRUE(program.WaitForLog("the main thread blocks for good")) << program.log.toStdString();
    const auto pid = static_cast<pid_t>(program.process.processId());
    ASSERT_EQ(::kill(pid, first), 0);
    ASSERT_FALSE(program.process.waitForFinished(1000)) << "the main thread was not stuck: the test shows nothing";
    ASSERT_EQ(::kill(pid, second), 0);
    ASSERT_TRUE(program.process.waitForFinished(10000)) << "a stuck program ignored the second signal";
    EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(program.process.exitCode(), second) << "ended by another signal than the second";
    const QStringList files = program.Files();
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    EXPECT_TRUE(files[0].startsWith("clip.avi.unfinished-")) << files[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, StuckProgramTest,
                         testing::Values(std::pair{SIGTERM, SIGTERM}, std::pair{SIGINT, SIGINT}, std::pair{SIGHUP, SIGTERM}),
                         [](const testing::TestParamInfo<std::pair<int, int>>& row) {
                             return std::string(sigabbrev_np(row.param.first)) + "Then" + sigabbrev_np(row.param.second);
                         });

}  // namespace
