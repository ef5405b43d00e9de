/*
 * Tells a driver table which PipeWire cameras are not among the V4L2 devices it already lists,
 * reusing the answer for one second per device list, and checks whether PipeWire's libcamera
 * plug-in file exists where PipeWire looks for plug-ins.
 */
#include "capture/drivers/pipewire/PipeWireCameras.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <pipewire/pipewire.h>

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
    // One cache is shared by all callers. The mutex is held across the listing as well, so
    // concurrent callers wait for one answer instead of each asking the daemon.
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
    // A failed listing is cached too, as an empty list, so a missing daemon is asked at most once
    // a second.
    last = {now, true, v4l2Devices, {}};
    // A camera without a node name is named by its serial.
    for (const CameraNode& camera : cameras) last.names.push_back(camera.name.empty() ? camera.serial : camera.name);
    return last.names;
}

bool LibcameraPluginInstalled() {
    std::vector<std::filesystem::path> folders;
    // SPA_PLUGIN_DIR is split at colons. Without it, the folder spa-0.2 beside the library that
    // holds pw_init, found with dladdr, is searched.
    if (const char* set = std::getenv("SPA_PLUGIN_DIR")) {
        std::stringstream list(set);
        for (std::string folder; std::getline(list, folder, ':');) folders.emplace_back(folder);
    } else if (Dl_info library{}; ::dladdr(reinterpret_cast<void*>(&pw_init), &library) != 0 && library.dli_fname) {
        folders.push_back(std::filesystem::path(library.dli_fname).parent_path() / "spa-0.2");
    }
    // The error_code overload makes an unreadable folder count as not holding the plug-in, instead
    // of throwing.
    std::error_code error;
    for (const auto& folder : folders)
        if (std::filesystem::exists(folder / "libcamera" / "libspa-libcamera.so", error)) return true;
    return false;
}

}  // namespace capture::pipewire
