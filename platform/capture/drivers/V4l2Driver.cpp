/*
 * Captures BGR24 frames from a V4L2 video node through libv4l2, and lists the nodes that can
 * capture. Device wraps the libv4l2 calls so that each returns an errno value and retries EINTR
 * itself. Mapping owns one memory-mapped buffer. Free functions enumerate pixel formats and frame
 * sizes for the dialogs and for choosing a size. V4l2Driver opens in the order OpenDevice,
 * ChooseFormat, StartStreaming, preferring memory-mapped streaming and falling back to read();
 * each CurrentFrame call then drains whatever the device has ready into m_frame and the history,
 * and closes the device when it reports failure. A format change goes through Suspend, so buffers
 * are released or the descriptor reopened first, and the previous format is restored when the new
 * one is refused.
 */
#include "capture/drivers/V4l2Driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>

#include <linux/videodev2.h>
#include <libv4l2.h>

#include <QDialog>

#include "capture/drivers/V4l2FormatDialog.h"
#include "capture/drivers/V4l2Frame.h"
#include "capture/drivers/V4l2SourceDialog.h"

namespace capture {

namespace v4l2 {

// The source is left empty, so only one Mapping ever unmaps a given region.
Mapping::Mapping(Mapping&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        // Reset first, so the region this object already held is unmapped rather than leaked when
        // it takes over another.
        Reset();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

// Clearing both fields makes a second Reset do nothing.
void Mapping::Reset() {
    if (m_data != nullptr) {
        v4l2_munmap(m_data, m_size);
        m_data = nullptr;
        m_size = 0;
    }
}

namespace {

// libv4l2 has been seen to leave a negated or zero errno behind.
int LastError() {
    const int e = errno;
    // A negated value such as -5 becomes 5. Zero becomes EIO, so a failed call is never reported
    // as 0, which callers read as success.
    if (e < 0) return -e;
    return e == 0 ? EIO : e;
}

}  // namespace

// Returns 0 or an errno value. Any previous descriptor is closed first, so a failed Open leaves
// the device closed.
int Device::Open(const std::string& path) {
    Close();
    if (path.empty()) return ENOENT;
    // Non-blocking, so DQBUF and read answer EAGAIN instead of waiting; DrainBuffers and
    // DrainReads stop on that, and waiting is done through Poll.
    const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LastError();
    m_fd = fd;
    return 0;
}

void Device::Close() {
    if (m_fd >= 0) {
        v4l2_close(m_fd);  // retries EINTR itself; the descriptor is gone either way
        m_fd = -1;
    }
}

// Returns 0 or the errno value; EINTR is retried, so callers never see it.
int Device::Ioctl(unsigned long request, void* arg) const {
    if (m_fd < 0) return EBADF;
    for (;;) {
        if (v4l2_ioctl(m_fd, request, arg) >= 0) return 0;
        const int e = LastError();
        if (e != EINTR) return e;
    }
}

// Returns the byte count, or a negated errno, so one long carries both; 0 is passed through for
// the caller to judge.
long Device::Read(void* buffer, std::size_t size) const {
    if (m_fd < 0) return -EBADF;
    for (;;) {
        const ssize_t n = v4l2_read(m_fd, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        const int e = LastError();
        if (e != EINTR) return -e;
    }
}

// Returns 1 when ready, 0 on timeout, or a negated errno. A timeout of 0 only checks. revents is
// not examined, so an error condition also counts as ready.
int Device::Poll(int timeoutMs) const {
    if (m_fd < 0) return -EBADF;
    pollfd entry{};
    entry.fd = m_fd;
    entry.events = POLLIN;
    const int r = ::poll(&entry, 1, timeoutMs);
    return r < 0 ? -LastError() : r;
}

// Read-only shared mapping of one driver buffer at the offset QUERYBUF gave. On failure an empty
// Mapping comes back, with the reason in *error; on success *error is 0.
Mapping Device::Map(std::size_t length, std::int64_t offset, int* error) const {
    if (m_fd < 0 || length == 0) {
        if (error != nullptr) *error = m_fd < 0 ? EBADF : EINVAL;
        return {};
    }
    void* data = v4l2_mmap(nullptr, length, PROT_READ, MAP_SHARED, m_fd, offset);
    if (data == MAP_FAILED) {
        if (error != nullptr) *error = LastError();
        return {};
    }
    if (error != nullptr) *error = 0;
    return Mapping(data, length);
}

std::vector<PixelFormatInfo> EnumeratePixelFormats(const Device& device) {
    std::vector<PixelFormatInfo> formats;
    // V4L2 ends an enumeration by refusing the next index. The 256 bound stops a device that never
    // refuses.
    for (std::uint32_t index = 0; index < 256; ++index) {
        v4l2_fmtdesc desc{};
        desc.index = index;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (device.Ioctl(VIDIOC_ENUM_FMT, &desc) != 0) break;
        PixelFormatInfo info;
        info.fourcc = desc.pixelformat;
        const char* text = reinterpret_cast<const char*>(desc.description);
        // description need not be null-terminated within its array, so strnlen bounds the copy.
        info.description.assign(text, strnlen(text, sizeof desc.description));
        info.emulated = (desc.flags & V4L2_FMT_FLAG_EMULATED) != 0;
        formats.push_back(std::move(info));
    }
    return formats;
}

namespace {

// Offered from stepwise and continuous ranges, which would otherwise be a
// list of thousands of sizes nobody wants.
constexpr FrameSize kCommonSizes[] = {
    {160, 120},  {176, 144},  {320, 240},  {352, 288},   {640, 360},   {640, 480},
    {800, 600},  {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}, {2560, 1440},
    {3840, 2160},
};

// True when value lies in [minimum, maximum] and on the step grid counted from minimum. Example:
// with min 160 and step 16, 640 fits because (640-160)%16 is 0, but 650 does not. A step of 0 or 1
// accepts every value in range.
bool FitsStep(std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t step) {
    if (value < minimum || value > maximum) return false;
    return step <= 1 || (value - minimum) % step == 0;
}

}  // namespace

// Discrete sizes are kept in device order, without duplicates or zero dimensions. A stepwise or
// continuous range becomes the common sizes that fit it plus its own ends, sorted by area. The
// result is empty when the device lists no sizes for fourcc.
std::vector<FrameSize> EnumerateFrameSizes(const Device& device, std::uint32_t fourcc) {
    std::vector<FrameSize> sizes;
    for (std::uint32_t index = 0; index < 512; ++index) {
        v4l2_frmsizeenum entry{};
        entry.index = index;
        entry.pixel_format = fourcc;
        if (device.Ioctl(VIDIOC_ENUM_FRAMESIZES, &entry) != 0) break;
        if (entry.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            const FrameSize size{static_cast<int>(entry.discrete.width), static_cast<int>(entry.discrete.height)};
            if (size.width > 0 && size.height > 0 && std::find(sizes.begin(), sizes.end(), size) == sizes.end())
                sizes.push_back(size);
            continue;
        }
        // A range comes as the only entry.
        const v4l2_frmsize_stepwise& range = entry.stepwise;
        const bool continuous = entry.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
        // A continuous range is treated as step 1, so FitsStep checks only the bounds.
        const std::uint32_t stepW = continuous ? 1 : range.step_width;
        const std::uint32_t stepH = continuous ? 1 : range.step_height;
        std::vector<FrameSize> candidates(std::begin(kCommonSizes), std::end(kCommonSizes));
        // The range ends are added so that a range which fits no common size still offers its
        // minimum and maximum.
        candidates.push_back({static_cast<int>(range.min_width), static_cast<int>(range.min_height)});
        candidates.push_back({static_cast<int>(range.max_width), static_cast<int>(range.max_height)});
        for (const FrameSize& size : candidates) {
            if (size.width <= 0 || size.height <= 0) continue;
            if (!FitsStep(static_cast<std::uint32_t>(size.width), range.min_width, range.max_width, stepW)) continue;
            if (!FitsStep(static_cast<std::uint32_t>(size.height), range.min_height, range.max_height, stepH)) continue;
            if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
        }
        std::sort(sizes.begin(), sizes.end(), [](const FrameSize& a, const FrameSize& b) {
            return static_cast<long long>(a.width) * a.height < static_cast<long long>(b.width) * b.height;
        });
        // Nothing follows a range, so enumeration ends here.
        break;
    }
    return sizes;
}

// Reads the four letters low byte first, as V4L2 packs them, and shows unprintable bytes as '.'.
// Example: YUYV packed as 'Y','U','Y','V' gives "YUYV"; with bit 31 set, "-BE" is appended.
std::string FourccText(std::uint32_t fourcc) {
    std::string text(4, '.');
    // Big-endian variants carry the top bit, which is no part of the last letter.
    const std::uint32_t letters = fourcc & ~(1u << 31);
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((letters >> (8 * i)) & 0xFF);
        if (c >= 0x20 && c < 0x7F) text[static_cast<std::size_t>(i)] = c;
    }
    if ((fourcc & (1u << 31)) != 0) text += "-BE";
    return text;
}

}  // namespace v4l2

namespace {

// The size tried when the user has chosen none.
constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;
// The driver may grant a different count. StartMmap maps at most kMaxBuffers of them.
constexpr std::uint32_t kRequestedBuffers = 4;
constexpr std::uint32_t kMaxBuffers = 32;
// Bounds both the asked size and the granted size, which also keeps height times bytes per line
// far from overflowing.
constexpr int kMaxDimension = 16384;
// Reads per CurrentFrame call; each one takes a whole frame, so a few drain any backlog.
constexpr int kMaxReadsPerCall = 4;
// libv4l2 also answers EIO after a run of frames it could not decode, which the
// next frame may cure; a stream that failed for good keeps saying EIO.
constexpr int kMaxConsecutiveIoErrors = 3;
// A jump in the device's frame numbers larger than this is not skipped frames
// but a counter that started again; it counts as one step.
constexpr std::uint32_t kMaxSequenceGap = 1000;

// When the buffer's frame was taken, on the frame clock: the device's own stamp
// where it uses the monotonic clock and is not in the future, else now.
std::int64_t BufferTime(const v4l2_buffer& buffer) {
    const std::int64_t now = capture::FrameClockNowNs();
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) return now;
    // Example: tv_sec 12 and tv_usec 500 give 12000500000 ns. A stamp of 0 or one later than now
    // falls back to now.
    const std::int64_t stamp = static_cast<std::int64_t>(buffer.timestamp.tv_sec) * 1000000000 +
                               static_cast<std::int64_t>(buffer.timestamp.tv_usec) * 1000;
    return stamp > 0 && stamp <= now ? stamp : now;
}

// device_caps describes this node alone and is used when present; otherwise the whole device's
// capabilities are used.
std::uint32_t EffectiveCaps(const v4l2_capability& cap) {
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
}

enum class Offer { Yes, No, Unknown };

// Yes when some format lists width x height. No when sizes were listed but none match. Unknown
// when no format lists any size, so the answer cannot be known. Formats with an empty size list
// are skipped.
Offer OffersSize(const v4l2::Device& device, int width, int height) {
    bool enumerated = false;
    for (const v4l2::PixelFormatInfo& format : v4l2::EnumeratePixelFormats(device)) {
        const std::vector<v4l2::FrameSize> sizes = v4l2::EnumerateFrameSizes(device, format.fourcc);
        if (sizes.empty()) continue;
        enumerated = true;
        if (std::find(sizes.begin(), sizes.end(), v4l2::FrameSize{width, height}) != sizes.end()) return Offer::Yes;
    }
    return enumerated ? Offer::No : Offer::Unknown;
}

}  // namespace

V4l2Driver::V4l2Driver(std::string devicePath) : m_path(std::move(devicePath)) {}

V4l2Driver::~V4l2Driver() { Close(); }

// An open driver returns true without reopening. The steps stop at the first false, and any
// failure closes everything again, so no half-open state remains.
bool V4l2Driver::Open() {
    if (IsOpen()) return true;
    try {
        if (OpenDevice() && ChooseFormat() && StartStreaming()) {
            // The rate is read after streaming starts, because it depends on the format just set.
            UpdateFramesPerSecond();
            return true;
        }
    } catch (...) {
        // Only allocation can throw here; it counts as a failed open.
    }
    Close();
    return false;
}

// m_sequence and the m_chosen fields survive, so a later Open asks for the user's choice again and
// sequence numbers keep rising. The history depth drops to 0, so KeepFrames must be called again
// after reopening.
void V4l2Driver::Close() {
    // Must come before closing the descriptor, because STREAMOFF and releasing buffers need it
    // open.
    StopStreaming();
    m_device.Close();
    m_caps = 0;
    m_width = m_height = 0;
    m_bytesPerLine = m_sizeImage = 0;
    m_fps = 30.0;
    m_ioErrors = 0;
    m_haveFrame = false;
    m_frame = Frame{};
    m_history.SetDepth(0);
}

bool V4l2Driver::OpenDevice() {
    if (m_device.Open(m_path) != 0) return false;
    v4l2_capability cap{};
    if (m_device.Ioctl(VIDIOC_QUERYCAP, &cap) != 0) return false;
    m_caps = EffectiveCaps(cap);
    // Needs a capture node that offers streaming or read(); StartStreaming chooses between them
    // from m_caps.
    return (m_caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (m_caps & (V4L2_CAP_STREAMING | V4L2_CAP_READWRITE)) != 0;
}

// Precedence is the user's chosen size, then 320x240 when listed, then the device's current size,
// which is read first so that the No case and a failed probe keep it.
bool V4l2Driver::ChooseFormat() {
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_device.Ioctl(VIDIOC_G_FMT, &current) != 0) return false;
    int width = static_cast<int>(current.fmt.pix.width);
    int height = static_cast<int>(current.fmt.pix.height);

    if (m_chosenWidth > 0 && m_chosenHeight > 0) {
        width = m_chosenWidth;
        height = m_chosenHeight;
    } else {
        switch (OffersSize(m_device, kDefaultWidth, kDefaultHeight)) {
        case Offer::Yes:
            width = kDefaultWidth;
            height = kDefaultHeight;
            break;
        case Offer::No:
            break;
        case Offer::Unknown: {
            // No size list: ask for the default and see whether the device kept it.
            const int error = SetCaptureFormat(m_chosenSource, kDefaultWidth, kDefaultHeight);
            if (error == EBUSY) return false;
            if (error == 0 && m_width == kDefaultWidth && m_height == kDefaultHeight) return true;
            break;
        }
        }
    }
    return SetCaptureFormat(m_chosenSource, width, height) == 0;
}

// Sets BGR24 at about width x height, after first putting the device into the
// given source format so that libv4l2 is likely to convert from it.
int V4l2Driver::SetCaptureFormat(std::uint32_t source, int width, int height) {
    // Rejects bad sizes before touching the device. Every failure return leaves the m_ size fields
    // unchanged. On success they hold the size the device granted, which may differ from the one
    // asked.
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return EINVAL;
    // 0 means no preferred source, and BGR24 needs no first step.
    if (source != 0 && source != V4L2_PIX_FMT_BGR24) {
        v4l2_format raw{};
        raw.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        raw.fmt.pix.width = static_cast<std::uint32_t>(width);
        raw.fmt.pix.height = static_cast<std::uint32_t>(height);
        raw.fmt.pix.pixelformat = source;
        raw.fmt.pix.field = V4L2_FIELD_NONE;
        const int error = m_device.Ioctl(VIDIOC_S_FMT, &raw);
        // A busy or vanished device would refuse the BGR24 request the same way.
        if (error == EBUSY || error == ENODEV) return error;
        // Any other refusal only means libv4l2 picks the source itself.
    }

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<std::uint32_t>(width);
    format.fmt.pix.height = static_cast<std::uint32_t>(height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (const int error = m_device.Ioctl(VIDIOC_S_FMT, &format); error != 0) return error;

    const v4l2_pix_format& pix = format.fmt.pix;
    // The device may answer with another format; only BGR24 matches the 3-bytes-per-pixel line
    // length computed below.
    if (pix.pixelformat != V4L2_PIX_FMT_BGR24) return EINVAL;
    if (pix.width == 0 || pix.height == 0 || pix.width > kMaxDimension || pix.height > kMaxDimension) return EINVAL;
    const std::size_t packedLine = static_cast<std::size_t>(pix.width) * 3;
    // 0 means lines are packed: width 640 gives 1920 bytes. Padded lines are accepted, shorter
    // ones are not.
    const std::size_t bytesPerLine = pix.bytesperline == 0 ? packedLine : pix.bytesperline;
    if (bytesPerLine < packedLine) return EINVAL;

    m_width = static_cast<int>(pix.width);
    m_height = static_cast<int>(pix.height);
    m_bytesPerLine = bytesPerLine;
    // Example: 480 lines of 1920 bytes give 921600. A smaller sizeimage is raised to that, so read
    // buffers always hold a whole frame.
    m_sizeImage = std::max<std::size_t>(pix.sizeimage, FrameBytes());
    return 0;
}

bool V4l2Driver::StartStreaming() {
    // Unsupported falls through to read(), but Failed does not. StopStreaming first releases
    // whatever a partial mmap start left mapped.
    if ((m_caps & V4L2_CAP_STREAMING) != 0) {
        const Start start = StartMmap();
        if (start == Start::Ok) return true;
        StopStreaming();
        if (start == Start::Failed) return false;
    }
    if ((m_caps & V4L2_CAP_READWRITE) == 0) return false;
    // Reads land in m_readBuffer, and each whole frame is swapped into m_readLatest.
    m_readBuffer.assign(m_sizeImage, 0);
    m_readLatest.assign(m_sizeImage, 0);
    m_io = Io::Read;
    return true;
}

V4l2Driver::Start V4l2Driver::StartMmap() {
    v4l2_requestbuffers request{};
    request.count = kRequestedBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    const int error = m_device.Ioctl(VIDIOC_REQBUFS, &request);
    // EINVAL or a zero count means no mmap streaming, so read() may be tried; any other error,
    // such as EBUSY, is a real failure.
    if (error == EINVAL || (error == 0 && request.count == 0)) return Start::Unsupported;
    if (error != 0) return Start::Failed;
    m_io = Io::Mmap;  // from here on StopStreaming has buffers to give back

    // Only the first kMaxBuffers granted buffers are mapped and queued. DrainBuffers rejects an
    // index beyond them.
    const std::uint32_t count = std::min(request.count, kMaxBuffers);
    m_buffers.reserve(count);
    m_dequeued.reserve(count);
    for (std::uint32_t index = 0; index < count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (m_device.Ioctl(VIDIOC_QUERYBUF, &buffer) != 0) return Start::Failed;
        int mapError = 0;
        v4l2::Mapping mapping = m_device.Map(buffer.length, buffer.m.offset, &mapError);
        // On early returns the buffers mapped so far stay in m_buffers for StopStreaming to unmap.
        if (!mapping.Valid()) return Start::Failed;
        m_buffers.push_back(std::move(mapping));
    }
    // Every buffer is mapped before any is queued; queuing hands each buffer to the device to
    // fill.
    for (std::uint32_t index = 0; index < count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (m_device.Ioctl(VIDIOC_QBUF, &buffer) != 0) return Start::Failed;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_device.Ioctl(VIDIOC_STREAMON, &type) != 0) return Start::Failed;
    m_streaming = true;
    m_haveKernelSequence = false;  // a new stream numbers its frames from 0
    return Start::Ok;
}

// Works from any state, including a half-finished start, and always ends at Io::None. Ioctl errors
// are ignored, since there is nothing left to undo.
void V4l2Driver::StopStreaming() {
    if (m_io == Io::Mmap && m_device.IsOpen()) {
        if (m_streaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            m_device.Ioctl(VIDIOC_STREAMOFF, &type);
        }
        // libv4l2 refuses format changes while any buffer is still mapped.
        m_buffers.clear();
        // A count of 0 frees the device's buffers; this must come after the unmapping above.
        v4l2_requestbuffers release{};
        release.count = 0;
        release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        release.memory = V4L2_MEMORY_MMAP;
        m_device.Ioctl(VIDIOC_REQBUFS, &release);
    }
    // Also clears the buffers when the device was already closed or never used mmap.
    m_buffers.clear();
    m_dequeued.clear();
    m_readBuffer.clear();
    m_readLatest.clear();
    m_streaming = false;
    m_io = Io::None;
}

// Brings the device to a state where its format may change.
bool V4l2Driver::Suspend() {
    const Io io = m_io;
    StopStreaming();
    // For mmap, or no streaming at all, releasing the buffers is enough. False comes only from a
    // failed reopen.
    if (io != Io::Read) return true;
    // A started read() cannot be stopped short of closing the descriptor.
    m_device.Close();
    // Reopening queries the capabilities again.
    return OpenDevice();
}

bool V4l2Driver::ApplyFormat(std::uint32_t source, int width, int height) {
    // The granted size is saved, not the chosen one, so a restore asks for exactly what worked
    // before.
    const int previousWidth = m_width;
    const int previousHeight = m_height;
    const std::uint32_t previousSource = m_chosenSource;

    // Returns true only when the new format took. Otherwise the previous format is restored and
    // false returned; if that also fails, the device is closed.
    if (!Suspend()) {
        Close();
        return false;
    }
    if (SetCaptureFormat(source, width, height) == 0 && StartStreaming()) {
        // The sizes are stored as asked, not as granted, and Close keeps them, so the next Open
        // asks for the same choice.
        m_chosenSource = source;
        m_chosenWidth = width;
        m_chosenHeight = height;
        UpdateFramesPerSecond();
        return true;
    }
    // Back to what worked before.
    if (Suspend() && SetCaptureFormat(previousSource, previousWidth, previousHeight) == 0 && StartStreaming()) {
        UpdateFramesPerSecond();
        return false;
    }
    Close();
    return false;
}

void V4l2Driver::UpdateFramesPerSecond() {
    m_fps = 30.0;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_device.Ioctl(VIDIOC_G_PARM, &parm) != 0) return;
    const v4l2_fract& perFrame = parm.parm.capture.timeperframe;
    if (perFrame.numerator == 0 || perFrame.denominator == 0) return;
    // timeperframe is seconds per frame, so 1/30 gives 30. A missing value or one outside 0.01 to
    // 10000 leaves 30.
    const double fps = static_cast<double>(perFrame.denominator) / perFrame.numerator;
    if (fps >= 0.01 && fps <= 10000.0) m_fps = fps;
}

double V4l2Driver::FramesPerSecond() const { return IsOpen() ? m_fps : 30.0; }

// A whole frame including line padding, such as 480 x 1920.
std::size_t V4l2Driver::FrameBytes() const { return static_cast<std::size_t>(m_height) * m_bytesPerLine; }

bool V4l2Driver::TakeFrame(const std::uint8_t* data, std::size_t used, std::int64_t timeNs,
                           std::optional<std::uint32_t> kernelSequence) {
    // A failed copy returns before anything else changes, so no sequence number is used up.
    if (!v4l2::CopyBufferToFrame(data, used, m_width, m_height, m_bytesPerLine, m_frame)) return false;
    std::uint64_t step = 1;
    if (kernelSequence) {
        // Unsigned subtraction: device numbers 10 then 13 give a gap of 3, and consumers see two
        // frames skipped. A wrap from 0xFFFFFFFF to 1 gives 2. A repeat (gap 0) or a reset (a huge
        // gap) counts as 1.
        const std::uint32_t gap = *kernelSequence - m_kernelSequence;
        if (m_haveKernelSequence && gap > 0 && gap <= kMaxSequenceGap) step = gap;
        m_kernelSequence = *kernelSequence;
        m_haveKernelSequence = true;
    }
    m_sequence += step;
    m_frame.sequence = m_sequence;
    m_frame.timeNs = timeNs;
    m_haveFrame = true;
    m_history.Add(m_frame);
    return true;
}

// Counts consecutive EIO answers. The first two return true; the third without a good frame in
// between returns false.
bool V4l2Driver::NoteIoError() { return ++m_ioErrors < kMaxConsecutiveIoErrors; }

// Takes every buffer that is ready, keeps the newest whole one (every whole one
// while a history is kept) and gives them all back. False when the device
// failed for good.
bool V4l2Driver::DrainBuffers() {
    m_dequeued.clear();
    const std::size_t required = FrameBytes();
    const bool takeEvery = m_history.Keeping();
    // Each whole buffer overwrites the previous one, so older frames are dropped without being
    // copied.
    std::optional<v4l2_buffer> newest;
    bool took = false;
    const auto take = [&](const v4l2_buffer& buffer) {
        const v4l2::Mapping& mapping = m_buffers[buffer.index];
        const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapping.Size());
        // TakeFrame comes before ||, so it always runs; took stays true once any copy succeeded.
        took = TakeFrame(mapping.Data(), used, BufferTime(buffer), buffer.sequence) || took;
    };
    bool alive = true;
    bool ioError = false;
    // Each pass dequeues one buffer, so one call never takes more than the mapped count.
    for (std::size_t n = 0; n < m_buffers.size(); ++n) {
        // No DQBUF while nothing is ready: libv4l2 reports every empty one on
        // stderr while it converts, and the preview asks more often than frames
        // come. A device that is gone or failed still polls ready, with an
        // error, and its DQBUF tells which.
        if (m_device.Poll(0) == 0) break;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        const int error = m_device.Ioctl(VIDIOC_DQBUF, &buffer);
        // Nothing more is ready.
        if (error == EAGAIN) break;
        // The loop stops, but the buffers dequeued so far are still handed back below.
        if (error == EIO) {
            ioError = true;
            break;
        }
        // An index beyond the mapped buffers cannot be read or requeued, so it is treated like any
        // other error that makes the stream unusable.
        if (error != 0 || buffer.index >= m_buffers.size()) {
            alive = false;
            break;
        }
        // Broken and short buffers are recorded too, so every dequeued buffer goes back to the
        // device.
        m_dequeued.push_back(buffer.index);
        const bool broken = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0;
        // Both the bytes used and the mapping itself must cover FrameBytes.
        const bool whole = buffer.bytesused >= required && m_buffers[buffer.index].Size() >= required;
        if (!broken && whole) {
            if (takeEvery) take(buffer);
            else newest = buffer;
        }
    }
    // Without a history, only one copy is made per call.
    if (newest) take(*newest);

    // Without requeuing, the device would run out of buffers. A refused QBUF means the device is
    // lost.
    for (const std::uint32_t index : m_dequeued) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (m_device.Ioctl(VIDIOC_QBUF, &buffer) != 0) alive = false;
    }
    m_dequeued.clear();

    // An EIO is counted only when requeuing worked; a good frame in the same call does not clear
    // the count.
    if (ioError) return alive && NoteIoError();
    if (took) m_ioErrors = 0;
    return alive;
}

// Each read takes at most one frame, and up to four are tried per call. Only a read of at least
// FrameBytes counts; shorter ones are dropped. Swapping keeps the newest whole frame without
// copying, while the next read reuses the other buffer.
bool V4l2Driver::DrainReads() {
    const std::size_t required = FrameBytes();
    bool fresh = false;
    std::size_t latestUsed = 0;
    for (int n = 0; n < kMaxReadsPerCall; ++n) {
        const long got = m_device.Read(m_readBuffer.data(), m_readBuffer.size());
        // EAGAIN means nothing is ready, and 0 bytes is treated the same way.
        if (got == -EAGAIN || got == 0) break;
        // An EIO below the limit ends this call but keeps the device open.
        if (got == -EIO) {
            if (!NoteIoError()) return false;
            break;
        }
        if (got < 0) return false;
        if (static_cast<std::size_t>(got) >= required) {
            std::swap(m_readBuffer, m_readLatest);
            latestUsed = static_cast<std::size_t>(got);
            fresh = true;
        }
    }
    // read() gives no stamp or device number, so the time is now and each frame counts as step 1.
    if (fresh && TakeFrame(m_readLatest.data(), latestUsed, capture::FrameClockNowNs(), std::nullopt)) m_ioErrors = 0;
    return true;
}

// Returns the latest frame, which may be the same one as last time; nullptr before the first frame
// or once closed. The pointer is to m_frame, which later calls overwrite.
const Frame* V4l2Driver::CurrentFrame() {
    if (!IsOpen()) return nullptr;
    bool alive = false;
    try {
        // Io::None on an open device counts as not alive, so it is closed.
        alive = m_io == Io::Mmap ? DrainBuffers() : m_io == Io::Read ? DrainReads() : false;
    } catch (...) {
        alive = false;
    }
    if (!alive) {
        // Unplugged or otherwise gone: let go of it quietly.
        Close();
        return nullptr;
    }
    return m_haveFrame ? &m_frame : nullptr;
}

std::vector<const Frame*> V4l2Driver::FramesAfter(std::uint64_t sequence) {
    // With a history, it drains first so the newest frames are included; the result is empty when
    // the device is lost.
    if (!m_history.Keeping()) return CaptureDriver::FramesAfter(sequence);
    if (!CurrentFrame()) return {};
    return m_history.After(sequence);
}

const Frame* V4l2Driver::WaitFrame(int timeoutMs) {
    const Frame* frame = CurrentFrame();
    // m_haveFrame stays set once any frame arrives, so after the first frame this returns at once;
    // only the first frame is waited for.
    if (frame != nullptr || timeoutMs <= 0) return frame;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (IsOpen()) {
        // Rounding up makes a remaining 0.4 ms wait 1 ms, instead of 0, which would end the loop
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const int ready = m_device.Poll(static_cast<int>(left));
        frame = CurrentFrame();
        if (frame != nullptr) return frame;
        // A timeout or a real poll error ends the wait; EINTR loops again with the time left
        // recomputed.
        if (ready == 0 || (ready < 0 && ready != -EINTR)) break;
    }
    return nullptr;
}

// Modal; returns true whenever the dialog was shown, and false when the device is closed or the
// dialog throws.
bool V4l2Driver::ShowSourceDialog(QWidget* parent) {
    if (!IsOpen()) return false;
    try {
        V4l2SourceDialog dialog(m_device, parent);
        dialog.exec();
        return true;
    } catch (...) {
        return false;
    }
}

// ApplyFormat's result is ignored, so true comes back even when the device refused the new format.
bool V4l2Driver::ShowFormatDialog(QWidget* parent) {
    if (!IsOpen()) return false;
    try {
        V4l2FormatDialog dialog(m_device, m_chosenSource, m_width, m_height, parent);
        // The preview keeps running while the dialog is up and may find the device gone.
        if (dialog.exec() == QDialog::Accepted && IsOpen())
            ApplyFormat(dialog.SourceFormat(), dialog.FrameWidth(), dialog.FrameHeight());
        return true;
    } catch (...) {
        return false;
    }
}

// Lists /dev/videoN nodes that capture video, ordered by N as a number, so video10 comes after
// video2.
std::vector<std::string> ListV4l2CaptureDevices() {
    std::vector<std::pair<unsigned long, std::string>> found;
    try {
        std::error_code error;
        std::filesystem::directory_iterator it("/dev", error);
        const std::filesystem::directory_iterator end;
        // increment(error) makes a failing entry end the loop instead of throwing.
        for (; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            constexpr std::string_view prefix = "video";
            // At most nine digits after "video" keeps std::stoul within range of unsigned long.
            if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string digits = name.substr(prefix.size());
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;

            const std::string path = "/dev/" + name;
            v4l2::Device device;
            if (device.Open(path) != 0) continue;
            v4l2_capability cap{};
            if (device.Ioctl(VIDIOC_QUERYCAP, &cap) != 0) continue;
            if ((EffectiveCaps(cap) & V4L2_CAP_VIDEO_CAPTURE) == 0) continue;
            found.emplace_back(std::stoul(digits), path);
        }
    } catch (...) {
        // Whatever was found before the failure still counts.
    }
    // Pairs sort by device number first.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& entry : found) paths.push_back(std::move(entry.second));
    return paths;
}

}  // namespace capture
