/*
 * Reads recordings back. ProbeVideo parses ffprobe's key=value lines into a map that VideoField
 * reads as numbers. DecodeVideo cuts ffmpeg's raw bgr24 output into frames. StoredFrames walks the
 * AVI's RIFF chunks itself to collect the stored frame chunks.
 */
#include "support/RecordedVideo.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

// The video stream as ffprobe reads it, frames counted by decoding them.
std::map<std::string, std::string> ProbeVideo(const std::string& file) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=codec_name,codec_tag_string,pix_fmt,width,height,r_frame_rate,avg_frame_rate,nb_frames,nb_read_frames", "-of",
                   "default=noprint_wrappers=1", QString::fromStdString(file)});
    std::map<std::string, std::string> fields;
    // If ffprobe runs longer than two minutes or exits non-zero, the map is empty, so every
    // VideoField on it gives -1.
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0) return fields;
    for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // Only lines with a key before '=' count; for example, "width=640" maps width to "640".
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
    // One frame is width*height*3 bytes, so 4x2 gives 24. Trailing bytes that fall short of a
    // whole frame are dropped.
    const qsizetype size = static_cast<qsizetype>(width) * height * 3;
    for (qsizetype at = 0; at + size <= bytes.size(); at += size) {
        capture::Frame frame;
        frame.Resize(width, height);
        std::copy(bytes.begin() + at, bytes.begin() + at + size, frame.bgr.begin());
        frames.push_back(std::move(frame));
    }
    return frames;
}

namespace {

std::uint32_t Le32(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    // The top byte is widened before its shift so that it does not land in a signed int's sign
    // bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<QByteArray> StoredFrames(const std::string& file) {
    const QByteArray avi = ReadAll(file);
    std::vector<QByteArray> frames;
    if (avi.size() < 12 || avi.left(4) != "RIFF" || avi.mid(8, 4) != "AVI ") return frames;
    // The RIFF size counts from byte 8, so the part ends at 8 plus that size. A size beyond the
    // file is cut to the file's length.
    const qsizetype riffEnd = std::min<qsizetype>(avi.size(), 8 + static_cast<qsizetype>(Le32(avi, 4)));
    // Chunks are padded to an even size; a LIST's own chunks follow its type.
    const auto walk = [&](auto&& self, qsizetype at, qsizetype end, bool inMovie) -> void {
        while (at + 8 <= end) {
            const QByteArray id = avi.mid(at, 4);
            const qsizetype size = Le32(avi, at + 4);
            const qsizetype data = at + 8;
            // A chunk that runs past its parent's end stops the walk at this level, and the frames
            // found so far are kept.
            if (data + size > end) return;
            // Nested lists pass inMovie down, so frame chunks count inside movi and inside any
            // list within it.
            if (id == "LIST" && size >= 4) self(self, data + 4, data + size, inMovie || avi.mid(data, 4) == "movi");
            else if (inMovie && (id == "00dc" || id == "00db")) frames.push_back(avi.mid(data, size));
            // The pad byte after an odd size is skipped: a 5-byte chunk at 12 moves on to 12+8+5+1
            // = 26.
            at = data + size + (size & 1);
        }
    };
    walk(walk, 12, riffEnd, false);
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
    // The stride is a's, and b is read with the same stride, so b needs rows at least that long
    // and at least rows of them.
    return sum / (static_cast<double>(rows) * a.Stride());
}
