// The recording's file against the real program that embeds the component and
// records from its start: a file-size limit that stops it part-way (as a full
// disk does), a full disk on a file system without fallocate, a name that is a
// symlink, and a name that is a FIFO. The program
// ends through its normal close on SIGTERM with exit code 0 in each case.

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "RealProgram.h"
#include "support/InstalledTools.h"

namespace {

class RecordingFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program_.dir.isValid());
        ASSERT_TRUE(ToolInstalled("ffprobe", "ffmpeg"));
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

// A filter that answers each system call of the list with its error instead
// of making it; installed in a child before exec, it holds for the whole program.
std::vector<sock_filter> RefusingFilter(const std::vector<std::pair<int, int>>& calls) {
    const auto skipToAllow = static_cast<unsigned char>(1 + 2 * calls.size());
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, skipToAllow),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const auto& [call, error] : calls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return filter;
}

// A file system that keeps no room ahead (exFAT or NTFS through FUSE, NFSv3:
// fallocate is refused), and one that does not even say how much is free
// (fstatfs refused as well). The disk fills mid-recording: the file ends at the
// last whole frame and is kept, with its index where the free space was known
// and without one (readable, as after a kill) where it was not.
struct NoFallocateCase {
    const char* name;
    std::vector<std::pair<int, int>> refused;
    bool indexed;
};

class NoFallocateTest : public RecordingFileTest, public testing::WithParamInterface<NoFallocateCase> {
protected:
    void TearDown() override {
        if (mounted_) ::umount2(program_.dir.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    bool mounted_ = false;
};

void PrintTo(const NoFallocateCase& c, std::ostream* out) { *out << c.name; }

TEST_P(NoFallocateTest, AFullDiskEndsTheRecordingAtItsLastWholeFrameAndKeepsIt) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter is written for x86-64";
#endif
    const std::string dir = program_.dir.path().toStdString();
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root with CAP_SYS_ADMIN): " << std::strerror(errno);
    mounted_ = true;
    // About a dozen 320 x 240 frames of room left.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(dir.c_str(), &fs), 0);
    const long long room = 3 << 20;
    const long long fill = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize) - room;
    const int filler = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(filler, 0);
    const std::vector<char> block(1 << 16, 'x');
    for (long long done = 0; done < fill;) {
        const ssize_t n = ::write(filler, block.data(), static_cast<std::size_t>(std::min<long long>(fill - done, block.size())));
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += n;
    }
    ::close(filler);

    const std::vector<sock_filter> filter = RefusingFilter(GetParam().refused);
    program_.process.setChildProcessModifier([&filter] {
        sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
            ::_exit(126);
    });
    Start();
    ASSERT_FALSE(program_.WaitForPartFile().isEmpty()) << "the recording never began";
    ASSERT_TRUE(RealProgram::PollFor([&] { return !Recording(); })) << "the recording did not end when the disk filled";
    EXPECT_EQ(program_.process.state(), QProcess::Running) << "the program itself ended";
    Terminate();
    EXPECT_EQ(program_.Files(), (QStringList{"clip.avi", "filler"}));
    const QString clip = program_.Path("clip.avi");
    EXPECT_GE(DecodedFrames(clip), 5) << "the frames up to the full disk are a readable file";
    QFile file(clip);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().contains("idx1"), GetParam().indexed);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoFallocateTest,
                         testing::Values(NoFallocateCase{"FreeSpaceKnown", {{SYS_fallocate, EOPNOTSUPP}}, true},
                                         NoFallocateCase{"FreeSpaceUnknown", {{SYS_fallocate, EOPNOTSUPP}, {SYS_fstatfs, ENOSYS}}, false}),
                         [](const testing::TestParamInfo<NoFallocateCase>& row) { return std::string(row.param.name); });

// A name that is a link: the link stays, and the file it names gets the recording.
TEST_F(RecordingFileTest, ANameThatIsASymlinkKeepsTheLinkAndRecordsIntoItsTarget) {
    QFile earlier(program_.Path("target.avi"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    ASSERT_EQ(earlier.write("an earlier recording"), 20);
    earlier.close();
    ASSERT_EQ(::symlink("target.avi", program_.Path("clip.avi").toLocal8Bit().constData()), 0);
    Start();
    ASSERT_FALSE(program_.WaitForRecordedFrames(10).isEmpty()) << "the recording never held 10 frames";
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
    ASSERT_TRUE(program_.WaitForLog("cannot record into \"clip.avi\"")) << program_.log.toStdString();
    EXPECT_FALSE(Recording());
    Terminate();
    EXPECT_EQ(program_.Files(), QStringList{"clip.avi"});
    struct stat st {};
    ASSERT_EQ(::lstat(program_.Path("clip.avi").toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
