// A file replaced through files::ReplacingFile: what the replaced name was
// (mode, owner, a link) stays, the write reaches the file the name leads to,
// and a write that fails leaves the earlier file and no stray name behind.

#include "files/ReplacingFile.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/FaultSupport.h"

namespace {

using files::ReplacingFile;
using Kind = ReplacingFile::Kind;

const QByteArray kEarlier("earlier contents that must survive");
const QByteArray kNew("the new contents, longer than the earlier ones were");
constexpr uid_t kOtherUser = 12345;
constexpr gid_t kOtherGroup = 12346;

// The longest name a file system takes, in two-byte characters, so that a cut
// in the middle of one would show.
std::string LongestName() {
    std::string name;
    for (int i = 0; i < 125; ++i) name += "\xC3\xBC";  // ü
    return name + "x.bmp";
}

struct stat StatOf(const QString& path) {
    struct stat st {};
    ::lstat(path.toStdString().c_str(), &st);
    return st;
}

QString LinkTarget(const QString& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.toStdString().c_str(), buffer, sizeof buffer);
    return n > 0 ? QString::fromLocal8Bit(buffer, n) : QString();
}

// Runs fn on a thread of its own on which files cannot be made without a name,
// as on a file system without O_TMPFILE; the rest of the process is untouched.
void WithoutUnnamedFiles(const std::function<void()>& fn) {
    std::thread([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        // Both are this thread's alone; it ends with the test.
        ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
        ASSERT_EQ(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program), 0);
        fn();
    }).join();
}

class ReplacingFileTest : public testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(base_.isValid());
        work_ = faults::MakeWorkDirectory(base_.path());
        ASSERT_FALSE(work_.isEmpty());
    }
    QString At(const std::string& name) const { return work_ + "/" + QString::fromStdString(name); }
    std::string Path(const std::string& name) const { return At(name).toStdString(); }
    // Create, write kNew, Commit.
    static bool Replace(const std::string& path, Kind kind = Kind::Snapshot) {
        ReplacingFile file;
        return file.Create(path, kind) && file.Write(kNew.constData(), static_cast<std::size_t>(kNew.size())) && file.Commit();
    }

    QTemporaryDir base_;
    QString work_;
};

// Every way of reaching the new file's place, each with what must hold after it.
struct ReplaceCase {
    const char* name;
    Kind kind;
    bool withoutUnnamedFiles;
    bool needsRoot;
    QStringList made;  // names that are new in the work directory afterwards
    // Puts what the case needs into the work directory; the name to write.
    std::function<std::string(ReplacingFileTest&)> prepare;
    // Beyond "the name now reads kNew and nothing else was left".
    std::function<void(ReplacingFileTest&)> check;
};

class ReplaceTest : public ReplacingFileTest, public testing::WithParamInterface<ReplaceCase> {};

// An earlier file of that name and mode.
std::function<std::string(ReplacingFileTest&)> Earlier(const std::string& name, mode_t mode) {
    return [=](ReplacingFileTest& t) {
        faults::WriteAll(t.At(name), kEarlier);
        ::chmod(t.Path(name).c_str(), mode);
        return name;
    };
}
std::function<void(ReplacingFileTest&)> ModeIs(const std::string& name, mode_t mode) {
    return [=](ReplacingFileTest& t) { EXPECT_EQ(StatOf(t.At(name)).st_mode & 07777, mode); };
}

// clang-format off
const ReplaceCase kReplaceCases[] = {
    {"NewName", Kind::Snapshot, false, false, {"new.bmp"}, [](auto&) { return std::string("new.bmp"); },
     [](auto& t) {
         const mode_t mask = ::umask(0);
         ::umask(mask);
         EXPECT_EQ(StatOf(t.At("new.bmp")).st_mode & 07777, 0666 & ~mask);
     }},
    {"PrivateFileStaysPrivate", Kind::Snapshot, false, false, {}, Earlier("2.bmp", 0600), ModeIs("2.bmp", 0600)},
    {"PrivateRecordingStaysPrivate", Kind::Recording, false, false, {}, Earlier("clip.avi", 0640), ModeIs("clip.avi", 0640)},
    {"OwnerKept", Kind::Snapshot, false, true, {},
     [](auto& t) {
         faults::WriteAll(t.At("2.bmp"), kEarlier);
         ::chown(t.Path("2.bmp").c_str(), kOtherUser, kOtherGroup);
         ::chmod(t.Path("2.bmp").c_str(), 0604);
         return std::string("2.bmp");
     },
     [](auto& t) {
         const struct stat st = StatOf(t.At("2.bmp"));
         EXPECT_EQ(st.st_uid, kOtherUser);
         EXPECT_EQ(st.st_gid, kOtherGroup);
         EXPECT_EQ(st.st_mode & 07777, 0604u);
     }},
    {"LinkStaysALinkAndItsTargetIsReplaced", Kind::Snapshot, false, false, {},
     [](auto& t) {
         QDir(t.work_).mkdir("elsewhere");
         faults::WriteAll(t.At("elsewhere/real.bmp"), kEarlier);
         ::symlink("elsewhere/real.bmp", t.Path("2.bmp").c_str());
         return std::string("2.bmp");
     },
     [](auto& t) {
         EXPECT_TRUE(S_ISLNK(StatOf(t.At("2.bmp")).st_mode));
         EXPECT_EQ(LinkTarget(t.At("2.bmp")), "elsewhere/real.bmp");
         EXPECT_EQ(faults::ReadAll(t.At("elsewhere/real.bmp")), kNew);
         EXPECT_EQ(faults::Entries(t.At("elsewhere")), QStringList{"real.bmp"});
     }},
    {"ChainOfLinksToANameNotYetThere", Kind::Recording, false, false, {"clip.avi"},
     [](auto& t) {
         QDir(t.work_).mkdir("elsewhere");
         ::symlink("../clip.avi", t.Path("elsewhere/link").c_str());
         ::symlink("elsewhere/link", t.Path("first").c_str());
         return std::string("first");
     },
     [](auto& t) {
         EXPECT_TRUE(S_ISLNK(StatOf(t.At("first")).st_mode));
         EXPECT_EQ(faults::ReadAll(t.At("clip.avi")), kNew);
     }},
    {"LongestNameAsANewFile", Kind::Recording, false, false, {QString::fromStdString(LongestName())}, [](auto&) { return LongestName(); }, nullptr},
    {"LongestNameReplaced", Kind::Snapshot, false, false, {}, Earlier(LongestName(), 0644), nullptr},
    {"LongestNameReplacedWithoutUnnamedFiles", Kind::Snapshot, true, false, {}, Earlier(LongestName(), 0644), nullptr},
    {"PrivateFileWithoutUnnamedFiles", Kind::Snapshot, true, false, {}, Earlier("2.bmp", 0600), ModeIs("2.bmp", 0600)},
};
// clang-format on

TEST_P(ReplaceTest, NameReadsTheNewContentsAndKeepsWhatItWas) {
    const ReplaceCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    const std::string name = c.prepare(*this);
    QStringList expected = faults::Entries(work_) + c.made;
    expected.sort();
    bool replaced = false;
    auto run = [&] { replaced = Replace(Path(name), c.kind); };
    if (c.withoutUnnamedFiles) WithoutUnnamedFiles(run);
    else run();
    ASSERT_TRUE(replaced) << std::strerror(errno);
    EXPECT_EQ(faults::ReadAll(At(name)), kNew);
    EXPECT_EQ(faults::Entries(work_), expected);
    if (c.check) c.check(*this);
}

// Cases print as their names.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceTest, testing::ValuesIn(kReplaceCases), CaseName<ReplaceCase>);

TEST_F(ReplacingFileTest, SnapshotHasNoNameUntilCommitted) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "replacing a file" : "new name");
        if (earlier) faults::WriteAll(At("2.bmp"), kEarlier);
        const QStringList before = faults::Entries(work_);
        ReplacingFile file;
        ASSERT_TRUE(file.Create(Path("2.bmp")));
        ASSERT_TRUE(file.Write(kNew.constData(), static_cast<std::size_t>(kNew.size())));
        // A kill now leaves exactly this.
        EXPECT_EQ(faults::Entries(work_), before);
        ASSERT_TRUE(file.Commit());
        EXPECT_EQ(faults::Entries(work_), QStringList{"2.bmp"});
    }
}

TEST_F(ReplacingFileTest, RecordingIsWrittenUnderANameThatSaysWhatItIs) {
    ReplacingFile file;
    ASSERT_TRUE(file.Create(Path("clip.avi"), Kind::Recording));
    ASSERT_TRUE(file.Write(kNew.constData(), static_cast<std::size_t>(kNew.size())));
    const QStringList during = faults::Entries(work_);
    ASSERT_EQ(during.size(), 1);
    EXPECT_TRUE(during[0].startsWith("clip.avi.unfinished-")) << during[0].toStdString();
    EXPECT_FALSE(during[0].endsWith(".avi"));
    // Written through the descriptor, which is the named file's.
    EXPECT_EQ(faults::ReadAll(work_ + "/" + during[0]), kNew);
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(faults::Entries(work_), QStringList{"clip.avi"});
}

TEST_F(ReplacingFileTest, PartialRecordingIsKeptBesideAnEarlierOne) {
    struct Row {
        const char* target;
        QStringList earlier;
        const char* kept;
    };
    const std::string longest = LongestName();
    const Row rows[] = {
        {"clip.avi", {}, "clip.avi"},
        {"clip.avi", {"clip.avi"}, "clip.partial.avi"},
        {"clip.avi", {"clip.avi", "clip.partial.avi"}, "clip.partial-2.avi"},
        {"clip", {"clip"}, "clip.partial"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kept);
        QDir(work_).removeRecursively();
        QDir().mkdir(work_);
        for (const QString& name : row.earlier) faults::WriteAll(work_ + "/" + name, kEarlier);
        ReplacingFile file;
        ASSERT_TRUE(file.Create(Path(row.target), Kind::Recording));
        ASSERT_TRUE(file.Write(kNew.constData(), static_cast<std::size_t>(kNew.size())));
        std::string kept;
        ASSERT_TRUE(file.KeepPartial(&kept));
        EXPECT_EQ(kept, Path(row.kept));
        EXPECT_EQ(faults::ReadAll(At(row.kept)), kNew);
        for (const QString& name : row.earlier) EXPECT_EQ(faults::ReadAll(work_ + "/" + name), kEarlier);
        EXPECT_EQ(faults::Entries(work_).size(), row.earlier.size() + 1);
    }
    // The partial's name fits beside the longest name, its extension kept.
    QDir(work_).removeRecursively();
    QDir().mkdir(work_);
    faults::WriteAll(At(longest), kEarlier);
    ReplacingFile file;
    ASSERT_TRUE(file.Create(Path(longest), Kind::Recording));
    std::string kept;
    ASSERT_TRUE(file.KeepPartial(&kept)) << std::strerror(errno);
    EXPECT_EQ(faults::ReadAll(At(longest)), kEarlier);
    EXPECT_EQ(faults::Entries(work_).size(), 2);
    EXPECT_TRUE(QString::fromStdString(kept).endsWith(".partial.bmp")) << kept;
}

// A recording written whole whose name is taken while it runs, or whose
// directory stops taking names: Commit fails, and the recording is kept.
TEST_F(ReplacingFileTest, RecordingThatCannotTakeItsNameIsKept) {
    for (const bool directoryCloses : {false, true}) {
        SCOPED_TRACE(directoryCloses ? "the directory takes no more names" : "a directory took the name");
        QDir(work_).removeRecursively();
        QDir().mkdir(work_);
        ReplacingFile file;
        ASSERT_TRUE(file.Create(Path("clip.avi"), Kind::Recording));
        ASSERT_TRUE(file.Write(kNew.constData(), static_cast<std::size_t>(kNew.size())));
        const QString part = faults::Entries(work_).value(0);
        std::unique_ptr<faults::DirectoryFault> readOnly;
        if (directoryCloses) {
            readOnly = std::make_unique<faults::DirectoryFault>(faults::Fault::ReadOnlyDirectory, work_);
            if (const std::string why = readOnly->Apply(); !why.empty()) GTEST_SKIP() << why;
        } else {
            ASSERT_TRUE(QDir(work_).mkdir("clip.avi"));
        }
        std::string kept;
        EXPECT_FALSE(file.Commit(&kept));
        if (readOnly) readOnly->Release();
        const QString keptAs = directoryCloses ? part : QStringLiteral("clip.partial.avi");
        EXPECT_EQ(kept, Path(keptAs.toStdString()));
        EXPECT_EQ(faults::ReadAll(At(keptAs.toStdString())), kNew);
        EXPECT_EQ(faults::Entries(work_).size(), directoryCloses ? 1 : 2);
    }
}

TEST_F(ReplacingFileTest, WritableFileInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
    for (const Kind kind : {Kind::Snapshot, Kind::Recording}) {
        faults::WriteAll(At("2.bmp"), kEarlier);
        ::chmod(Path("2.bmp").c_str(), 0666);
        const ino_t inode = StatOf(At("2.bmp")).st_ino;
        faults::DirectoryFault readOnly(faults::Fault::ReadOnlyDirectory, work_);
        if (const std::string why = readOnly.Apply(); !why.empty()) GTEST_SKIP() << why;
        ReplacingFile file;
        ASSERT_TRUE(file.Create(Path("2.bmp"), kind)) << std::strerror(errno);
        EXPECT_TRUE(file.InPlace());
        ASSERT_TRUE(file.Write(kNew.constData(), static_cast<std::size_t>(kNew.size())));
        ASSERT_TRUE(file.Commit());
        readOnly.Release();
        EXPECT_EQ(faults::ReadAll(At("2.bmp")), kNew);
        EXPECT_EQ(StatOf(At("2.bmp")).st_ino, inode);
        EXPECT_EQ(faults::Entries(work_), QStringList{"2.bmp"});
    }
}

// Where the write cannot be done, or fails part-way: the earlier file as it
// was, and no name left behind.
struct FailureCase {
    const char* name;
    std::optional<faults::Fault> fault;
    enum class Runs { AsItIs, AsOrdinaryUser /* root writes any file */, NeedsRoot } runs;
    std::function<void(ReplacingFileTest&)> prepare;  // beside an earlier "2.bmp"
    const char* target;
    bool creates;  // Create succeeds and the failure comes with the writes
};

class FailureTest : public ReplacingFileTest, public testing::WithParamInterface<FailureCase> {};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

using Runs = FailureCase::Runs;

// "planted.bmp", another user's link to "2.bmp", in the work directory given
// that mode (and to that user, when theirs).
std::function<void(ReplacingFileTest&)> OtherUsersLink(mode_t mode, bool directoryTheirs) {
    return [=](ReplacingFileTest& t) {
        const std::string dir = t.work_.toStdString();
        ::chmod(dir.c_str(), mode);
        if (directoryTheirs) ::chown(dir.c_str(), kOtherUser, kOtherGroup);
        ::symlink("2.bmp", t.Path("planted.bmp").c_str());
        ::lchown(t.Path("planted.bmp").c_str(), kOtherUser, kOtherGroup);
    };
}
// clang-format off
const FailureCase kFailureCases[] = {
    {"FullDisk", faults::Fault::FullFileSystem, Runs::AsItIs, nullptr, "2.bmp", true},
    {"FileSizeLimit", faults::Fault::FileSizeLimit, Runs::AsItIs, nullptr, "2.bmp", true},
    {"ReadOnlyFile", std::nullopt, Runs::AsOrdinaryUser,
     [](auto& t) {
         // Anyone may add files here; nobody but root may write the file.
         ::chmod(t.work_.toStdString().c_str(), 0777);
         ::chmod(t.Path("2.bmp").c_str(), 0444);
     }, "2.bmp", false},
    {"Directory", std::nullopt, Runs::AsItIs, [](auto& t) { QDir(t.work_).mkdir("dir.bmp"); }, "dir.bmp", false},
    {"Fifo", std::nullopt, Runs::AsItIs, [](auto& t) { ::mkfifo(t.Path("fifo.bmp").c_str(), 0666); }, "fifo.bmp", false},
    {"LinkToADevice", std::nullopt, Runs::AsItIs, [](auto& t) { ::symlink("/dev/null", t.Path("dev.bmp").c_str()); }, "dev.bmp", false},
    {"DirectoryNotThere", std::nullopt, Runs::AsItIs, nullptr, "no/such/2.bmp", false},
    // In a directory others may write, another user's link is not followed,
    // so it cannot aim the write at a file of ours: a shared sticky one, one
    // its group may write, another user's.
    {"OtherUsersLinkInASharedDirectory", std::nullopt, Runs::NeedsRoot, OtherUsersLink(01777, false), "planted.bmp", false},
    {"OtherUsersLinkInAGroupDirectory", std::nullopt, Runs::NeedsRoot, OtherUsersLink(02775, false), "planted.bmp", false},
    {"LinkInAnotherUsersDirectory", std::nullopt, Runs::NeedsRoot, OtherUsersLink(0755, true), "planted.bmp", false},
    // Our own link "nested.bmp" to "d/2.bmp", where "d" is another user's
    // link to a folder: the folders on the way are checked by the same rule.
    {"OtherUsersFolderLinkInsideOurOwnLink", std::nullopt, Runs::NeedsRoot,
     [](auto& t) {
         ::chmod(t.work_.toStdString().c_str(), 02775);
         ::symlink("d/2.bmp", t.Path("nested.bmp").c_str());
         ::symlink(".", t.Path("d").c_str());
         ::lchown(t.Path("d").c_str(), kOtherUser, kOtherGroup);
     }, "nested.bmp", false},
};
// clang-format on

TEST_P(FailureTest, EarlierFileStaysAndNothingIsLeft) {
    const FailureCase& c = GetParam();
    if (c.runs == FailureCase::Runs::NeedsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
    std::unique_ptr<faults::DirectoryFault> fault;
    if (c.fault) {
        fault = std::make_unique<faults::DirectoryFault>(*c.fault, work_);
        if (const std::string why = fault->Mount(); !why.empty()) GTEST_SKIP() << why;
    }
    faults::WriteAll(At("2.bmp"), kEarlier);
    if (c.prepare) c.prepare(*this);
    const QStringList before = faults::Entries(work_);
    if (fault)
        if (const std::string why = fault->Apply(); !why.empty()) GTEST_SKIP() << why;
    std::unique_ptr<faults::AsOrdinaryUser> user;
    if (c.runs == FailureCase::Runs::AsOrdinaryUser) user = std::make_unique<faults::AsOrdinaryUser>();
    if (user && !user->Problem().empty()) GTEST_SKIP() << user->Problem();
    const QByteArray big(1 << 20, 'x');
    // The same bytes in more pieces than one gathered write takes.
    std::vector<iovec> pieces;
    for (qsizetype at = 0; at < big.size(); at += 256) pieces.push_back({const_cast<char*>(big.constData()) + at, 256});
    for (const Kind kind : {Kind::Snapshot, Kind::Recording}) {
        for (const bool gathered : {false, true}) {
            SCOPED_TRACE(gathered ? "gathered" : "one piece");
            ReplacingFile file;
            const bool created = file.Create(Path(c.target), kind);
            ASSERT_EQ(created, c.creates) << std::strerror(errno);
            if (created) {
                EXPECT_FALSE(gathered ? file.Write(pieces.data(), static_cast<int>(pieces.size()))
                                      : file.Write(big.constData(), static_cast<std::size_t>(big.size())));
                EXPECT_TRUE(errno == ENOSPC || errno == EFBIG) << std::strerror(errno);
                EXPECT_FALSE(file.Commit());
            }
        }
    }
    user.reset();
    if (fault) fault->Release();
    EXPECT_EQ(faults::ReadAll(At("2.bmp")), kEarlier);
    EXPECT_EQ(faults::Entries(work_), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureTest, testing::ValuesIn(kFailureCases), CaseName<FailureCase>);

// Puts a link to target at name in one step, owned by owner from the start:
// made under a name of its own, then renamed over name.
void SwapIn(const std::string& dir, const char* name, const char* target, uid_t owner) {
    const std::string spare = dir + "/.spare-" + name;
    ::unlink(spare.c_str());
    if (::symlink(target, spare.c_str()) != 0) return;
    if (owner != 0 && ::lchown(spare.c_str(), owner, kOtherGroup) != 0) return;
    ::rename(spare.c_str(), (dir + "/" + name).c_str());
}

// In a folder its group may write, another user swaps links in a loop while
// we write: his in place of our "2.bmp" (a link to "mine/2.bmp"), and his in
// place of the folder link "d" inside our "nested.bmp" (a link to
// "d/precious", "d" leading to "mine"); his lead to "victim", a folder of
// ours. Every write lands in "mine" or is refused, none in "victim".
TEST_F(ReplacingFileTest, LinksSwappedWhileWeWriteNeverLeadElsewhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
    const std::string dir = work_.toStdString();
    ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
    ASSERT_TRUE(QDir(work_).mkdir("mine"));
    ASSERT_TRUE(QDir(work_).mkdir("victim"));
    for (const char* name : {"victim/2.bmp", "victim/precious"}) faults::WriteAll(At(name), kEarlier);
    ASSERT_EQ(::symlink("mine/2.bmp", Path("2.bmp").c_str()), 0);
    ASSERT_EQ(::symlink("d/precious", Path("nested.bmp").c_str()), 0);
    ASSERT_EQ(::symlink("mine", Path("d").c_str()), 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            SwapIn(dir, "2.bmp", "victim/2.bmp", kOtherUser);
            SwapIn(dir, "d", "victim", kOtherUser);
            SwapIn(dir, "2.bmp", "mine/2.bmp", 0);
            SwapIn(dir, "d", "mine", 0);
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop = true;
            thread.join();
        }
    } join{stop, swapper};

    constexpr int kWrites = 4000;
    int written = 0, refused = 0, failed = 0, escaped = 0;
    std::string failure;
    for (int i = 0; i < kWrites; ++i) {
        const std::string name = i % 2 ? "nested.bmp" : "2.bmp";
        ReplacingFile file;
        if (file.Create(Path(name)) && file.Write(kNew.constData(), static_cast<std::size_t>(kNew.size())) && file.Commit()) {
            ++written;
        } else if (errno == EACCES && !file.RefusedLink().empty()) {
            ++refused;
        } else {
            failure = name + ": " + std::strerror(errno);
            ++failed;
        }
        if (faults::ReadAll(At("victim/2.bmp")) != kEarlier || faults::ReadAll(At("victim/precious")) != kEarlier) {
            ++escaped;
            for (const char* victim : {"victim/2.bmp", "victim/precious"}) faults::WriteAll(At(victim), kEarlier);
        }
    }
    std::printf("%d writes: %d written, %d refused, %d failed otherwise, %d in another folder\n", kWrites, written, refused, failed,
                escaped);
    EXPECT_EQ(escaped, 0) << "writes that left the folder they were meant for";
    EXPECT_EQ(failed, 0) << "the last: " << failure;
    EXPECT_EQ(faults::Entries(At("victim")), (QStringList{"2.bmp", "precious"}));
    EXPECT_EQ(faults::ReadAll(At("mine/2.bmp")), kNew);
    EXPECT_EQ(faults::ReadAll(At("mine/precious")), kNew);
}

}  // namespace
