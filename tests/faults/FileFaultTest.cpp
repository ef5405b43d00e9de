// The panel's JPEG and a recording written where they cannot be: the platform's
// error for the JPEG, nothing shown for the recording (the component does not
// ask), and in every case no earlier file of that name destroyed, no temporary
// left behind.

#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "EzCapCamera.h"
#include "capture/CaptureWindow.h"
#include "capture/Vfw.h"
#include "support/CameraOnForm.h"
#include "support/DriversSetting.h"
#include "support/FaultSupport.h"
#include "support/InstalledTools.h"
#include "support/ModalAnswerer.h"
#include "support/ScratchDirectory.h"
#include "support/Wait.h"
#include "vcl/Forms.h"
#include "vcl/QtBridge.h"
#include "win/Window.h"

namespace {

using faults::Fault;

enum class Target {
    Existing,      // a file of that name is there from before
    Missing,       // in a directory that does not exist
    Directory,     // the name is a directory's
    ReadOnlyFile,  // an earlier file that may not be written, in a directory that takes files
    Colon,         // a plain new file whose name has a colon in it
    PlantedLink,   // another user's link to a file of ours, in a directory the group may write
};

struct FileCase {
    const char* name;
    std::optional<Fault> fault;
    Target target;
    const char* jpegMessage;  // %s: the file name; null: the save works
};

const FileCase kCases[] = {
    {"ReadOnlyDirectory", Fault::ReadOnlyDirectory, Target::Existing, "Cannot create file %s."},
    {"FullFileSystem", Fault::FullFileSystem, Target::Existing, "Stream write error."},
    {"FileSizeLimit", Fault::FileSizeLimit, Target::Existing, "Stream write error."},
    {"MissingDirectory", std::nullopt, Target::Missing, "Cannot create file %s."},
    {"NameOfADirectory", std::nullopt, Target::Directory, "Cannot create file %s."},
    {"ReadOnlyFile", std::nullopt, Target::ReadOnlyFile, "Cannot create file %s."},
    {"ColonInTheName", std::nullopt, Target::Colon, nullptr},
    {"OtherUsersLinkInAGroupDirectory", std::nullopt, Target::PlantedLink, "Cannot create file %s."},
};

const QByteArray kEarlier("earlier contents that must survive");
constexpr uid_t kOtherUser = 12345;

class FileFaultTest : public testing::TestWithParam<FileCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(base_.isValid());
        work_ = faults::MakeWorkDirectory(base_.path());
        ASSERT_FALSE(work_.isEmpty());
        const FileCase& c = GetParam();
        if (c.fault) {
            fault_ = std::make_unique<faults::DirectoryFault>(*c.fault, work_);
            if (const std::string why = fault_->Mount(); !why.empty()) GTEST_SKIP() << why;
        }
        std::tie(form_, camera_) = CameraOnBareForm(160, 120);
    }
    void TearDown() override {
        working_.Leave();
        if (fault_) fault_->Release();
        user_.reset();
        form_.reset();
        fault_.reset();
    }

    // The name to write, with whatever the case puts there first; then the fault.
    QString Prepare(const char* fileName) {
        const FileCase& c = GetParam();
        QString path = work_ + "/" + fileName;
        switch (c.target) {
            case Target::Existing: faults::WriteAll(path, kEarlier); break;
            case Target::Missing: path = work_ + "/no/such/dir/" + fileName; break;
            case Target::Directory: QDir().mkdir(path); break;
            case Target::ReadOnlyFile:
                faults::WriteAll(path, kEarlier);
                QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
                // Anyone may add files here; nobody but root may write the file.
                ::chmod(work_.toStdString().c_str(), 0777);
                user_ = std::make_unique<faults::AsOrdinaryUser>();
                break;
            case Target::Colon:
                // Relative, as the program names its files: a library that reads
                // "clip:" as a protocol of its own gets this wrong.
                path = work_ + "/clip:1." + QFileInfo(fileName).suffix();
                EXPECT_TRUE(working_.Enter(work_));
                name_ = QFileInfo(path).fileName().toStdString();
                break;
            case Target::PlantedLink:
                if (::geteuid() != 0) {
                    problem_ = "needs root to make another user's link";
                    break;
                }
                faults::WriteAll(work_ + "/mine", kEarlier);
                ::chmod(work_.toStdString().c_str(), 02775);
                ::symlink("mine", path.toStdString().c_str());
                ::lchown(path.toStdString().c_str(), kOtherUser, kOtherUser);
                break;
        }
        if (name_.empty()) name_ = path.toStdString();
        before_ = faults::Entries(work_);
        if (fault_) problem_ = fault_->Apply();
        if (user_ && problem_.empty()) problem_ = user_->Problem();
        return path;
    }
    void Lift() {
        if (fault_) fault_->Release();
        user_.reset();
    }
    // The earlier file, or its absence, exactly as it was; nothing else new.
    void ExpectNothingLost(const QString& path) {
        switch (GetParam().target) {
            case Target::Existing:
            case Target::ReadOnlyFile: EXPECT_EQ(faults::ReadAll(path), kEarlier); break;
            case Target::Missing: EXPECT_FALSE(QDir(work_ + "/no").exists()); break;
            case Target::Directory: EXPECT_TRUE(QFileInfo(path).isDir()); break;
            case Target::Colon: break;
            case Target::PlantedLink:
                EXPECT_EQ(QFileInfo(path).symLinkTarget(), work_ + "/mine");
                EXPECT_EQ(faults::ReadAll(work_ + "/mine"), kEarlier);
                break;
        }
        QStringList after = faults::Entries(work_);
        if (GetParam().target == Target::Colon) after.removeAll(QFileInfo(path).fileName());
        EXPECT_EQ(after, before_);
    }

    DriversSetting drivers_;
    QTemporaryDir base_;
    QString work_;
    std::unique_ptr<faults::DirectoryFault> fault_;
    std::unique_ptr<faults::AsOrdinaryUser> user_;
    std::string problem_;
    std::string name_;  // as the component is given it
    WorkingDirectory working_;
    QStringList before_;
    std::unique_ptr<TForm> form_;
    TEzCapCamera* camera_ = nullptr;
};

TEST_P(FileFaultTest, JpegOfThePanelSaysWhyAndKeepsTheEarlierFile) {
    DriversSetting::Set("pattern");
    camera_->CameraDisplay();
    // A picture in the panel before it is saved.
    ASSERT_TRUE(WaitFor([&] {
        const auto* window = dynamic_cast<capture::CaptureWindow*>(win::FromHandle(camera_->CaptureWindow()));
        return window && window->Driver() && window->Driver()->NewestFrame();
    }));
    const QString path = Prepare("panel.jpg");
    if (!problem_.empty()) GTEST_SKIP() << problem_;
    ModalAnswerer answerer;
    // As a handler would call it: an error reaches the error box.
    vcl::DispatchEvent([&](TObject*) { camera_->CapJpgPic(name_.c_str()); }, camera_);
    ASSERT_TRUE(WaitForNoModalBox());
    Lift();
    camera_->CameraClose();

    const FileCase& c = GetParam();
    if (c.jpegMessage) {
        ASSERT_EQ(answerer.Windows().size(), 1u);
        EXPECT_EQ(answerer.Texts()[0], QString::fromLatin1(c.jpegMessage).replace("%s", path));
        EXPECT_EQ(answerer.Windows()[0].icon, 3);  // critical
    } else {
        EXPECT_TRUE(answerer.Windows().empty());
        EXPECT_EQ(QImage(path).size(), QSize(160, 120));
    }
    ExpectNothingLost(path);
}

TEST_P(FileFaultTest, RecordingFailsQuietlyAndKeepsTheEarlierFile) {
    DriversSetting::Set("pattern");
    camera_->CameraDisplay();
    const HWND window = camera_->CaptureWindow();
    ASSERT_TRUE(IsWindow(window));
    CAPTUREPARMS parms;
    parms.dwRequestMicroSecPerFrame = 100000;  // ten a second
    parms.fLimitEnabled = TRUE;
    parms.wTimeLimit = 1;
    ASSERT_EQ(SendMessageA(window, WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);
    const QString path = Prepare("clip.avi");
    if (!problem_.empty()) GTEST_SKIP() << problem_;

    std::optional<LRESULT> recorded;
    win::StartTrace([&](const win::TraceEvent& e) {
        if (e.kind == win::TraceEvent::Kind::Message && e.message == WM_CAP_SEQUENCE) recorded = e.answer;
    });
    ModalAnswerer answerer;
    camera_->CapAVI(name_.c_str());
    win::StopTrace();
    Lift();
    camera_->CameraClose();

    ASSERT_TRUE(recorded.has_value());
    EXPECT_TRUE(answerer.Windows().empty());
    const bool works = GetParam().target == Target::Colon;
    EXPECT_EQ(*recorded, works ? TRUE : FALSE);
    if (works) {
        // A whole file of a second at ten frames a second.
        EXPECT_EQ(faults::ReadAll(path).left(4), "RIFF");
        ASSERT_TRUE(ToolInstalled("ffprobe", "ffmpeg"));
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                                "csv=p=0", "file:" + path});
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.readAllStandardOutput().trimmed(), "10");
    }
    ExpectNothingLost(path);
}

std::string CaseName(const testing::TestParamInfo<FileCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, FileFaultTest, testing::ValuesIn(kCases), CaseName);

}  // namespace
