#pragma once

// Recorded files read back as a user's tools read them: ffprobe for the
// stream's fields, ffmpeg for every frame's pixels.

#include <QByteArray>
#include <map>
#include <string>
#include <vector>

#include "capture/Frame.h"

// The video stream's fields as ffprobe reads them, frames counted by decoding
// them (nb_read_frames); empty when ffprobe cannot read the file.
std::map<std::string, std::string> ProbeVideo(const std::string& file);
// A numeric field of ProbeVideo, -1 when it is missing.
int VideoField(const std::map<std::string, std::string>& fields, const std::string& key);
// Every frame as ffmpeg decodes it, as top-down BGR.
std::vector<capture::Frame> DecodeVideo(const std::string& file, int width, int height);
// The video frames' chunks of an AVI file as they are stored, in order (the
// first RIFF part's; empty when it is no AVI file).
std::vector<QByteArray> StoredFrames(const std::string& file);
// Mean absolute difference per channel over rows [0, rows).
double MeanDifference(const capture::Frame& a, const capture::Frame& b, int rows);

QByteArray ReadAll(const std::string& path);
// Fails the test when the file cannot be written whole.
void WriteAll(const std::string& path, const QByteArray& bytes);
