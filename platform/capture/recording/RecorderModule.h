#pragma once

#include <memory>
#include <string>

#include "capture/recording/AviFileWriter.h"

namespace capture {

// The recorder module's file name. It is looked for in the directories the
// program's libraries are looked for in, its own run path first (the build
// tree's module folder, or lib/orvane beside the installed program).
inline constexpr char kRecorderModuleName[] = "orvane-recorder.so";

// An AVI file writer over fd from the recorder module, loaded on first use and
// kept for the rest of the process, keeping time on clock; null, with error
// saying why, when the module or the libraries it needs cannot be loaded
// (tried again next time).
std::unique_ptr<AviFileWriter> OpenAviFileWriter(int fd, int width, int height, FrameRate rate, CompressionSettings::Codec codec,
                                                 int quality, const Clock& clock, std::string& error);

// Tests: load this file name (or path) instead of the module, while it is set;
// an empty name goes back to the module.
void SetRecorderModuleForTesting(std::string name);

}  // namespace capture
