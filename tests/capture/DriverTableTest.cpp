/*
 * Tests how the driver setting text is parsed into a fixed number of slots, and MakeDriver, which
 * builds a driver for a slot from that setting. The parsing cases cover comma separators,
 * backslash escapes, unknown or miscased kinds, kinds that need a path, and entries past the last
 * slot; each counts the problems it reports. The MakeDriver tests set the text in DriversSetting
 * scopes and check the built driver's dynamic type. With the setting unset, the slots follow
 * v4l2::ListCaptureDevices.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "capture/DriverTable.h"
#include "capture/drivers/ImageDriver.h"
#include "capture/drivers/PatternDriver.h"
#include "capture/drivers/pipewire/PipeWireDriver.h"
#include "capture/drivers/v4l2/V4l2Driver.h"
#include "capture/drivers/v4l2/V4l2KernelDevice.h"
#include "support/DriversSetting.h"

namespace {

using capture::DriverEntry;

// The expected content of one slot.
struct Slot {
    int index;
    std::string kind;  // the entry's prefix; "none" for no driver
    std::string path;
};

// Turns an entry into a string, "none" when it has no kind, so expected and parsed slots compare
// as text.
std::string KindName(const DriverEntry& entry) { return entry.kind ? entry.kind->prefix : "none"; }

// Empty entries, as in ",,pattern" or after a trailing comma, leave their slot none without a
// problem. An unknown or wrongly cased kind leaves its slot none and counts one problem. For
// example, "image:/a,b.png" puts "/a" in slot 0 and reports "b.png" in slot 1. Twelve entries fill
// slots 0 to 9 and count the two extra entries as one problem together.
TEST(DriverTable, ParsesEntriesIntoTheirSlots) {
    const struct {
        std::string text;
        std::vector<Slot> filled;  // every other slot is None
        size_t problems;
        // clang-format off
    } cases[] = {
        {"", {}, 0},
        {"none", {}, 0},
        {"pattern", {{0, "pattern", ""}}, 0},
        {"none,none,pattern", {{2, "pattern", ""}}, 0},
        {",,pattern", {{2, "pattern", ""}}, 0},
        {"image:/x.png", {{0, "image:", "/x.png"}}, 0},
        {"v4l2:/dev/video3", {{0, "v4l2:", "/dev/video3"}}, 0},
        {"image:/a,b.png", {{0, "image:", "/a"}}, 1},  // commas separate entries...
        {"image:/a\\,b.png,pattern", {{0, "image:", "/a,b.png"}, {1, "pattern", ""}}, 0},  // ...unless escaped
        {"image:/a\\\\b\\", {{0, "image:", "/a\\b\\"}}, 0},  // an escaped backslash, and a lone one at the end
        {"image::/icons/MAINICON", {{0, "image:", ":/icons/MAINICON"}}, 0},  // a file name, like any other
        {"\\pattern", {{0, "pattern", ""}}, 0},
        {"pattern,v4l2:/dev/video0,image:/x.bmp,", {{0, "pattern", ""}, {1, "v4l2:", "/dev/video0"}, {2, "image:", "/x.bmp"}}, 0},
        {"webcam,pattern", {{1, "pattern", ""}}, 1},
        {"image:", {}, 1},
        {"v4l2:", {}, 1},
        {"pipewire:", {{0, "pipewire:", ""}}, 0},  // the session's default camera
        {"pipewire:front\\,cam,pipewire:42", {{0, "pipewire:", "front,cam"}, {1, "pipewire:", "42"}}, 0},
        {"pipewire", {}, 1},
        {"Pattern", {}, 1},
        {" pattern", {}, 1},
        {"none,none,none,none,none,none,none,none,none,pattern", {{9, "pattern", ""}}, 0},
        {"pattern,none,none,none,none,none,none,none,none,pattern,pattern,pattern", {{0, "pattern", ""}, {9, "pattern", ""}}, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        std::vector<std::string> problems;
        const std::vector<DriverEntry> table = capture::ParseDriverTable(c.text, &problems);
        // The table always has kDriverSlots entries, even for empty text.
        ASSERT_EQ(table.size(), static_cast<size_t>(capture::kDriverSlots));
        for (int i = 0; i < capture::kDriverSlots; ++i) {
            SCOPED_TRACE("slot " + std::to_string(i));
            // Slots missing from filled are expected to be none with an empty path.
            Slot expected{i, "none", ""};
            for (const Slot& slot : c.filled)
                if (slot.index == i) expected = slot;
            EXPECT_EQ(KindName(table[i]), expected.kind);
            EXPECT_EQ(table[i].path, expected.path);
        }
        EXPECT_EQ(problems.size(), c.problems);
        // Without a list for problems the result is the same.
        const std::vector<DriverEntry> quiet = capture::ParseDriverTable(c.text);
        // Only the kinds are compared; the paths were checked above.
        for (int i = 0; i < capture::kDriverSlots; ++i) EXPECT_EQ(quiet[i].kind, table[i].kind);
    }
}

// A problem message quotes the bad entry and its slot number, here "webcam" in slot 1.
TEST(DriverTable, ProblemsNameTheEntry) {
    std::vector<std::string> problems;
    capture::ParseDriverTable("pattern,webcam", &problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("webcam"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find('1'), std::string::npos) << problems[0];
}

// A driver is built from the entry alone; whether its source exists only shows when it is opened,
// as with the missing image file. Empty slots and indices outside the table give null.
TEST(MakeDriver, FollowsTheSetting) {
    const DriversSetting setting("none,pattern,image:/no/such/file.png,v4l2:/dev/null,pipewire:");
    EXPECT_EQ(capture::MakeDriver(0), nullptr);
    auto pattern = capture::MakeDriver(1);
    EXPECT_NE(dynamic_cast<capture::PatternDriver*>(pattern.get()), nullptr);
    auto image = capture::MakeDriver(2);
    ASSERT_NE(dynamic_cast<capture::ImageDriver*>(image.get()), nullptr);
    EXPECT_FALSE(image->Open());  // made, but the file is not there
    EXPECT_NE(dynamic_cast<capture::V4l2Driver*>(capture::MakeDriver(3).get()), nullptr);
    EXPECT_NE(dynamic_cast<capture::PipeWireDriver*>(capture::MakeDriver(4).get()), nullptr);
    for (int index : {5, 9, 10, -1, 1000}) EXPECT_EQ(capture::MakeDriver(index), nullptr) << index;

    // Each call makes a fresh driver.
    EXPECT_NE(capture::MakeDriver(1), pattern);
}

// The setting is read at each call, not once. An empty setting, unlike an unset one, gives no
// drivers rather than falling back to the devices.
TEST(MakeDriver, ReadsTheSettingAtEveryCall) {
    {
        const DriversSetting setting("pattern");
        EXPECT_NE(capture::MakeDriver(0), nullptr);
    }
    {
        const DriversSetting setting("none");
        EXPECT_EQ(capture::MakeDriver(0), nullptr);
    }
    {
        const DriversSetting setting("");
        EXPECT_EQ(capture::MakeDriver(0), nullptr);
    }
}

// Without the setting the slots are the capture devices in order and nothing
// else, so on a machine without cameras every slot is empty.
TEST(MakeDriver, WithoutTheSettingOnlyVideoDevicesAnswer) {
    // A null value leaves the setting unset.
    const DriversSetting setting(nullptr);
    const std::vector<std::string> devices = capture::v4l2::ListCaptureDevices();
    for (int index = 0; index < capture::kDriverSlots; ++index) {
        SCOPED_TRACE(index);
        auto driver = capture::MakeDriver(index);
        // Slot i holds the i-th listed capture device, and every slot after the last device is
        // empty.
        if (static_cast<std::size_t>(index) < devices.size()) {
            const auto* v4l2 = dynamic_cast<capture::V4l2Driver*>(driver.get());
            ASSERT_NE(v4l2, nullptr);
            EXPECT_EQ(v4l2->DevicePath(), devices[static_cast<std::size_t>(index)]);
        } else {
            EXPECT_EQ(driver, nullptr);
        }
    }
}

}  // namespace
