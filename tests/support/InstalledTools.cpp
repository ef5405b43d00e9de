/*
 * Checks that a tool is on the path, as a gtest assertion result whose failure message names the
 * tool and the package to install.
 */
#include "support/InstalledTools.h"

#include <QStandardPaths>
#include <QString>

testing::AssertionResult ToolInstalled(const char* tool, const char* package) {
    if (!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << tool << " is not on the path: install the Debian package " << package
                                       << " (scripts/setup.sh test installs every test tool)";
}

testing::AssertionResult VideoToolsInstalled() {
    // A missing ffprobe is reported first, and ffmpeg is checked only once ffprobe is found.
    if (testing::AssertionResult probe = ToolInstalled("ffprobe", "ffmpeg"); !probe) return probe;
    return ToolInstalled("ffmpeg", "ffmpeg");
}
