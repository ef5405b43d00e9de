// The recording's file against the real program that embeds the component and
// records from its start: a file-size limit that stops it part-way (as a full
// disk does), a name that is a symlink, and a name that is a FIFO. The program
// ends through its normal close on SIGTERM with exit code 0 in each case.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <csignal>
#include <string>

#include "RealProgram.h"

namespace {

class RecordingFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program_.dir.isValid());
        if (QStandardPaths::findExecutable("ffprobe").isEmpty()) GTEST_SKIP() << "ffprobe reads the recording back";
    }
    void Start() {
        program_.process.start(Beside("recording_program"), {QStringLiteral("clip.avi")});
        ASSERT_TRUE(program_.process.waitForStarted());
    }
    // SIGTERM, as a session's end sends it: the normal close, exit code 0.
    void Terminate() {
        ASSERT_EQ(::kill(static_cast<pid_t>(program_.process.processId()), SIGTERM), 0);
        ASSERT_TRUE(program_.process.waitForFinished(30000)) << "the program did not end";
        EXPECT_EQ(program_.process.exitStatus(), QProcess::NormalExit) << "ended by a signal";
        EXPECT_EQ(program_.process.exitCode(), 0);
    }
    bool Recording() const { return !program_.Files().filter(".unfinished-").isEmpty(); }

    RealProgram program_;
};

// The file-size limit in the program alone (the test's own is left as it is),
// started as a shell starts it, with SIGXFSZ at its default (this test's own
// start-up ignores it, and exec would pass that on). The recording takes the
// limit as a full disk: it ends at the last whole frame that fits, with its
// index, and the program goes on.
TEST_F(RecordingFileTest, AFileSizeLimitEndsTheRecordingAtItsLastWholeFrameAndKeepsIt) {
    constexpr rlim_t kLimit = 3 * 1024 * 1024;  // about a dozen 320 x 240 frames
    program_.process.setChildProcessModifier([] {
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    Start();
    ASSERT_FALSE(program_.WaitForPartFile().isEmpty()) << "the recording never began";
    ASSERT_TRUE(RealProgram::PollFor([&] { return !Recording(); })) << "the recording did not end at the limit";
    EXPECT_EQ(program_.process.state(), QProcess::Running) << "the program itself ended";
    Terminate();
    EXPECT_EQ(program_.Files(), QStringList{"clip.avi"});
    const QString clip = program_.Path("clip.avi");
    EXPECT_LE(QFileInfo(clip).size(), static_cast<qint64>(kLimit));
    EXPECT_GE(DecodedFrames(clip), 1) << "the frames up to the limit are a readable file";
}

// A name that is a link: the link stays, and the file it names gets the recording.
TEST_F(RecordingFileTest, ANameThatIsASymlinkKeepsTheLinkAndRecordsIntoItsTarget) {
    QFile earlier(program_.Path("target.avi"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    ASSERT_EQ(earlier.write("an earlier recording"), 20);
    earlier.close();
    ASSERT_EQ(::symlink("target.avi", program_.Path("clip.avi").toLocal8Bit().constData()), 0);
    Start();
    ASSERT_FALSE(program_.WaitForPartFile().isEmpty()) << "the recording never began";
    QThread::msleep(1000);
    Terminate();
    EXPECT_EQ(program_.Files(), (QStringList{"clip.avi", "target.avi"}));
    EXPECT_EQ(QFileInfo(program_.Path("clip.avi")).symLinkTarget(), program_.Path("target.avi"));
    EXPECT_GE(DecodedFrames(program_.Path("target.avi")), 10);
}

// A name that is a FIFO: nothing opens it, so nothing waits for a reader; the
// recording does not start and the FIFO stays.
TEST_F(RecordingFileTest, ANameThatIsAFifoIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(program_.Path("clip.avi").toLocal8Bit().constData(), 0644), 0);
    Start();
    QThread::msleep(1500);  // time for the recording to have begun, were it to
    EXPECT_FALSE(Recording());
    Terminate();
    EXPECT_EQ(program_.Files(), QStringList{"clip.avi"});
    struct stat st {};
    ASSERT_EQ(::lstat(program_.Path("clip.avi").toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
