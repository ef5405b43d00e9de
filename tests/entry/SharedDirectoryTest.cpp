// The real program that embeds the component, run as a local user in a
// directory that others can write: another user's file or a directory taking
// the recording's name while it runs, the directory ceasing to take names, a
// link another user planted, and another user's snapshot files. Nothing
// recorded is lost, nothing is written where the user did not ask, and a
// snapshot that keeps failing is logged once, not every second.

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "LocalUsers.h"
#include "RealProgram.h"
#include "support/InstalledTools.h"
#include "support/QtPrint.h"

namespace {

const QByteArray kTheirs("another user's file");
const QByteArray kMine("a file of the user's, elsewhere");

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SharedDirectoryTest;

// The other user, from a process of his own, swaps links in the directory in
// a loop until this is destroyed: his "d" (to "mine") for the user's own (to
// "own") and back, all the time, and now and then for a moment his link at
// name (to "mine/precious") for the user's own (to "d/precious"). Each swap
// exchanges the two names in one step. Meanwhile a thread counts the times
// "own/precious" became a new file: the writes that stayed in "own".
class LinkSwapper {
public:
    LinkSwapper(const std::string& dir, const std::string& name, const LocalUsers::User& other, gid_t shared) {
        // Everything the child needs is made before it is forked: it calls nothing but the system.
        const std::string names[] = {dir + "/.his", dir + "/" + name, dir + "/.hisd", dir + "/d"};
        char paths[4][4096] = {};
        for (int i = 0; i < 4; ++i) names[i].copy(paths[i], sizeof paths[i] - 1);
        const gid_t groups[] = {other.gid, shared};
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent || ::setgroups(2, groups) != 0 || ::setgid(other.gid) != 0 || ::setuid(other.uid) != 0) ::_exit(126);
            for (unsigned turn = 0;; ++turn) {
                ::renameat2(AT_FDCWD, paths[2], AT_FDCWD, paths[3], RENAME_EXCHANGE);
                if (turn % 8 == 0) {
                    ::renameat2(AT_FDCWD, paths[0], AT_FDCWD, paths[1], RENAME_EXCHANGE);
                    ::renameat2(AT_FDCWD, paths[0], AT_FDCWD, paths[1], RENAME_EXCHANGE);
                }
            }
        }
        counter_ = std::thread([this, dir] {
            ino_t last = 0;
            while (!stop_) {
                struct stat st {};
                if (::stat((dir + "/own/precious").c_str(), &st) == 0 && st.st_ino != last) {
                    last = st.st_ino;
                    ++stayed_;
                }
                std::this_thread::yield();
            }
        });
    }
    ~LinkSwapper() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        stop_ = true;
        if (counter_.joinable()) counter_.join();
    }
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;

    bool Started() const { return child_ > 0; }
    int Stayed() const { return stayed_; }

private:
    pid_t child_ = -1;
    std::thread counter_;
    std::atomic<bool> stop_{false};
    std::atomic<int> stayed_{0};
};

struct SharedCase {
    const char* name;
    const char* file;  // the name the program writes: a recording, or a snapshot for a ".bmp"
    // The directory's mode; its owner is the user, or root for a directory
    // all may write; a set-group-ID one belongs to the users' shared group.
    mode_t mode;
    std::function<void(SharedDirectoryTest&)> before;  // before the program starts
    std::function<void(SharedDirectoryTest&)> during;  // once it has begun writing
    std::function<void(SharedDirectoryTest&)> check;   // after it has ended
    const char* refused = nullptr;                     // for a recording that never begins: what the program says instead
    const char* partFolder = nullptr;                  // with refused: a recording refused or not, by chance, and where it goes if not
};

void PrintTo(const SharedCase& c, std::ostream* out) { *out << c.name; }

class SharedDirectoryTest : public testing::TestWithParam<SharedCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(program_.dir.isValid());
        ASSERT_TRUE(ToolInstalled("ffprobe", "ffmpeg"));
        if (!users_.Problem().empty()) GTEST_SKIP() << users_.Problem();
        ASSERT_TRUE(programCopy_.Ok()) << "the program could not be copied where its user may read it";
    }

public:
    const LocalUsers::User& Self() const { return users_[0]; }
    const LocalUsers::User& Other() const { return users_[1]; }
    QString Path(const char* name) const { return program_.Path(name); }
    std::string Native(const char* name) const { return Path(name).toStdString(); }
    // A file of the other user's, of that mode.
    void TheirFile(const char* name, mode_t mode) const {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kTheirs);
        file.close();
        ASSERT_EQ(::chown(Native(name).c_str(), Other().uid, Other().gid), 0);
        ASSERT_EQ(::chmod(Native(name).c_str(), mode), 0);
    }
    // "mine/precious" beside the directory's files: the user's own, in a directory only the user writes.
    void PreciousFile() const {
        ASSERT_TRUE(QDir(program_.dir.path()).mkdir("mine"));
        QFile file(Path("mine/precious"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kMine);
        file.close();
        for (const char* name : {"mine", "mine/precious"}) ASSERT_EQ(::lchown(Native(name).c_str(), Self().uid, Self().gid), 0);
    }
    // A link at name to target, owned by owner.
    void Link(const char* name, const char* target, const LocalUsers::User& owner) const {
        ASSERT_EQ(::symlink(target, Native(name).c_str()), 0);
        ASSERT_EQ(::lchown(Native(name).c_str(), owner.uid, owner.gid), 0);
    }
    void LinkToPrecious(const char* name, const LocalUsers::User& owner) const { Link(name, "mine/precious", owner); }
    QStringList Files() const {
        QStringList files = program_.Files();
        files.removeAll("mine");
        return files;
    }
    // A folder "own" of the user's, where the user's own links lead.
    void OwnFolder() const {
        ASSERT_TRUE(QDir(program_.dir.path()).mkdir("own"));
        ASSERT_EQ(::lchown(Native("own").c_str(), Self().uid, Self().gid), 0);
    }
    // The user's link name to "d/precious" and "d" to "own", swapped with the other user's from now on.
    void StartSwapping(const char* name) {
        OwnFolder();
        Link(name, "d/precious", Self());
        Link("d", "own", Self());
        Link(".his", "mine/precious", Other());
        Link(".hisd", "mine", Other());
        swapper_ = std::make_unique<LinkSwapper>(program_.dir.path().toStdString(), name, Other(), users_.SharedGroup());
        ASSERT_TRUE(swapper_->Started());
    }
    // The writes that stayed in "own" while links were swapped; -1 when none were swapped.
    int StopSwapping() {
        const int stayed = swapper_ ? swapper_->Stayed() : -1;
        swapper_.reset();
        return stayed;
    }
    int Stayed() const { return stayed_; }
    QString Log() const { return log_; }
    // Lines of the log that say a snapshot was not written.
    int SnapshotFailures() const { return static_cast<int>(log_.count(QStringLiteral("not written"))); }

protected:
    LocalUsers users_{2};
    LocalUsers::ReadableCopy programCopy_{Beside("recording_program"), QStringLiteral(ORVANE_RECORDER_MODULE)};
    RealProgram program_;
    QTemporaryDir runtime_;
    QString log_;
    std::unique_ptr<LinkSwapper> swapper_;
    int stayed_ = -1;
};

TEST_P(SharedDirectoryTest, NothingIsLostAndNothingRedirected) {
    const SharedCase& c = GetParam();
    const std::string dir = program_.dir.path().toStdString();
    const bool allMayWrite = (c.mode & S_IWOTH) != 0;
    ASSERT_EQ(::chown(dir.c_str(), allMayWrite ? 0 : Self().uid, (c.mode & S_ISGID) ? users_.SharedGroup() : Self().gid), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    if (c.before) c.before(*this);

    // Qt's runtime directory, the user's own, so that none is left in /tmp.
    ASSERT_TRUE(runtime_.isValid());
    ASSERT_EQ(::chown(runtime_.path().toLocal8Bit().constData(), Self().uid, Self().gid), 0);
    QProcessEnvironment environment = program_.process.processEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime_.path());
    program_.process.setProcessEnvironment(environment);
    users_.RunAs(program_.process, Self());
    programCopy_.Start(program_.process, {QString::fromLatin1(c.file)});
    ASSERT_TRUE(program_.process.waitForStarted());
    const bool records = !QString::fromLatin1(c.file).endsWith(".bmp");
    const QString snapshot = QStringLiteral("a snapshot was taken");
    if (c.during) {
        if (records) ASSERT_FALSE(program_.WaitForPartFile().isEmpty()) << "the recording never began";
        else ASSERT_TRUE(program_.WaitForLog(snapshot)) << "no snapshot was taken";
        c.during(*this);
    }
    // Ten frames in the file, or three snapshots at least: what the program did, not a time.
    if (c.refused && c.partFolder)
        ASSERT_TRUE(program_.WaitForRecordedFramesOrLog(10, QString::fromLatin1(c.partFolder), QString::fromLatin1(c.refused)))
            << program_.log.toStdString();
    else if (c.refused) ASSERT_TRUE(program_.WaitForLog(QString::fromLatin1(c.refused))) << program_.log.toStdString();
    else if (records) ASSERT_FALSE(program_.WaitForRecordedFrames(10).isEmpty()) << "the recording never held 10 frames";
    else ASSERT_TRUE(program_.WaitForLog(snapshot, 3)) << program_.log.toStdString();
    ASSERT_TRUE(program_.WaitForHandler(SIGTERM));
    ASSERT_EQ(::kill(static_cast<pid_t>(program_.process.processId()), SIGTERM), 0);
    ASSERT_TRUE(program_.process.waitForFinished(30000)) << "the program did not end";
    stayed_ = StopSwapping();
    log_ = program_.log + QString::fromLocal8Bit(program_.process.readAllStandardError());
    EXPECT_EQ(program_.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.process.exitCode(), 0) << log_.toStdString();
    // Back to a mode in which the directory can be read and removed.
    ::chmod(dir.c_str(), 0755);
    c.check(*this);
}

const mode_t kSticky = 01777;
const mode_t kGroupShared = 02775;
const mode_t kOwn = 0755;

// The recording complete, kept under keptAs beside whatever took its name.
void RecordingKeptAs(SharedDirectoryTest& t, const char* keptAs) {
    EXPECT_GE(DecodedFrames(t.Path(keptAs)), 10) << t.Log().toStdString();
    EXPECT_TRUE(t.Log().contains(QStringLiteral("kept as \"%1\"").arg(QString::fromUtf8(keptAs)))) << t.Log().toStdString();
}

void PreciousUntouched(SharedDirectoryTest& t) {
    QFile precious(t.Path("mine/precious"));
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), kMine);
}

// clang-format off
const SharedCase kCases[] = {
    {"OtherUsersFileTakesTheRecordingsName", "clip.avi", kSticky, nullptr,
     [](auto& t) { t.TheirFile("clip.avi", 0644); },
     [](auto& t) {
         EXPECT_EQ(t.Files(), (QStringList{"clip.avi", "clip.partial.avi"}));
         EXPECT_EQ(ReadAll(t.Path("clip.avi")), kTheirs);
         RecordingKeptAs(t, "clip.partial.avi");
     }},
    {"DirectoryTakesTheRecordingsName", "clip.avi", kOwn, nullptr,
     [](auto& t) { ASSERT_TRUE(QDir(t.Path(".")).mkdir("clip.avi")); },
     [](auto& t) {
         EXPECT_EQ(t.Files(), (QStringList{"clip.avi", "clip.partial.avi"}));
         EXPECT_TRUE(QFileInfo(t.Path("clip.avi")).isDir());
         RecordingKeptAs(t, "clip.partial.avi");
     }},
    {"DirectoryStopsTakingNames", "clip.avi", kOwn, nullptr,
     [](auto& t) { ASSERT_EQ(::chmod(t.Native(".").c_str(), 0555), 0); },
     [](auto& t) {
         const QStringList files = t.Files();
         ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
         EXPECT_TRUE(files[0].startsWith("clip.avi.unfinished-"));
         RecordingKeptAs(t, files[0].toUtf8().constData());
     }},
    {"OtherUsersLinkAsTheRecording", "clip.avi", kGroupShared,
     [](auto& t) { t.PreciousFile(); t.LinkToPrecious("clip.avi", t.Other()); }, nullptr,
     [](auto& t) {
         PreciousUntouched(t);
         EXPECT_EQ(t.Files(), QStringList{"clip.avi"}) << "no recording began";
         EXPECT_TRUE(t.Log().contains("is not followed")) << t.Log().toStdString();
     }, "is not followed"},
    {"OtherUsersLinkAsTheSnapshot", "2.bmp", kGroupShared,
     [](auto& t) { t.PreciousFile(); t.LinkToPrecious("2.bmp", t.Other()); }, nullptr,
     [](auto& t) {
         PreciousUntouched(t);
         EXPECT_EQ(t.Files(), QStringList{"2.bmp"});
         EXPECT_EQ(t.SnapshotFailures(), 1) << t.Log().toStdString();
         EXPECT_TRUE(t.Log().contains("is not followed")) << t.Log().toStdString();
     }},
    // The user's own link "2.bmp" to "d/precious", "d" the other user's link to "mine".
    {"OtherUsersFolderLinkInsideOwnLink", "2.bmp", kGroupShared,
     [](auto& t) { t.PreciousFile(); t.Link("2.bmp", "d/precious", t.Self()); t.Link("d", "mine", t.Other()); },
     nullptr,
     [](auto& t) {
         PreciousUntouched(t);
         EXPECT_EQ(t.SnapshotFailures(), 1) << t.Log().toStdString();
         EXPECT_TRUE(t.Log().contains("\"d\" is not followed")) << t.Log().toStdString();
     }},
    {"OtherUserSwapsLinksUnderTheSnapshots", "2.bmp", kGroupShared,
     [](auto& t) {
         t.PreciousFile();
         t.StartSwapping("2.bmp");
     },
     nullptr,
     [](auto& t) {
         PreciousUntouched(t);
         // Each snapshot finds the user's links or the other's, by chance: it is written into "own" or refused.
         std::printf("snapshots that stayed in their folder while links were swapped: %d\n", t.Stayed());
         if (t.Stayed() > 0) {
             EXPECT_TRUE(ReadAll(t.Path("own/precious")).startsWith("BM"));
         }
     }},
    // Swapped from before the recording begins: it is either refused or recorded into "own".
    {"OtherUserSwapsLinksUnderTheRecording", "clip.avi", kGroupShared,
     [](auto& t) { t.PreciousFile(); t.StartSwapping("clip.avi"); }, nullptr,
     [](auto& t) {
         PreciousUntouched(t);
         const bool refused = t.Log().contains("is not followed");
         std::printf("the recording %s\n", refused ? "was refused" : "stayed in its folder");
         if (!refused) {
             EXPECT_GE(DecodedFrames(t.Path("own/precious")), 10) << t.Log().toStdString();
         }
         // Refused at its end, a recording may still have stayed in "own" once before.
         if (refused) EXPECT_LE(t.Stayed(), 1) << t.Log().toStdString();
         else EXPECT_EQ(t.Stayed(), 1) << t.Log().toStdString();
     },
     "is not followed", "own"},
    {"OwnLinkAsTheSnapshotIsFollowed", "2.bmp", kGroupShared,
     [](auto& t) { t.PreciousFile(); t.LinkToPrecious("2.bmp", t.Self()); }, nullptr,
     [](auto& t) {
         EXPECT_TRUE(ReadAll(t.Path("mine/precious")).startsWith("BM"));
         EXPECT_EQ(t.SnapshotFailures(), 0) << t.Log().toStdString();
     }},
    {"OtherUsersWritableSnapshotIsWrittenInPlace", "2.bmp", kSticky,
     [](auto& t) { t.TheirFile("2.bmp", 0666); }, nullptr,
     [](auto& t) {
         EXPECT_EQ(t.Files(), QStringList{"2.bmp"});
         EXPECT_TRUE(ReadAll(t.Path("2.bmp")).startsWith("BM")) << "the camera's frame, not the other user's file";
         EXPECT_EQ(QFileInfo(t.Path("2.bmp")).ownerId(), t.Other().uid);
         EXPECT_EQ(t.SnapshotFailures(), 0) << t.Log().toStdString();
     }},
    {"OtherUsersReadOnlySnapshotIsLoggedOnce", "2.bmp", kSticky,
     [](auto& t) { t.TheirFile("2.bmp", 0644); }, nullptr,
     [](auto& t) {
         EXPECT_EQ(ReadAll(t.Path("2.bmp")), kTheirs);
         EXPECT_EQ(t.SnapshotFailures(), 1) << t.Log().toStdString();
         EXPECT_TRUE(t.Log().contains("Permission denied")) << t.Log().toStdString();
     }},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, SharedDirectoryTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SharedCase>& row) { return std::string(row.param.name); });

}  // namespace
