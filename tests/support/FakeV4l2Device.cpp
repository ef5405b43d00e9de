/*
 * Plays a parsed script back through the device calls. Parse turns the text into a list of answer
 * queues, and Next hands the answers out one at a time, returning false once between ticks.
 * DequeueBuffer and Read turn each answer into bytes, flags and an index. Buffers are plain
 * vectors that Map hands out with a release that does nothing, and queued_ keeps the indexes the
 * caller queued, oldest first. An ENODEV answer sets gone_, after which most calls answer ENODEV;
 * the size is fixed at kWidth by kHeight, and SetFormat changes only the fourcc.
 */
#include "support/FakeV4l2Device.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include <turbojpeg.h>

namespace {

// Every format is three bytes a pixel: for 32 x 24 that is 96 bytes a line and 2304 in all. Motion
// JPEG has no line length, so bytesperline is 0 and sizeimage doubles to 4608, the room each
// compressed frame is checked against.
v4l2_pix_format Packed(std::uint32_t fourcc) {
    v4l2_pix_format format{};
    format.width = FakeV4l2Device::kWidth;
    format.height = FakeV4l2Device::kHeight;
    format.pixelformat = fourcc;
    format.field = V4L2_FIELD_NONE;
    format.bytesperline = FakeV4l2Device::kWidth * 3;
    format.sizeimage = format.bytesperline * FakeV4l2Device::kHeight;
    if (capture::v4l2::IsMotionJpeg(fourcc)) {
        format.bytesperline = 0;
        format.sizeimage *= 2;  // room for the headers of a picture this small
    }
    return format;
}

}  // namespace

FakeV4l2Device::FakeV4l2Device(Camera camera, const std::string& script)
    : camera_(std::move(camera)), ticks_(Parse(script)), format_(Packed(V4L2_PIX_FMT_YUYV)) {}

std::vector<std::uint8_t> FakeV4l2Device::MotionJpegFrame(int value) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = bgr.data() + (static_cast<std::size_t>(y) * kWidth + x) * 3;
            const bool grey = x < 16 && y < 8;
            // Outside the grey block each channel varies with x and y, and the cast wraps the sums
            // modulo 256.
            p[0] = static_cast<std::uint8_t>(grey ? value : value + x * 37 + y * 11);
            p[1] = static_cast<std::uint8_t>(grey ? value : value + x * 5 + y * 23);
            p[2] = static_cast<std::uint8_t>(grey ? value : value ^ (x * y));
        }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // With a null output pointer, tjCompress2 allocates the JPEG itself; it is copied out and
    // freed on both paths, and an empty result throws only after the handle is gone.
    const int error = tjCompress2(handle, bgr.data(), kWidth, kWidth * 3, kHeight, TJPF_BGR, &jpeg, &size, TJSAMP_422, 90, 0);
    std::vector<std::uint8_t> bytes = error == 0 ? std::vector<std::uint8_t>(jpeg, jpeg + size) : std::vector<std::uint8_t>{};
    tjFree(jpeg);
    tjDestroy(handle);
    if (bytes.empty()) throw std::runtime_error("cannot make a Motion JPEG frame");
    return bytes;
}

std::vector<std::uint8_t> FakeV4l2Device::MotionJpegBytes(const Answer& answer) {
    std::vector<std::uint8_t> jpeg = MotionJpegFrame(answer.value);
    if (answer.kind == Answer::Kind::Damaged) {
        // Halfway between the start of the picture data (past the start-of-scan segment) and its end.
        std::size_t scan = jpeg.size();
        // Walks the marker segments from offset 2. Each two-byte big-endian length counts itself
        // but not the marker, so the next segment is at i + 2 + length; a segment at 2 with length
        // 16 puts the next at 20. If no segment matches, scan stays at the end.
        for (std::size_t i = 2; i + 3 < jpeg.size();) {
            const std::size_t length = static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
            if (jpeg[i + 1] == 0xDA) {
                scan = i + 2 + length;
                break;
            }
            i += 2 + length;
        }
        // The midpoint of the picture data: with the scan starting at 600 and 1000 bytes in all,
        // the two bytes at 800 and 801 are overwritten.
        const std::size_t at = (scan + jpeg.size()) / 2;
        jpeg[at] = 0xFF;
        jpeg[at + 1] = 0xD3;
    }
    if (answer.kind == Answer::Kind::Padded) {
        // Non-zero bytes with a stray marker's first byte among them, never an end-of-image marker.
        for (int i = 0; i < 200; ++i) jpeg.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    }
    return jpeg;
}

std::vector<FakeV4l2Device::Tick> FakeV4l2Device::Parse(const std::string& script) {
    static const std::map<std::string, int> errors = {{"EAGAIN", EAGAIN}, {"EINTR", EINTR}, {"EIO", EIO}, {"ENODEV", ENODEV}};
    static const std::pair<const char*, Answer::Kind> frames[] = {{"broken", Answer::Kind::Broken},
                                                                  {"short", Answer::Kind::Short},
                                                                  {"damaged", Answer::Kind::Damaged},
                                                                  {"padded", Answer::Kind::Padded},
                                                                  {"f", Answer::Kind::Frame}};
    // Starts with one empty tick so that words before the first "|" have a tick to go into. An
    // empty script gives one empty tick, and a trailing "|" gives one pump with nothing ready.
    std::vector<Tick> ticks(1);
    std::istringstream words(script);
    for (std::string word; words >> word;) {
        if (word == "|") {
            ticks.emplace_back();
        } else if (word == "index") {
            ticks.back().push_back({Answer::Kind::BadIndex, 0});
        } else if (const auto error = errors.find(word); error != errors.end()) {
            ticks.back().push_back({Answer::Kind::Error, error->second});
        } else {
            // Matches by prefix, in the array's order, so "short7" is Short with value 7. "f"
            // comes last and takes any word starting with f that no longer prefix took.
            const auto* kind =
                std::find_if(std::begin(frames), std::end(frames), [&](const auto& frame) { return word.rfind(frame.first, 0) == 0; });
            if (kind == std::end(frames)) throw std::invalid_argument("no such word in a camera's script: " + word);
            // stoi throws on a word with no number after its prefix, such as "f" alone. The value
            // is not range checked here, so larger numbers wrap when they become a byte.
            ticks.back().push_back({kind->second, std::stoi(word.substr(std::strlen(kind->first)))});
        }
    }
    return ticks;
}

bool FakeV4l2Device::Next(Answer* answer) const {
    // Past the last tick this always answers false, so the device stays quiet.
    if (tick_ >= ticks_.size()) return false;
    Tick& tick = ticks_[tick_];
    // An empty tick is the single "nothing ready" answer before the next tick starts.
    if (tick.empty()) {
        ++tick_;
        return false;
    }
    // A null answer only peeks, so Poll can ask without using up the answer.
    if (answer != nullptr) {
        *answer = tick.front();
        tick.pop_front();
        // The caller stops looking after an error; what comes next comes at its next look.
        if (answer->kind == Answer::Kind::Error) ++tick_;
    }
    return true;
}

int FakeV4l2Device::Open(const std::string&) {
    // A failed open leaves open_ false.
    if (camera_.openError != 0) return camera_.openError;
    open_ = true;
    return 0;
}

int FakeV4l2Device::Capabilities(std::uint32_t* caps) const {
    *caps = V4L2_CAP_VIDEO_CAPTURE | (camera_.streams ? V4L2_CAP_STREAMING : 0) | (camera_.reads ? V4L2_CAP_READWRITE : 0) |
            (camera_.mediaController ? V4L2_CAP_IO_MC : 0);
    return 0;
}

std::vector<capture::v4l2::PixelFormatInfo> FakeV4l2Device::PixelFormats() const {
    // A camera that sends Motion JPEG also lists only Motion JPEG.
    if (camera_.offersOnlyMotionJpeg || camera_.sendsMotionJpeg) return {{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", false, true}};
    if (camera_.offersMotionJpegToo)
        return {{V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", false, false},
                {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", false, true},
                {V4L2_PIX_FMT_BGR24, "24-bit BGR", true, false}};
    return {{V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", false, false}, {V4L2_PIX_FMT_BGR24, "24-bit BGR", true, false}};
}

std::vector<capture::v4l2::FrameSize> FakeV4l2Device::FrameSizes(std::uint32_t) const { return {{kWidth, kHeight}}; }

int FakeV4l2Device::GetFormat(v4l2_pix_format* format) const {
    if (gone_) return ENODEV;
    *format = format_;
    return 0;
}

int FakeV4l2Device::SetFormat(v4l2_pix_format* format) {
    if (gone_) return ENODEV;
    if (camera_.formatError != 0) return camera_.formatError;
    if (camera_.refusesMotionJpeg && capture::v4l2::IsMotionJpeg(format->pixelformat)) return EINVAL;
    // One size only, as the smallest cameras have.
    format_ = Packed(format->pixelformat);
    *format = format_;
    return 0;
}

int FakeV4l2Device::FrameInterval(v4l2_fract* perFrame) const {
    *perFrame = {1, 30};
    return 0;
}

int FakeV4l2Device::RequestBuffers(std::uint32_t* count) {
    if (gone_) return ENODEV;
    if (camera_.refusesBuffers) return EINVAL;
    // Every buffer gets the current sizeimage, so the format must be set first; the count asked
    // for is granted unchanged.
    buffers_.assign(*count, std::vector<std::uint8_t>(FrameBytes()));
    queued_.clear();
    return 0;
}

int FakeV4l2Device::QueryBuffer(std::uint32_t index, v4l2_buffer* buffer) const {
    if (gone_) return ENODEV;
    if (index >= buffers_.size()) return EINVAL;
    *buffer = {};
    buffer->index = index;
    buffer->length = static_cast<std::uint32_t>(buffers_[index].size());
    return 0;
}

int FakeV4l2Device::Map(const v4l2_buffer& buffer, capture::v4l2::Mapping* mapping) const {
    if (buffer.index >= buffers_.size()) return EINVAL;
    std::vector<std::uint8_t>& memory = buffers_[buffer.index];
    *mapping = capture::v4l2::Mapping(memory.data(), memory.size(), [](void*, std::size_t) {});
    return 0;
}

int FakeV4l2Device::QueueBuffer(std::uint32_t index) {
    if (gone_) return ENODEV;
    if (index >= buffers_.size()) return EINVAL;
    queued_.push_back(index);
    return 0;
}

int FakeV4l2Device::DequeueBuffer(v4l2_buffer* buffer) {
    if (gone_) return ENODEV;
    // With nothing queued, no answer is used up, so the script waits for a queued buffer.
    if (queued_.empty()) return EAGAIN;
    Answer answer;
    if (!Next(&answer)) return EAGAIN;
    if (answer.kind == Answer::Kind::Error) {
        // Only ENODEV is lasting; other errors hold for this one call.
        gone_ = answer.value == ENODEV;
        return answer.value;
    }
    // The oldest queued buffer is filled first.
    const std::uint32_t index = queued_.front();
    queued_.pop_front();
    std::vector<std::uint8_t>& memory = buffers_[index];
    std::size_t bytes = memory.size();
    if (SendsMotionJpeg()) {
        const std::vector<std::uint8_t> jpeg = MotionJpegBytes(answer);
        if (jpeg.size() > memory.size()) throw std::length_error("a Motion JPEG frame larger than its buffer");
        // Only the JPEG's length counts as used; the rest of the buffer keeps its old bytes.
        bytes = std::copy(jpeg.begin(), jpeg.end(), memory.begin()) - memory.begin();
    } else {
        std::fill(memory.begin(), memory.end(), static_cast<std::uint8_t>(answer.value));
    }
    *buffer = {};
    buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer->memory = V4L2_MEMORY_MMAP;
    // BadIndex reports an index past every buffer, yet the real buffer still leaves the queue.
    buffer->index = answer.kind == Answer::Kind::BadIndex ? static_cast<std::uint32_t>(buffers_.size()) + 7 : index;
    // Short halves the used bytes: 2304 becomes 1152.
    buffer->bytesused = static_cast<std::uint32_t>(answer.kind == Answer::Kind::Short ? bytes / 2 : bytes);
    buffer->flags = answer.kind == Answer::Kind::Broken ? V4L2_BUF_FLAG_ERROR : 0;
    // Each delivered frame counts, broken ones included; errors do not.
    buffer->sequence = sequence_++;
    return 0;
}

int FakeV4l2Device::StreamOn() { return gone_ ? ENODEV : 0; }

int FakeV4l2Device::StreamOff() {
    if (gone_) return ENODEV;
    queued_.clear();  // every buffer comes back to the caller
    return 0;
}

int FakeV4l2Device::Read(void* buffer, std::size_t size, std::size_t* got) {
    *got = 0;
    if (gone_) return ENODEV;
    Answer answer;
    if (!Next(&answer)) return EAGAIN;
    if (answer.kind == Answer::Kind::Error) {
        gone_ = answer.value == ENODEV;
        return answer.value;
    }
    // A raw frame is cut to the smaller of the caller's room and the frame size.
    std::size_t bytes = std::min(size, FrameBytes());
    if (SendsMotionJpeg()) {
        const std::vector<std::uint8_t> jpeg = MotionJpegBytes(answer);
        bytes = std::min(size, jpeg.size());
        std::memcpy(buffer, jpeg.data(), bytes);
    } else {
        std::memset(buffer, answer.value, bytes);
    }
    // The bytes are copied in full, but only half are reported.
    if (answer.kind == Answer::Kind::Short) bytes /= 2;
    *got = bytes;
    return 0;
}

int FakeV4l2Device::Poll(int, bool* ready) const {
    // A camera that is gone polls ready, with an error that the next call tells.
    *ready = gone_ || Next(nullptr);
    return 0;
}

int FakeV4l2Device::QueryControl(v4l2_queryctrl* query) const {
    // With the next flag, a query asks for the first control above id. Brightness is the only
    // control, so a query from 0 finds it and a query from brightness answers EINVAL, ending the
    // walk.
    const std::uint32_t next = query->id & V4L2_CTRL_FLAG_NEXT_CTRL;
    const std::uint32_t id = query->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    if (!camera_.brightness || (next ? id >= V4L2_CID_BRIGHTNESS : id != V4L2_CID_BRIGHTNESS)) return EINVAL;
    *query = {};
    query->id = V4L2_CID_BRIGHTNESS;
    query->type = V4L2_CTRL_TYPE_INTEGER;
    std::snprintf(reinterpret_cast<char*>(query->name), sizeof query->name, "Brightness");
    query->minimum = 0;
    query->maximum = 255;
    query->step = 1;
    query->default_value = 128;
    return 0;
}
// The camera has no menu controls.
int FakeV4l2Device::QueryMenu(v4l2_querymenu*) const { return EINVAL; }
int FakeV4l2Device::GetControl(std::uint32_t id, std::int32_t* value) const {
    if (!camera_.brightness || id != V4L2_CID_BRIGHTNESS) return EINVAL;
    *value = brightness_;
    return 0;
}
int FakeV4l2Device::SetControl(std::uint32_t id, std::int32_t value) {
    // Takes the same 0 to 255 range that QueryControl reports.
    if (!camera_.brightness || id != V4L2_CID_BRIGHTNESS || value < 0 || value > 255) return EINVAL;
    brightness_ = value;
    return 0;
}
