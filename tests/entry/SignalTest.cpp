// SIGTERM and SIGINT against the real executables: the program and one that
// embeds the component and records. Each ends through its normal close path
// with exit code 0, a recording with its file complete under its name; a kill
// that gives no chance leaves the part file, readable up to about its last second.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <string>

namespace {

struct SignalCase {
    const char* name;
    const char* program;  // beside this test
    int signal;
    bool records;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

QString Beside(const char* program) { return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(program)); }

// Frames ffprobe counts by decoding the file; -1 when it cannot read it.
int DecodedFrames(const QString& file) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
                            "-of", "csv=p=0", file});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) return -1;
    bool ok = false;
    const int frames = probe.readAllStandardOutput().trimmed().toInt(&ok);
    return ok ? frames : -1;
}

class SignalTest : public testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("CAPTURE_DRIVERS", "pattern");
        process_.setProcessEnvironment(environment);
        process_.setWorkingDirectory(dir_.path());
    }
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    QStringList Files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }
    // The part file of the recording once it has begun, empty if none came.
    QString WaitForPartFile() {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            for (const QString& name : Files())
                if (name.contains(".unfinished-")) return name;
            QThread::msleep(20);
        }
        return {};
    }

    QTemporaryDir dir_;
    QProcess process_;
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
        EXPECT_GE(DecodedFrames(QDir(dir_.path()).filePath(files[0])), 15);
        return;
    }
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(process_.exitCode(), 0);
    if (c.records) {
        EXPECT_EQ(Files(), QStringList{"clip.avi"}) << "the recording is complete under its name, nothing left beside it";
        EXPECT_GE(DecodedFrames(QDir(dir_.path()).filePath("clip.avi")), 10);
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
