#include "support/RecordedVideo.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <algorithm>
#include <cstdlib>

// The video stream as ffprobe reads it, frames counted by decoding them.
std::map<std::string, std::string> ProbeVideo(const std::string& file) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=codec_name,codec_tag_string,pix_fmt,width,height,r_frame_rate,avg_frame_rate,nb_frames,nb_read_frames", "-of",
                   "default=noprint_wrappers=1", QString::fromStdString(file)});
    std::map<std::string, std::string> fields;
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0) return fields;
    for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) fields[line.left(eq).toStdString()] = line.mid(eq + 1).trimmed().toStdString();
    }
    return fields;
}

int VideoField(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto it = fields.find(key);
    return it == fields.end() ? -1 : std::atoi(it->second.c_str());
}

// Every frame as ffmpeg decodes it, as top-down BGR.
std::vector<capture::Frame> DecodeVideo(const std::string& file, int width, int height) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", QString::fromStdString(file), "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    std::vector<capture::Frame> frames;
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) return frames;
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    const qsizetype size = static_cast<qsizetype>(width) * height * 3;
    for (qsizetype at = 0; at + size <= bytes.size(); at += size) {
        capture::Frame frame;
        frame.Resize(width, height);
        std::copy(bytes.begin() + at, bytes.begin() + at + size, frame.bgr.begin());
        frames.push_back(std::move(frame));
    }
    return frames;
}

QByteArray ReadAll(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Mean absolute difference per channel over rows [0, rows).
double MeanDifference(const capture::Frame& a, const capture::Frame& b, int rows) {
    double sum = 0;
    for (int y = 0; y < rows; ++y)
        for (int i = 0; i < a.Stride(); ++i) sum += std::abs(int(a.Row(y)[i]) - int(b.Row(y)[i]));
    return sum / (static_cast<double>(rows) * a.Stride());
}
