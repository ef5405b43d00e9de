/*
 * Checks V4l2Driver on the real kernel device: opening paths that cannot be capture devices,
 * closing in any state, and listing video nodes. ScratchFiles supplies three paths inside one
 * temporary directory: the directory itself, a regular file in it and a name that is never
 * created. Each failed open must log exactly one line and leave every later call answering as if
 * nothing were open. The listing test asks only for "/dev/video" names in numeric order, and an
 * empty list when /dev holds no "video" entry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "capture/drivers/v4l2/V4l2Driver.h"
#include "capture/drivers/v4l2/V4l2KernelDevice.h"
#include "support/LogCapture.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory holding a regular file, removed afterwards.
class ScratchFiles {
public:
    ScratchFiles() {
        std::string pattern = (fs::temp_directory_path() / "v4l2-driver-test-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX inside pattern's own buffer, so on success pattern
        // already names the new directory; on failure m_dir stays empty, which the tests check
        // through Dir().
        if (mkdtemp(pattern.data()) != nullptr) m_dir = pattern;
        std::ofstream(RegularFile()) << "not a video device\n";
    }
    ~ScratchFiles() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing, and an empty m_dir skips
        // removal altogether.
        if (!m_dir.empty()) fs::remove_all(m_dir, ignored);
    }
    fs::path Dir() const { return m_dir; }
    fs::path RegularFile() const { return m_dir / "frames.bin"; }
    fs::path Missing() const { return m_dir / "video99"; }

private:
    fs::path m_dir;
};

// Parses what follows the "/dev/video" prefix, so "/dev/video12" gives 12; callers first assert
// the prefix and at least one character after it.
long VideoNumber(const std::string& path) { return std::stol(path.substr(std::string("/dev/video").size())); }

TEST(V4l2Driver, OpenFailsCleanlyOnPathsThatAreNotCaptureDevices) {
    const ScratchFiles scratch;
    ASSERT_FALSE(scratch.Dir().empty());
    // Each failure is logged once, with the device and the system's reason.
    const struct {
        // Names the case for SCOPED_TRACE; reason is the text expected after the device path in
        // the single log line.
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"empty path", "", "cannot open: No such file or directory"},
        {"missing file", scratch.Missing().string(), "cannot open: No such file or directory"},
        {"regular file", scratch.RegularFile().string(), "cannot open: Inappropriate ioctl for device"},
        {"directory", scratch.Dir().string(), "cannot open: Is a directory"},
        {"character device that is not video", "/dev/null", "cannot open: Inappropriate ioctl for device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh driver for each case, so no state carries over from the previous path.
        capture::V4l2Driver driver(c.path, std::make_unique<capture::v4l2::KernelDevice>());
        // Captures only what is logged from here on, after the driver has been built.
        const LogCapture log;
        EXPECT_FALSE(driver.Open());
        // The joined lines must equal this one string, so a second logged line also fails the
        // check.
        EXPECT_EQ(log.Lines().join(QLatin1Char('\n')).toStdString(), "capture.v4l2: " + c.path + ": " + c.reason);
        EXPECT_FALSE(driver.IsOpen());
        EXPECT_EQ(driver.NewestFrame(), nullptr);
        EXPECT_FALSE(driver.Pump());
        EXPECT_FALSE(driver.WaitFrame(0));
        // Nothing to show without a device.
        EXPECT_FALSE(driver.ShowSourceDialog(nullptr));
        EXPECT_FALSE(driver.ShowFormatDialog(nullptr));
        // A second attempt fails the same way rather than finding stale state.
        EXPECT_FALSE(driver.Open());
    }
}

TEST(V4l2Driver, CloseIsHarmlessWhetherOrNotAnythingWasOpened) {
    const ScratchFiles scratch;
    capture::V4l2Driver neverOpened(scratch.Missing().string(), std::make_unique<capture::v4l2::KernelDevice>());
    neverOpened.Close();
    neverOpened.Close();
    EXPECT_EQ(neverOpened.NewestFrame(), nullptr);

    capture::V4l2Driver failedOpen("/dev/null", std::make_unique<capture::v4l2::KernelDevice>());
    EXPECT_FALSE(failedOpen.Open());
    failedOpen.Close();
    failedOpen.Close();
    EXPECT_FALSE(failedOpen.IsOpen());
    EXPECT_EQ(failedOpen.NewestFrame(), nullptr);
}

TEST(V4l2Driver, ListsOnlyVideoNodesInNumericOrder) {
    bool anyVideoNode = false;
    std::error_code error;
    // The error_code form ends the loop quietly if /dev cannot be read; any entry whose name
    // starts with "video" counts.
    for (fs::directory_iterator it("/dev", error), end; !error && it != end; it.increment(error))
        anyVideoNode = anyVideoNode || it->path().filename().string().rfind("video", 0) == 0;

    const std::vector<std::string> devices = capture::v4l2::ListCaptureDevices();
    // An empty list is demanded only when no such node exists; with nodes present the list may
    // still be empty.
    if (!anyVideoNode) {
        EXPECT_TRUE(devices.empty());
    }
    for (const std::string& path : devices) {
        // rfind at position 0 is a prefix test.
        ASSERT_EQ(path.rfind("/dev/video", 0), 0u) << path;
        ASSERT_GT(path.size(), std::string("/dev/video").size()) << path;
    }
    EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end(),
                               [](const std::string& a, const std::string& b) { return VideoNumber(a) < VideoNumber(b); }));
}

}  // namespace
