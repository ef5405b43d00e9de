// SIGTERM and SIGINT against the real executables: the program and one that
// embeds the component and records. Each ends through its normal close path
// with exit code 0, a recording with its file complete under its name; a kill
// that gives no chance leaves the part file, readable up to about its last second.

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <csignal>
#include <string>

#include "RealProgram.h"

namespace {

struct SignalCase {
    const char* name;
    const char* program;  // beside this test
    int signal;
    bool records;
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
    if (c.records && QStandardPaths::findExecutable("ffprobe").isEmpty()) GTEST_SKIP() << "ffprobe reads the recording back";
    process_.start(Beside(c.program), {QStringLiteral("clip.avi")});
    ASSERT_TRUE(process_.waitForStarted());
    if (c.records) {
        ASSERT_FALSE(WaitForPartFile().isEmpty()) << "the recording never began";
    }
    // Long enough for the program to be up and, when recording, to have a second of frames.
    QThread::msleep(c.records && c.signal == SIGKILL ? 2500 : 1000);
    ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), c.signal), 0);
    ASSERT_TRUE(process_.waitForFinished(30000)) << "the program did not end";

    if (c.signal == SIGKILL) {
        // A second and a half at 15 frames a second had certainly reached the file.
        const QStringList files = Files();
        ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
        EXPECT_TRUE(files[0].startsWith("clip.avi.unfinished-")) << files[0].toStdString();
        EXPECT_GE(DecodedFrames(program_.Path(files[0].toUtf8().constData())), 15);
        return;
    }
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(process_.exitCode(), 0);
    if (c.records) {
        EXPECT_EQ(Files(), QStringList{"clip.avi"}) << "the recording is complete under its name, nothing left beside it";
        EXPECT_GE(DecodedFrames(program_.Path("clip.avi")), 10);
    } else {
        EXPECT_TRUE(Files().filter(".unfinished-").isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         testing::Values(SignalCase{"ProgramOnTerm", "../app/Orvane", SIGTERM, false},
                                         SignalCase{"ProgramOnInterrupt", "../app/Orvane", SIGINT, false},
                                         SignalCase{"RecordingOnTerm", "recording_program", SIGTERM, true},
                                         SignalCase{"RecordingOnInterrupt", "recording_program", SIGINT, true},
                                         SignalCase{"RecordingKilled", "recording_program", SIGKILL, true}),
                         [](const testing::TestParamInfo<SignalCase>& row) { return std::string(row.param.name); });

}  // namespace
