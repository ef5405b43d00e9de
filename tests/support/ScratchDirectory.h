#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

// Makes a test's own directory the working directory and puts the earlier one
// back, at Leave or at the end of the scope at the latest: the program names
// its files relative to where it runs, and no test may leave the process
// somewhere else.
class WorkingDirectory {
public:
    WorkingDirectory() = default;
    ~WorkingDirectory() { Leave(); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    [[nodiscard]] bool Enter(const QString& path) {
        if (previous_.isEmpty()) previous_ = QDir::currentPath();
        return QDir::setCurrent(path);
    }
    // Before anything under the directory is unmounted or taken away.
    void Leave() {
        if (!previous_.isEmpty()) QDir::setCurrent(previous_);
        previous_.clear();
    }

private:
    QString previous_;
};

// A fresh temporary directory that is the working directory while it lives;
// the earlier one comes back before the directory is removed. Answers as the
// temporary directory does.
class ScratchDirectory {
public:
    ScratchDirectory() { entered_ = dir_.isValid() && working_.Enter(dir_.path()); }

    bool isValid() const { return entered_; }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    WorkingDirectory working_;  // after dir_, so it is left before dir_ goes
    bool entered_ = false;
};
