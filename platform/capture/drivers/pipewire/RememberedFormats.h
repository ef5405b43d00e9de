#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/CameraChoices.h"
#include "capture/drivers/pipewire/StreamFormat.h"

namespace capture::pipewire {

// What the choices file keeps of a stream format, by the format's name.
RememberedFormat Remembered(const StreamFormat& format);
// The format of those the camera lists that a kept one names; empty when the
// camera no longer offers it.
std::optional<StreamFormat> OfferedAs(const RememberedFormat& kept, const std::vector<StreamFormat>& listed);
// How a camera is known in the choices file: by its node's name, which the
// session manager makes of the device (its port, or libcamera's camera id).
std::string CameraIdentity(const std::string& nodeName);

}  // namespace capture::pipewire
