#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <spa/utils/hook.h>

struct pw_registry;
struct spa_dict;

namespace capture::pipewire {

class Client;

// A camera as the daemon publishes it: a node of media class Video/Source and
// role Camera.
struct CameraNode {
    std::uint32_t id = 0;
    std::string name;         // node.name
    std::string serial;       // object.serial
    std::string description;  // node.description, for people
    std::string v4l2Path;     // the V4L2 device it drives, when it names one
};

// The daemon's cameras and links as they come and go. Made, read and destroyed
// with the client's lock held; its events run on the PipeWire thread.
class CameraRegistry {
public:
    explicit CameraRegistry(Client& client);
    ~CameraRegistry();
    CameraRegistry(const CameraRegistry&) = delete;
    CameraRegistry& operator=(const CameraRegistry&) = delete;

    std::vector<CameraNode> Cameras() const;
    bool Present(std::uint32_t id) const { return cameras_.count(id) != 0; }
    // The node whose output is linked into node inputNode, if any.
    std::optional<std::uint32_t> SourceOf(std::uint32_t inputNode) const;
    // Watches one node: WatchedGone() turns true, on any thread, once it is removed.
    void Watch(std::uint32_t id);
    bool WatchedGone() const { return watchedGone_; }

private:
    static void OnGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type, std::uint32_t version,
                         const spa_dict* props);
    static void OnGlobalRemove(void* data, std::uint32_t id);

    Client& client_;
    pw_registry* registry_ = nullptr;
    spa_hook listener_{};
    std::map<std::uint32_t, CameraNode> cameras_;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> links_;  // link: output node, input node
    std::optional<std::uint32_t> watched_;
    std::atomic<bool> watchedGone_ = false;
};

// The cameras the daemon has now, asked within timeoutMs; empty, with error
// saying why, when no daemon answers. Never waits longer.
std::vector<CameraNode> ListCameras(int timeoutMs, std::string* error = nullptr);

// The cameras that are not one of the V4L2 devices listed (a node that names
// one of them by its V4L2 path is that device), in the order given.
std::vector<CameraNode> CamerasBesides(const std::vector<CameraNode>& cameras, const std::vector<std::string>& v4l2Devices);

// The camera an entry names: its node name or its serial.
std::optional<CameraNode> FindCamera(const std::vector<CameraNode>& cameras, const std::string& nameOrSerial);

}  // namespace capture::pipewire
