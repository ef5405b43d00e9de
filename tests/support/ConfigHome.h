#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <QDir>
#include <QString>
#include <QTemporaryDir>

// A configuration home of the test's own (XDG_CONFIG_HOME) for one scope, so
// that what a test keeps for its cameras never reaches the user's, nor the
// next test; the earlier value comes back after.
class ConfigHome {
public:
    ConfigHome() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        setenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit().constData(), 1);
    }
    ~ConfigHome() {
        if (old_) setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    // The folder the program keeps its files in, and one file there.
    QString Folder() const { return QDir(dir_.path()).filePath("orvane"); }
    QString File(const char* name = "cameras.json") const { return QDir(Folder()).filePath(QString::fromUtf8(name)); }

private:
    QTemporaryDir dir_;
    std::optional<std::string> old_;
};
