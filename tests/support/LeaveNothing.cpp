#include "support/LeaveNothing.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

volatile pid_t testsPid = 0;

// Ctrl-C or ctest's end for the guard is the tests' end, then the clean-up's.
void PassOn(int number) {
    if (testsPid > 0) ::kill(testsPid, number);
}

std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (name) state ppid ...; the name may hold spaces and parentheses.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
            children.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return children;
}

// Every process the tests started and left: as the subreaper they come to this
// process when their parents end.
int EndLeftProcesses() {
    int ended = 0;
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
        const std::vector<pid_t> children = Children();
        if (children.empty()) {
            if (::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) return ended;
        }
        for (pid_t child : children)
            if (::kill(child, SIGKILL) == 0) ++ended;
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

int Run(const char* tool, const std::string& name) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
        ::execlp(tool, tool, name.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names in an account file (/etc/passwd, /etc/group) that begin with stem.
std::vector<std::string> NamesStartingWith(const char* file, const std::string& stem) {
    std::vector<std::string> names;
    std::ifstream accounts(file);
    for (std::string line; std::getline(accounts, line);) {
        const std::string name = line.substr(0, line.find(':'));
        if (name.compare(0, stem.size(), stem) == 0) names.push_back(name);
    }
    return names;
}

int RemoveLeftAccounts(pid_t tests) {
    if (::geteuid() != 0) return 0;
    const std::string stem = "orvt" + std::to_string(tests);
    int removed = 0;
    for (const std::string& user : NamesStartingWith("/etc/passwd", stem))
        if (Run("userdel", user) == 0) ++removed;
    for (const std::string& group : NamesStartingWith("/etc/group", stem))
        if (Run("groupdel", group) == 0) ++removed;
    return removed;
}

// By name, with the system's calls: Qt cannot remove a file whose name is not
// text in the locale's encoding.
int RemoveEntry(const char* path, const struct stat*, int type, FTW*) {
    if (type == FTW_DP) ::rmdir(path);
    else ::unlink(path);
    return 0;
}

// Directories a test left unreadable or unwritable are opened up first, so
// that the walk below can go everywhere.
int OpenUp(const char* path, const struct stat* st, int type, FTW*) {
    if (type == FTW_D || type == FTW_DNR) ::chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

void RemoveTree(const std::string& root) {
    ::chmod(root.c_str(), S_IRWXU);
    ::nftw(root.c_str(), OpenUp, 32, FTW_PHYS | FTW_MOUNT);
    ::nftw(root.c_str(), RemoveEntry, 32, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
}

// Whether a mount namespace of the tests' own keeps /proc/self/exe naming
// this program. It does not inside a chroot, where the link then names the
// program by its path outside, and Qt finds no application path: asked of a
// child that tries it, since neither the first process's root nor the mount
// table tells a chroot apart everywhere.
bool OwnMountNamespaceKeepsOurPath() {
    const pid_t probe = ::fork();
    if (probe < 0) return false;
    if (probe == 0) {
        // The link's text, not the link: the kernel follows the link itself whatever it says.
        char path[4096] = {};
        struct stat self {};
        struct stat named {};
        const bool kept = ::unshare(CLONE_NEWNS) == 0 && ::readlink("/proc/self/exe", path, sizeof path - 1) > 0 &&
                          ::stat("/proc/self/exe", &self) == 0 && ::stat(path, &named) == 0 && self.st_dev == named.st_dev &&
                          self.st_ino == named.st_ino;
        ::_exit(kept ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(probe, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int RunLeavingNothing(const std::function<int()>& tests) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-tests-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        std::perror("cannot make the tests' scratch root");
        return 1;
    }
    const std::string root = name.data();
    // As /tmp is: other users (the tests' local users, nobody) make their files here too.
    ::chmod(root.c_str(), 01777);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("cannot start the tests");
        return 1;
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setenv("TMPDIR", root.c_str(), 1);
        // Mounts of the tests' own, seen by them and their children alone; not in
        // a chroot, whose maker ends its mounts (see above).
        if (::geteuid() == 0 && OwnMountNamespaceKeepsOurPath() && ::unshare(CLONE_NEWNS) == 0)
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        std::exit(tests());
    }
    testsPid = child;
    struct sigaction passOn {};
    passOn.sa_handler = PassOn;
    sigemptyset(&passOn.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(number, &passOn, nullptr);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    testsPid = 0;

    if (const int ended = EndLeftProcesses(); ended > 0)
        std::fprintf(stderr, "leave nothing: ended %d process(es) the tests left running\n", ended);
    if (const int removed = RemoveLeftAccounts(child); removed > 0)
        std::fprintf(stderr, "leave nothing: removed %d user(s) and group(s) the tests left\n", removed);
    RemoveTree(root);

    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        std::fprintf(stderr, "leave nothing: the tests ended by signal %d (%s)\n", number, strsignal(number));
        std::signal(number, SIG_DFL);
        ::raise(number);
        return 128 + number;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
