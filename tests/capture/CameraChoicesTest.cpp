/*
 * Tests capture::choices, which stores each camera's format and control values, keyed by its id,
 * in one cameras.json inside the folder a ConfigHome sets up. Recall reads back what
 * RememberFormat and RememberControls wrote, and an empty id is refused both ways. A file it
 * cannot trust, or a folder others may write, is reported by one line on the capture.settings log
 * and left untouched. One bad entry inside a good file is skipped while the rest still loads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "capture/CameraChoices.h"
#include "support/ConfigHome.h"
#include "support/LogCapture.h"

namespace {

using capture::RememberedFormat;
namespace choices = capture::choices;

// Two distinct formats, so that one camera's choice can be told from another's.
const RememberedFormat kHd{"MJPG", 1280, 720, 1, 30};
const RememberedFormat kSmall{"YUYV", 320, 240, 0, 0};

// An unreadable or missing file gives an empty array.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Recall before anything was stored must not create the folder. A later RememberControls replaces
// the value without losing the format. The whole id counts: "pipewire:usb-1" is a different camera
// from "v4l2:usb-1".
TEST(CameraChoices, EachCameraGetsItsOwnBackAndNothingOfAnother) {
    ConfigHome home;
    ASSERT_TRUE(home.isValid());
    EXPECT_FALSE(choices::Recall("v4l2:usb-1").has_value());  // nothing kept yet, and no folder made for it
    EXPECT_FALSE(QFileInfo::exists(home.Folder()));

    ASSERT_TRUE(choices::RememberFormat("v4l2:usb-1", kHd));
    ASSERT_TRUE(choices::RememberControls("v4l2:usb-1", {{"0x00980900", 200}}));
    ASSERT_TRUE(choices::RememberFormat("v4l2:usb-2", kSmall));
    ASSERT_TRUE(choices::RememberControls("v4l2:usb-2", {{"0x00980900", -5}}));
    ASSERT_TRUE(choices::RememberControls("v4l2:usb-1", {{"0x00980900", 210}}));  // the later choice wins

    const auto first = choices::Recall("v4l2:usb-1");
    ASSERT_TRUE(first && first->format);
    EXPECT_EQ(*first->format, kHd);
    EXPECT_EQ(first->controls.at("0x00980900"), 210);
    const auto second = choices::Recall("v4l2:usb-2");
    ASSERT_TRUE(second && second->format);
    EXPECT_EQ(*second->format, kSmall);
    EXPECT_EQ(second->controls.at("0x00980900"), -5);
    EXPECT_FALSE(choices::Recall("pipewire:usb-1").has_value());
    // A camera that cannot say who it is keeps nothing and is given nothing.
    EXPECT_FALSE(choices::RememberFormat("", kHd));
    EXPECT_FALSE(choices::Recall("").has_value());

    // The user's alone: the folder and the file.
    EXPECT_EQ(QFileInfo(home.Folder()).permissions() & (QFile::WriteGroup | QFile::WriteOther | QFile::ReadOther), 0);
    // Only cameras.json may be in the folder, hidden entries included, so nothing else is left
    // there by a save.
    EXPECT_EQ(QDir(home.Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"cameras.json"});
}

// Every file this program did not write as it writes it is ignored with one
// line, given to no camera, and left exactly as it is.
TEST(CameraChoices, AFileItCannotTrustIsIgnoredAndLeftAsItIs) {
    // A valid version-1 file; halved for the truncated case and used as the link's target.
    const QByteArray good =
        R"({"orvane-cameras": 1, "cameras": {"v4l2:usb-1": {"format": {"pixels": "MJPG", "width": 1280, "height": 720}}}})";
    const struct {
        const char* name;
        QByteArray bytes;  // the file's contents; for "directory" and "link", see below
        const char* said;
    } cases[] = {
        {"damaged", R"({"orvane-cameras": 1, "cameras": {"v4l2:usb-1": {"format": )", "damaged"},
        {"truncated", good.left(good.size() / 2), "damaged"},
        {"empty", "", "damaged"},
        {"foreign", R"({"window": {"x": 3}, "cameras": {"v4l2:usb-1": {}}})", "not a file of camera choices"},
        {"foreign array", "[1, 2, 3]", "not a file of camera choices"},
        {"newer", R"({"orvane-cameras": 2, "cameras": {"v4l2:usb-1": {"format": {"pixels": "MJPG", "width": 1, "height": 1}}}})",
         "newer version"},
        {"directory", {}, "not a regular file"},
        {"another user's link", good, "symbolic link of another user's"},
    };
    // Each case gets a fresh home whose folder is the owner's alone, so only the file itself can
    // be at fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool link = std::string(c.name) == "another user's link";
        // Giving the link to another user takes root, so without it that case is reported and
        // skipped.
        if (link && ::geteuid() != 0) {
            std::printf("SKIPPED %s: needs root to give a link to another user\n", c.name);
            continue;
        }
        ConfigHome home;
        ASSERT_TRUE(QDir().mkpath(home.Folder()));
        ASSERT_TRUE(QFile::setPermissions(home.Folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QString target = home.File();
        if (std::string(c.name) == "directory") {
            ASSERT_TRUE(QDir().mkpath(home.File()));
        } else if (link) {
            // A file of the user's elsewhere that the link aims at.
            target = QDir(home.path()).filePath("elsewhere.json");
            ASSERT_TRUE(Put(target, c.bytes));
            ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), home.File().toLocal8Bit().constData()), 0);
            // lchown changes the link itself, not the file it points at, so only the link belongs
            // to uid 4242.
            ASSERT_EQ(::lchown(home.File().toLocal8Bit().constData(), 4242, 4242), 0);
        } else {
            ASSERT_TRUE(Put(home.File(), c.bytes));
        }
        LogCapture log;
        // The refused write must not leave anything the second Recall could find. Across all three
        // calls exactly one log line may name the file, "ignored" and the reason.
        EXPECT_FALSE(choices::Recall("v4l2:usb-1").has_value());
        EXPECT_FALSE(choices::RememberFormat("v4l2:usb-1", kSmall));
        EXPECT_FALSE(choices::Recall("v4l2:usb-1").has_value());
        EXPECT_EQ(log.Matching("capture.settings", {home.File(), "ignored", c.said}).size(), 1) << log.Lines().join("\n").toStdString();
        if (std::string(c.name) == "directory") {
            EXPECT_TRUE(QFileInfo(home.File()).isDir());
        } else {
            // For the link case the target is elsewhere.json, so the file the link points at must
            // keep its bytes.
            EXPECT_EQ(Contents(target), c.bytes);
        }
        if (link) {
            EXPECT_TRUE(QFileInfo(home.File()).isSymLink());
        }
    }
}

// After one good save the folder is opened to everyone with 0777. Reading and writing are then
// both refused with one log line naming the folder, and the file keeps its bytes.
TEST(CameraChoices, AFolderOthersMayWriteIsNotUsed) {
    ConfigHome home;
    ASSERT_TRUE(choices::RememberFormat("v4l2:usb-1", kHd));
    const QByteArray before = Contents(home.File());
    ASSERT_EQ(::chmod(home.Folder().toLocal8Bit().constData(), 0777), 0);
    LogCapture log;
    EXPECT_FALSE(choices::Recall("v4l2:usb-1").has_value());
    EXPECT_FALSE(choices::RememberFormat("v4l2:usb-1", kSmall));
    EXPECT_EQ(log.Matching("capture.settings", {home.Folder(), "not yours alone"}).size(), 1);
    EXPECT_EQ(Contents(home.File()), before);
}

// A format with a numeric pixel code and a negative width is dropped as a whole, and the string
// and fractional controls are dropped too. That makes three skipped lines, while the camera is
// still found with its one integer control.
TEST(CameraChoices, ADamagedEntryIsSkippedAndTheRestKept) {
    ConfigHome home;
    ASSERT_TRUE(QDir().mkpath(home.Folder()));
    ASSERT_TRUE(::chmod(home.Folder().toLocal8Bit().constData(), 0700) == 0);
    ASSERT_TRUE(Put(home.File(), R"({"orvane-cameras": 1, "cameras": {"v4l2:usb-1": {"format": {"pixels": 7, "width": -1},
        "controls": {"0x00980900": 12, "0x00980901": "loud", "0x00980902": 1.5}}}})"));
    LogCapture log;
    const auto kept = choices::Recall("v4l2:usb-1");
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->format.has_value());
    EXPECT_EQ(kept->controls, (std::map<std::string, std::int64_t>{{"0x00980900", 12}}));
    EXPECT_EQ(log.Matching("capture.settings", {"skipped"}).size(), 3);
}

}  // namespace
