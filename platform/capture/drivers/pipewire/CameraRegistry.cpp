/*
 * Follows the PipeWire registry to keep two tables keyed by global id. One holds camera nodes
 * (media class Video/Source with role Camera); the other holds links, each a pair of output and
 * input node ids. Additions and removals that change a table wake the client. Cameras lists the
 * nodes in serial order, SourceOf finds the node linked into a given input, and Watch marks one id
 * whose removal is recorded. ListCameras runs all of this once on a fresh client, and
 * CamerasBesides and FindCamera filter its result.
 */
#include "capture/drivers/pipewire/CameraRegistry.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "capture/drivers/pipewire/PipeWireClient.h"

namespace capture::pipewire {
namespace {

std::string Value(const spa_dict* props, const char* key) {
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

bool IsCamera(const spa_dict* props) {
    return Value(props, PW_KEY_MEDIA_CLASS) == "Video/Source" && Value(props, PW_KEY_MEDIA_ROLE) == "Camera";
}

// The V4L2 device a node drives, as its properties name it.
std::string V4l2PathOf(const spa_dict* props) {
    std::string path = Value(props, "api.v4l2.path");
    if (path.empty()) {
        const std::string objectPath = Value(props, PW_KEY_OBJECT_PATH);
        // An object path such as v4l2:/dev/video0 yields /dev/video0 once the five-character
        // prefix is cut off.
        if (objectPath.rfind("v4l2:", 0) == 0) path = objectPath.substr(5);
    }
    return path;
}

std::optional<std::uint32_t> NodeId(const spa_dict* props, const char* key) {
    const std::string text = Value(props, key);
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // The whole text must be a decimal number that fits in 32 bits: 42 gives 42, while 42x or an
    // empty value gives nothing.
    const unsigned long id = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || id > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

// Two names of one device file: the same path once links are followed.
std::string Resolved(const std::string& path) {
    char resolved[PATH_MAX];
    // When the path cannot be resolved, for example because the file is gone, it is compared as
    // given.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

CameraRegistry::CameraRegistry(Client& client) : client_(client) {
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &CameraRegistry::OnGlobal;
        e.global_remove = &CameraRegistry::OnGlobalRemove;
        return e;
    }();
    registry_ = pw_core_get_registry(client.Core(), PW_VERSION_REGISTRY, 0);
    if (registry_) pw_registry_add_listener(registry_, &listener_, &events, this);
}

CameraRegistry::~CameraRegistry() {
    if (!registry_) return;
    spa_hook_remove(&listener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
}

std::vector<CameraNode> CameraRegistry::Cameras() const {
    std::vector<CameraNode> cameras;
    for (const auto& [id, camera] : cameras_) cameras.push_back(camera);
    // In the order they came: the daemon hands a freed id out again, but never
    // a serial (a number that only grows; shorter is smaller).
    std::stable_sort(cameras.begin(), cameras.end(), [](const CameraNode& a, const CameraNode& b) {
        // A longer serial is larger, so 9 sorts before 10, where a plain string comparison would
        // put it after.
        return a.serial.size() != b.serial.size() ? a.serial.size() < b.serial.size() : a.serial < b.serial;
    });
    return cameras;
}

std::optional<std::uint32_t> CameraRegistry::SourceOf(std::uint32_t inputNode) const {
    for (const auto& [id, link] : links_)
        if (link.second == inputNode) return link.first;
    return std::nullopt;
}

void CameraRegistry::Watch(std::uint32_t id) {
    watched_ = id;
    // A node that is already absent when watched is marked gone at once, since no removal event
    // will come for it.
    watchedGone_ = !Present(id);
}

void CameraRegistry::OnGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type, std::uint32_t version,
                              const spa_dict* props) {
    (void)permissions;
    (void)version;
    auto* self = static_cast<CameraRegistry*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        const auto output = NodeId(props, PW_KEY_LINK_OUTPUT_NODE);
        const auto input = NodeId(props, PW_KEY_LINK_INPUT_NODE);
        // A link whose properties lack either node id is not recorded.
        if (output && input) self->links_[id] = {*output, *input};
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && IsCamera(props)) {
        self->cameras_[id] = {id, Value(props, PW_KEY_NODE_NAME), Value(props, PW_KEY_OBJECT_SERIAL), Value(props, PW_KEY_NODE_DESCRIPTION),
                              V4l2PathOf(props)};
    } else {
        // Other globals change no table, so the client is not woken.
        return;
    }
    self->client_.Wake();
}

void CameraRegistry::OnGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<CameraRegistry*>(data);
    if (self->watched_ == id) self->watchedGone_ = true;
    // The id is dropped from both tables, and the client is woken only when one of them held it.
    if (self->cameras_.erase(id) + self->links_.erase(id) > 0) self->client_.Wake();
}

std::vector<CameraNode> ListCameras(int timeoutMs, std::string* error) {
    auto client = std::make_unique<Client>();
    std::vector<CameraNode> cameras;
    std::string failure;
    if (!client->Connect()) {
        failure = client->Error();
    } else if (Client::Lock lock(*client); !lock) {
        failure = client->Error();
    } else {
        auto registry = std::make_unique<CameraRegistry>(*client);
        // The sync returns once the daemon has answered, and by then the registry has delivered
        // every global that already existed, so the list is complete for that moment.
        if (client->Sync(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs))) cameras = registry->Cameras();
        else failure = client->Broken() || client->Unanswering() ? client->Error() : "the PipeWire daemon did not answer in time";
        client->Dispose(std::move(registry));
    }
    Client::End(std::move(client));
    // error may be null. On success it is set to an empty string.
    if (error) *error = failure;
    return cameras;
}

std::vector<CameraNode> CamerasBesides(const std::vector<CameraNode>& cameras, const std::vector<std::string>& v4l2Devices) {
    std::vector<std::string> devices;
    // Both sides are resolved, so a camera named by a link, such as one under /dev/v4l/by-id,
    // matches the /dev/videoN node that the link points to.
    for (const std::string& device : v4l2Devices) devices.push_back(Resolved(device));
    std::vector<CameraNode> others;
    for (const CameraNode& camera : cameras) {
        const bool isDevice =
            !camera.v4l2Path.empty() && std::find(devices.begin(), devices.end(), Resolved(camera.v4l2Path)) != devices.end();
        // A camera with no V4L2 path is always kept.
        if (!isDevice) others.push_back(camera);
    }
    return others;
}

std::optional<CameraNode> FindCamera(const std::vector<CameraNode>& cameras, const std::string& nameOrSerial) {
    // A name match anywhere in the list wins over a serial match.
    for (const CameraNode& camera : cameras)
        if (camera.name == nameOrSerial) return camera;
    for (const CameraNode& camera : cameras)
        if (camera.serial == nameOrSerial) return camera;
    return std::nullopt;
}

}  // namespace capture::pipewire
