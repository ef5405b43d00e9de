#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/drivers/pipewire/StreamFormat.h"

namespace capture::pipewire {

class Client;

// A control a camera node offers (brightness, contrast and the like), as a
// whole number between min and max; a switch is one from 0 to 1.
struct CameraControl {
    std::uint32_t id = 0;  // the node's property key
    std::string name;
    int min = 0;
    int max = 0;
    int step = 1;
    int defaultValue = 0;
    int value = 0;
    bool isSwitch = false;
    bool isFloat = false;  // the node keeps it as a float; whole steps are shown
};

// What a camera node says of itself, asked by a proxy bound to it. With the
// client's lock held; each waits for the daemon's answer until the deadline.
std::vector<StreamFormat> QueryFormats(Client& client, std::uint32_t nodeId, std::chrono::steady_clock::time_point deadline);
std::vector<CameraControl> QueryControls(Client& client, std::uint32_t nodeId, std::chrono::steady_clock::time_point deadline);
// Sets one control on the node; with the lock held, without waiting.
bool SetControl(Client& client, std::uint32_t nodeId, const CameraControl& control, int value);

}  // namespace capture::pipewire
