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
#include "capture/drivers/v4l2/V4l2Nodes.h"
#include "support/DriversSetting.h"
#include "support/FakeV4l2Device.h"
#include "support/LogCapture.h"

namespace {

using capture::DriverEntry;

struct Slot {
    int index;
    std::string kind;  // the entry's prefix; "none" for no driver
    std::string path;
};

std::string KindName(const DriverEntry& entry) { return entry.kind ? entry.kind->prefix : "none"; }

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
        ASSERT_EQ(table.size(), static_cast<size_t>(capture::kDriverSlots));
        for (int i = 0; i < capture::kDriverSlots; ++i) {
            SCOPED_TRACE("slot " + std::to_string(i));
            Slot expected{i, "none", ""};
            for (const Slot& slot : c.filled)
                if (slot.index == i) expected = slot;
            EXPECT_EQ(KindName(table[i]), expected.kind);
            EXPECT_EQ(table[i].path, expected.path);
        }
        EXPECT_EQ(problems.size(), c.problems);
        // Without a list for problems the result is the same.
        const std::vector<DriverEntry> quiet = capture::ParseDriverTable(c.text);
        for (int i = 0; i < capture::kDriverSlots; ++i) EXPECT_EQ(quiet[i].kind, table[i].kind);
    }
}

TEST(DriverTable, ProblemsNameTheEntry) {
    std::vector<std::string> problems;
    capture::ParseDriverTable("pattern,webcam", &problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("webcam"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find('1'), std::string::npos) << problems[0];
}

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

// Without the setting the slots are the capture devices in the table's order
// and nothing else, so on a machine without cameras every slot is empty.
TEST(MakeDriver, WithoutTheSettingOnlyVideoDevicesAnswer) {
    const DriversSetting setting(nullptr);
    std::vector<std::string> devices;
    for (const DriverEntry& entry :
         capture::UnsetDriverTable(capture::v4l2::ListNodes(), [](const auto&) { return std::vector<std::string>(); }))
        if (entry.kind) devices.push_back(entry.path);
    for (int index = 0; index < capture::kDriverSlots; ++index) {
        SCOPED_TRACE(index);
        auto driver = capture::MakeDriver(index);
        if (static_cast<std::size_t>(index) < devices.size()) {
            const auto* v4l2 = dynamic_cast<capture::V4l2Driver*>(driver.get());
            ASSERT_NE(v4l2, nullptr);
            EXPECT_EQ(v4l2->DevicePath(), devices[static_cast<std::size_t>(index)]);
        } else {
            EXPECT_EQ(driver, nullptr);
        }
    }
}

// A node as the listing finds it: the scripted camera asked for its caps.
capture::v4l2::Node NodeOf(const FakeV4l2Device& device, int number, std::string busPath = {}) {
    capture::v4l2::Node node;
    node.path = "/dev/video" + std::to_string(number);
    EXPECT_EQ(device.Capabilities(&node.caps), 0);
    node.identity.busPath = std::move(busPath);
    return node;
}

// A laptop's MIPI camera: forty image-pipeline nodes that give no picture by
// themselves, and the camera libcamera makes of them, through PipeWire.
TEST(UnsetDriverTable, LeavesImagePipelineNodesOutSoThePipeWireCameraIsReached) {
    FakeV4l2Device::Camera pipeline;
    pipeline.mediaController = true;
    const FakeV4l2Device node(pipeline, "");
    std::vector<capture::v4l2::Node> nodes;
    for (int number = 0; number < 40; ++number) nodes.push_back(NodeOf(node, number, "pci0000:00/0000:00:05.0"));
    std::vector<std::string> asked;
    const auto table = capture::UnsetDriverTable(nodes, [&](const std::vector<std::string>& devices) {
        asked = devices;
        return std::vector<std::string>{"libcamera-front"};
    });
    EXPECT_TRUE(asked.empty());
    ASSERT_NE(table[0].kind, nullptr);
    EXPECT_EQ(KindName(table[0]), "pipewire:");
    EXPECT_EQ(table[0].path, "libcamera-front");
    for (std::size_t slot = 1; slot < table.size(); ++slot) EXPECT_EQ(table[slot].kind, nullptr);

    // Without that camera the table is empty, and the log says why once.
    LogCapture log;
    for (int connect = 0; connect < 2; ++connect)
        EXPECT_EQ(capture::UnsetDriverTable(nodes, [](const auto&) { return std::vector<std::string>(); })[0].kind, nullptr);
    const QStringList said = log.Matching("capture.drivers", {"no camera in the table", "/dev/video0 and 39 more", "libcamera plug-in"});
    EXPECT_EQ(said.size(), 1) << log.Lines().join("\n").toStdString();

    // Named, such a node is still opened.
    capture::UseV4l2Devices([pipeline](const std::string&) { return std::make_unique<FakeV4l2Device>(pipeline, "f10"); });
    {
        const DriversSetting setting("v4l2:/dev/video3");
        auto driver = capture::MakeDriver(0);
        ASSERT_NE(driver, nullptr);
        EXPECT_TRUE(driver->Open());
    }
    capture::UseV4l2Devices({});
}

// Slots follow the ports, not the device numbers a boot handed out; a node
// that names no port comes after, in device-number order.
TEST(UnsetDriverTable, OrdersCamerasByTheirPort) {
    const FakeV4l2Device camera(FakeV4l2Device::Camera{}, "");
    const std::vector<capture::v4l2::Node> nodes = {
        NodeOf(camera, 0, "pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0"),
        NodeOf(camera, 1),
        NodeOf(camera, 2, "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0"),
        NodeOf(camera, 3),
    };
    const auto table = capture::UnsetDriverTable(nodes, [](const auto&) { return std::vector<std::string>{"pw-cam"}; });
    std::vector<std::string> paths;
    for (const DriverEntry& entry : table)
        if (entry.kind) paths.push_back(entry.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/video2", "/dev/video0", "/dev/video1", "/dev/video3", "pw-cam"}));
}

}  // namespace
