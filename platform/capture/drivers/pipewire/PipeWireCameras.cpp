#include "capture/drivers/pipewire/PipeWireCameras.h"

#include <cstdint>
#include <mutex>

#include "capture/CaptureLog.h"
#include "capture/drivers/pipewire/CameraRegistry.h"
#include "capture/drivers/pipewire/PipeWireClient.h"

namespace capture::pipewire {
namespace {

constexpr std::int64_t kFreshForNs = 1'000'000'000;

struct Answer {
    std::int64_t whenNs = 0;  // on the clock it was asked by
    bool valid = false;
    std::vector<std::string> devices;
    std::vector<std::string> names;
};

}  // namespace

std::vector<std::string> OtherCameraNames(const std::vector<std::string>& v4l2Devices, const Clock& clock) {
    static std::mutex mutex;
    static Answer last;
    std::lock_guard lock(mutex);
    const std::int64_t now = clock.NowNs();
    // An answer from the future is of another clock: asked again.
    if (last.valid && last.devices == v4l2Devices && now >= last.whenNs && now - last.whenNs < kFreshForNs) return last.names;

    std::string error;
    const std::vector<CameraNode> cameras = CamerasBesides(ListCameras(kListTimeoutMs, &error), v4l2Devices);
    // No daemon is an ordinary machine: the connection said so, once.
    if (!error.empty() && !error.starts_with(kNoDaemon)) qCDebug(lcPipeWire, "no PipeWire cameras listed: %s", error.c_str());
    last = {now, true, v4l2Devices, {}};
    for (const CameraNode& camera : cameras) last.names.push_back(camera.name.empty() ? camera.serial : camera.name);
    return last.names;
}

}  // namespace capture::pipewire
