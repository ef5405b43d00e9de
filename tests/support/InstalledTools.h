#pragma once

#include <gtest/gtest.h>

// The command-line tools that tests read files back with (ffprobe, identify,
// cjpeg, ...). scripts/setup.sh test installs every one of them, so one that is
// missing is an install fault: the test fails and names the package, instead
// of passing without the check.
//     ASSERT_TRUE(ToolInstalled("identify", "imagemagick"));
testing::AssertionResult ToolInstalled(const char* tool, const char* package);

// ffprobe and ffmpeg, for reading recordings back.
testing::AssertionResult VideoToolsInstalled();
