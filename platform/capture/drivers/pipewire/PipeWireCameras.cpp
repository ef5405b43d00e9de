#include "capture/drivers/pipewire/PipeWireCameras.h"

#include <chrono>
#include <mutex>

#include "capture/CaptureLog.h"
#include "capture/drivers/pipewire/CameraRegistry.h"
#include "capture/drivers/pipewire/PipeWireClient.h"

namespace capture::pipewire {
namespace {

constexpr auto kFreshFor = std::chrono::seconds(1);

struct Answer {
    std::chrono::steady_clock::time_point when{};
    bool valid = false;
    std::vector<std::string> devices;
    std::vector<std::string> names;
};

}  // namespace

std::vector<std::string> OtherCameraNames(const std::vector<std::string>& v4l2Devices) {
    static std::mutex mutex;
    static Answer last;
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (last.valid && last.devices == v4l2Devices && now - last.when < kFreshFor) return last.names;

    std::string error;
    const std::vector<CameraNode> cameras = CamerasBesides(ListCameras(kListTimeoutMs, &error), v4l2Devices);
    // No daemon is an ordinary machine: the connection said so, once.
    if (!error.empty() && !error.starts_with(kNoDaemon)) qCDebug(lcPipeWire, "no PipeWire cameras listed: %s", error.c_str());
    last = {now, true, v4l2Devices, {}};
    for (const CameraNode& camera : cameras) last.names.push_back(camera.name.empty() ? camera.serial : camera.name);
    return last.names;
}

}  // namespace capture::pipewire
