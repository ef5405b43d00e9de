#pragma once

// What the user chose for each camera in its format and source dialogs, kept
// in one file of the user's configuration folder
// ($XDG_CONFIG_HOME/orvane/cameras.json, ~/.config/orvane/ without it) under
// the camera's identity, so that a camera connected again, also after a
// restart, comes back as it was left.
//
// The file is read at every connect and replaced whole at every choice, so two
// programs never leave it half-written. It is read defensively: a damaged,
// foreign or newer file, or something other than a regular file, is ignored
// with one log line and left as it is (nothing is written over it); a folder
// that others may write is not used at all, so no one else's link is followed
// there. Only what is kept under the very identity asked for is answered.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace capture {

// A format, size and rate as a driver names them: pixels is the driver's own
// name of the format ("YUYV", "NV12", "Motion JPEG"; empty for "the driver's
// choice"), the rate is frames per rateDenominator seconds (0 when none).
struct RememberedFormat {
    std::string pixels;
    int width = 0;
    int height = 0;
    int rateNumerator = 0;
    int rateDenominator = 0;
    bool operator==(const RememberedFormat&) const = default;
};

// Everything kept for one camera; controls by the driver's name of each.
struct RememberedCamera {
    std::optional<RememberedFormat> format;
    std::map<std::string, std::int64_t> controls;
};

namespace choices {

// The file the choices are kept in: $XDG_CONFIG_HOME/orvane/cameras.json
// where XDG_CONFIG_HOME is an absolute path, else ~/.config/orvane/cameras.json.
std::string FilePath();

// What is kept for the camera of this identity; empty when nothing is, or the
// file cannot be used (the log says why, once).
std::optional<RememberedCamera> Recall(const std::string& identity);

// Keep a choice for the camera; false (and one log line) when the file cannot
// be written or is one this program does not replace. An empty identity keeps
// nothing: a camera that cannot say who it is gets nothing of another's.
bool RememberFormat(const std::string& identity, const RememberedFormat& format);
// Controls by ControlKey, each with its last value; the others kept stay.
bool RememberControls(const std::string& identity, const std::map<std::string, std::int64_t>& controls);

// How a control is named in the file: its id, as "0x00980900"; and back.
std::string ControlKey(std::uint32_t id);
std::optional<std::uint32_t> ControlId(const std::string& key);

// A line for the log about one camera, at most once a process for the same
// words: a kept choice that the camera no longer offers, for one.
void Note(const std::string& line);

}  // namespace choices
}  // namespace capture
