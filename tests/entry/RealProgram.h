#pragma once

// The real executables, started beside this test in a directory of their own:
// the program, and one that embeds the component and records from its start.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

inline QString Beside(const char* program) { return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(program)); }

// Frames ffprobe counts by decoding the file; -1 when it cannot read it.
inline int DecodedFrames(const QString& file) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                            "csv=p=0", file});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) return -1;
    bool ok = false;
    const int frames = probe.readAllStandardOutput().trimmed().toInt(&ok);
    return ok ? frames : -1;
}

// A program run offscreen with the test pattern in the test's own directory;
// killed at the end if it is still running.
class RealProgram {
public:
    RealProgram() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("CAPTURE_DRIVERS", "pattern");
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
    }
    ~RealProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    RealProgram(const RealProgram&) = delete;
    RealProgram& operator=(const RealProgram&) = delete;

    QString Path(const char* name) const { return QDir(dir.path()).filePath(QString::fromUtf8(name)); }
    // Every entry of the directory: files, links, FIFOs, hidden ones.
    QStringList Files() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot); }
    // Polls until done() holds or the limit runs out; the answer says which.
    template <class Done>
    static bool PollFor(Done done, int limitMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limitMs) {
            if (done()) return true;
            QThread::msleep(20);
        }
        return done();
    }
    // The part file of the recording once it has begun, empty if none came.
    QString WaitForPartFile() const {
        QString part;
        PollFor([&] {
            for (const QString& name : Files())
                if (name.contains(".unfinished-")) part = name;
            return !part.isEmpty();
        });
        return part;
    }

    // Polls until the recording's part file holds at least frames frames that
    // decode: what the program has written, however fast the machine is. The
    // part file's name, empty if it never held as many.
    QString WaitForRecordedFrames(int frames, const QString& folder = QString()) const {
        QString part;
        const bool held = PollFor([&] { return HoldsFrames(frames, folder, &part); }, 60000);
        return held ? part : QString();
    }
    // The same, or the log says text instead (a recording that may be refused).
    bool WaitForRecordedFramesOrLog(int frames, const QString& folder, const QString& text) {
        return PollFor(
            [&] {
                process.waitForReadyRead(0);
                log += QString::fromLocal8Bit(process.readAllStandardError());
                return log.contains(text) || HoldsFrames(frames, folder, nullptr);
            },
            60000);
    }
    // Whether the part file in folder (the program's own where empty) decodes to frames.
    bool HoldsFrames(int frames, const QString& folder, QString* partName) const {
        const QDir in(folder.isEmpty() ? dir.path() : QDir(dir.path()).filePath(folder));
        QString part;
        for (const QString& name : in.entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (name.contains(".unfinished-")) part = name;
        if (partName) *partName = part;
        return !part.isEmpty() && DecodedFrames(in.filePath(part)) >= frames;
    }

    // Polls until the program catches signal (it has set its handler up), so
    // that the signal meets the program and not its start.
    bool WaitForHandler(int signal) const {
        const QString status = QStringLiteral("/proc/%1/status").arg(process.processId());
        return PollFor([&] {
            QFile file(status);
            if (!file.open(QIODevice::ReadOnly)) return false;
            for (const QByteArray& line : file.readAll().split('\n'))
                if (line.startsWith("SigCgt:")) return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1) != 0;
            return false;
        });
    }

    // Polls until the program has written text to its standard error (its log
    // and its own announcements), times times; the answer says whether it did.
    bool WaitForLog(const QString& text, int times = 1) {
        return PollFor([&] {
            process.waitForReadyRead(0);  // takes in what both channels hold
            log += QString::fromLocal8Bit(process.readAllStandardError());
            return log.count(text) >= times;
        });
    }

    QTemporaryDir dir;
    QProcess process;
    // Its standard error so far, as WaitForLog has read it.
    QString log;
};
