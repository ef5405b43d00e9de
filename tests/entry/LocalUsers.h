#pragma once

// Real local users the test makes (as root) and removes again, all members of
// one group of their own besides their own groups: for the cases where who
// owns a directory, a file or a link is the point. A program is started as one
// of them by RunAs.

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <string>
#include <vector>

class LocalUsers {
public:
    struct User {
        QString name;
        uid_t uid = 0;
        gid_t gid = 0;
    };

    explicit LocalUsers(int count) {
        if (::geteuid() != 0) {
            problem_ = "needs root to make local users";
            return;
        }
        const QString stem = QStringLiteral("orvt%1").arg(::getpid());
        group_ = stem + "g";
        if (!Run("groupadd", {group_})) {
            problem_ = "groupadd failed";
            group_.clear();
            return;
        }
        const group* shared = ::getgrnam(group_.toLocal8Bit().constData());
        sharedGid_ = shared ? shared->gr_gid : 0;
        for (int i = 0; i < count; ++i) {
            const QString name = stem + QChar('a' + i);
            if (!Run("useradd", {"--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", "--groups", group_, name})) {
                problem_ = "useradd failed";
                return;
            }
            const passwd* entry = ::getpwnam(name.toLocal8Bit().constData());
            if (!entry) {
                problem_ = "a new user is not there";
                return;
            }
            users_.push_back({name, entry->pw_uid, entry->pw_gid});
        }
    }
    ~LocalUsers() {
        for (const User& user : users_) Run("userdel", {user.name});
        if (!group_.isEmpty()) Run("groupdel", {group_});
    }
    LocalUsers(const LocalUsers&) = delete;
    LocalUsers& operator=(const LocalUsers&) = delete;

    // Empty when every user was made, else why not.
    const std::string& Problem() const { return problem_; }
    const User& operator[](int i) const { return users_.at(static_cast<std::size_t>(i)); }
    gid_t SharedGroup() const { return sharedGid_; }

    // Starts process's program as user, with the shared group among its groups.
    void RunAs(QProcess& process, const User& user) const {
        const gid_t groups[] = {user.gid, sharedGid_};
        const uid_t uid = user.uid;
        const gid_t gid = user.gid;
        process.setChildProcessModifier([groups, uid, gid] {
            if (::setgroups(2, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        });
    }

    // A program of the build tree, and the recorder module it loads, copied to a
    // folder every user may read: the build tree may lie where only its owner
    // can enter (a home folder of mode 0700). The copy finds the module
    // through the loader's path, which comes before the build tree's run path.
    class ReadableCopy {
    public:
        ReadableCopy(const QString& program, const QString& module) {
            if (!dir_.isValid() || ::chmod(dir_.path().toLocal8Bit().constData(), 0755) != 0) return;
            program_ = QDir(dir_.path()).filePath(QFileInfo(program).fileName());
            const QString moduleCopy = QDir(dir_.path()).filePath(QFileInfo(module).fileName());
            ok_ = QFile::copy(program, program_) && QFile::copy(module, moduleCopy);
        }
        bool Ok() const { return ok_; }
        // Starts process with the copy of the program.
        void Start(QProcess& process, const QStringList& arguments) const {
            QProcessEnvironment environment = process.processEnvironment();
            environment.insert("LD_LIBRARY_PATH", dir_.path());
            process.setProcessEnvironment(environment);
            process.start(program_, arguments);
        }

    private:
        QTemporaryDir dir_;
        QString program_;
        bool ok_ = false;
    };

private:
    // The account tools lock the user database; another test's may hold it for a moment.
    static bool Run(const char* tool, const QStringList& arguments) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (QProcess::execute(QString::fromLatin1(tool), arguments) == 0) return true;
            QThread::msleep(200);
        }
        return false;
    }

    QString group_;
    gid_t sharedGid_ = 0;
    std::vector<User> users_;
    std::string problem_;
};
