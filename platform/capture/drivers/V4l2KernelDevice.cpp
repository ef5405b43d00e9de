/*
 * Implements the Device interface for a kernel video node opened through libv4l2. Each request is
 * a single ioctl on the stored descriptor and answers 0 or a positive errno, while Read and Poll
 * answer a negative errno. Before Open or after Close, requests fail with EBADF and the format and
 * size lists come back empty. All streaming calls describe memory-mapped capture buffers built by
 * MmapBuffer, so RequestBuffers, QueryBuffer, Map, QueueBuffer and DequeueBuffer agree on buffer
 * type and memory. ListV4l2CaptureDevices opens each /dev/videoN node with this class to keep only
 * those that capture.
 */
#include "capture/drivers/V4l2KernelDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>

#include <libv4l2.h>

namespace capture::v4l2 {

namespace {

// libv4l2 has been seen to leave a negated or zero errno behind.
int LastError() {
    // Zero becomes EIO because callers read 0 as success, and a negated value such as -22 becomes
    // 22.
    const int e = errno;
    if (e < 0) return -e;
    return e == 0 ? EIO : e;
}

int CallIoctl(int fd, unsigned long request, void* arg) {
    if (fd < 0) return EBADF;
    // An interrupted call is repeated with the same argument. Any other failure ends the loop and
    // returns its errno.
    for (;;) {
        if (v4l2_ioctl(fd, request, arg) >= 0) return 0;
        const int e = LastError();
        if (e != EINTR) return e;
    }
}

// Offered from stepwise and continuous ranges, which would otherwise be a
// list of thousands of sizes nobody wants.
// clang-format off
constexpr FrameSize kCommonSizes[] = {
    {160, 120},  {176, 144},  {320, 240},  {352, 288},   {640, 360},   {640, 480},
    {800, 600},  {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}, {2560, 1440},
    {3840, 2160},
};
// clang-format on

bool FitsStep(std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t step) {
    // A step of 0 or 1 accepts every value in range. For example, 1280 within 160..1920 at step 8
    // fits, since (1280 - 160) % 8 is 0.
    if (value < minimum || value > maximum) return false;
    return step <= 1 || (value - minimum) % step == 0;
}

}  // namespace

int KernelDevice::Open(const std::string& path) {
    // Closing first means a second Open never keeps the earlier descriptor, and a failed Open
    // leaves the device closed.
    Close();
    if (path.empty()) return ENOENT;
    // O_NONBLOCK makes dequeueing and reading fail with EAGAIN instead of waiting when no frame is
    // ready, so Poll is where a caller waits.
    const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LastError();
    fd_ = fd;
    return 0;
}

void KernelDevice::Close() {
    if (fd_ >= 0) {
        v4l2_close(fd_);  // retries EINTR itself; the descriptor is gone either way
        fd_ = -1;
    }
}

int KernelDevice::Ioctl(unsigned long request, void* arg) { return CallIoctl(fd_, request, arg); }

int KernelDevice::Query(unsigned long request, void* arg) const { return CallIoctl(fd_, request, arg); }

v4l2_buffer KernelDevice::MmapBuffer(std::uint32_t index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return buffer;
}

int KernelDevice::Capabilities(std::uint32_t* caps) const {
    v4l2_capability cap{};
    if (const int error = Query(VIDIOC_QUERYCAP, &cap); error != 0) return error;
    *caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    return 0;
}

std::vector<PixelFormatInfo> KernelDevice::PixelFormats() const {
    std::vector<PixelFormatInfo> formats;
    // Enumeration ends at the first index the driver refuses, normally with EINVAL just past the
    // last format. The bound of 256 stops the loop if a driver never refuses.
    for (std::uint32_t index = 0; index < 256; ++index) {
        v4l2_fmtdesc desc{};
        desc.index = index;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Query(VIDIOC_ENUM_FMT, &desc) != 0) break;
        PixelFormatInfo info;
        info.fourcc = desc.pixelformat;
        // The description array need not end in a NUL, so its length is capped at the array size.
        const char* text = reinterpret_cast<const char*>(desc.description);
        info.description.assign(text, strnlen(text, sizeof desc.description));
        info.emulated = (desc.flags & V4L2_FMT_FLAG_EMULATED) != 0;
        info.compressed = (desc.flags & V4L2_FMT_FLAG_COMPRESSED) != 0;
        formats.push_back(std::move(info));
    }
    return formats;
}

std::vector<FrameSize> KernelDevice::FrameSizes(std::uint32_t fourcc) const {
    std::vector<FrameSize> sizes;
    // Discrete sizes keep the driver's order, with zero and repeated sizes dropped. A stepwise or
    // continuous range is turned into a short sorted list instead.
    for (std::uint32_t index = 0; index < 512; ++index) {
        v4l2_frmsizeenum entry{};
        entry.index = index;
        entry.pixel_format = fourcc;
        if (Query(VIDIOC_ENUM_FRAMESIZES, &entry) != 0) break;
        if (entry.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            const FrameSize size{static_cast<int>(entry.discrete.width), static_cast<int>(entry.discrete.height)};
            if (size.width > 0 && size.height > 0 && std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
            continue;
        }
        // A range comes as the only entry.
        const v4l2_frmsize_stepwise& range = entry.stepwise;
        const bool continuous = entry.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
        // A continuous range accepts every value, which a step of 1 expresses through FitsStep.
        const std::uint32_t stepW = continuous ? 1 : range.step_width;
        const std::uint32_t stepH = continuous ? 1 : range.step_height;
        // Candidates are the common sizes plus the range's own minimum and maximum, and each must
        // fit both axes. For example, with widths 320..1920 step 16 and heights 240..1080 step 8,
        // 1280 x 720 passes, while 160 x 120 falls below the minimum.
        std::vector<FrameSize> candidates(std::begin(kCommonSizes), std::end(kCommonSizes));
        candidates.push_back({static_cast<int>(range.min_width), static_cast<int>(range.min_height)});
        candidates.push_back({static_cast<int>(range.max_width), static_cast<int>(range.max_height)});
        for (const FrameSize& size : candidates) {
            if (size.width <= 0 || size.height <= 0) continue;
            if (!FitsStep(static_cast<std::uint32_t>(size.width), range.min_width, range.max_width, stepW)) continue;
            if (!FitsStep(static_cast<std::uint32_t>(size.height), range.min_height, range.max_height, stepH)) continue;
            if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
        }
        // Sizes are sorted by area, ascending, with the area in long long so that large sizes
        // cannot overflow int. The break below then ends the enumeration after the range.
        std::sort(sizes.begin(), sizes.end(), [](const FrameSize& a, const FrameSize& b) {
            return static_cast<long long>(a.width) * a.height < static_cast<long long>(b.width) * b.height;
        });
        break;
    }
    return sizes;
}

int KernelDevice::GetFormat(v4l2_pix_format* format) const {
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int error = Query(VIDIOC_G_FMT, &current); error != 0) return error;
    *format = current.fmt.pix;
    return 0;
}

int KernelDevice::SetFormat(v4l2_pix_format* format) {
    v4l2_format wanted{};
    wanted.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    wanted.fmt.pix = *format;
    if (const int error = Ioctl(VIDIOC_S_FMT, &wanted); error != 0) return error;
    *format = wanted.fmt.pix;
    return 0;
}

int KernelDevice::FrameInterval(v4l2_fract* perFrame) const {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int error = Query(VIDIOC_G_PARM, &parm); error != 0) return error;
    *perFrame = parm.parm.capture.timeperframe;
    return 0;
}

int KernelDevice::RequestBuffers(std::uint32_t* count) {
    v4l2_requestbuffers request{};
    request.count = *count;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (const int error = Ioctl(VIDIOC_REQBUFS, &request); error != 0) return error;
    *count = request.count;
    return 0;
}

int KernelDevice::QueryBuffer(std::uint32_t index, v4l2_buffer* buffer) const {
    *buffer = MmapBuffer(index);
    return Query(VIDIOC_QUERYBUF, buffer);
}

Mapping KernelDevice::Map(const v4l2_buffer& buffer, int* error) const {
    // A zero length cannot be mapped, so it is refused with EINVAL before mmap is reached.
    if (fd_ < 0 || buffer.length == 0) {
        *error = fd_ < 0 ? EBADF : EINVAL;
        return {};
    }
    // This expects a buffer filled by QueryBuffer, whose m.offset names that buffer to the driver.
    // The mapping is read-only and shared with the driver.
    void* data = v4l2_mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, fd_, buffer.m.offset);
    if (data == MAP_FAILED) {
        *error = LastError();
        return {};
    }
    *error = 0;
    // The unmap lambda captures nothing and uses only the address and length it is given, so it
    // holds no pointer to this device.
    return Mapping(data, buffer.length, [](void* mapped, std::size_t size) { v4l2_munmap(mapped, size); });
}

int KernelDevice::QueueBuffer(std::uint32_t index) {
    v4l2_buffer buffer = MmapBuffer(index);
    return Ioctl(VIDIOC_QBUF, &buffer);
}

int KernelDevice::DequeueBuffer(v4l2_buffer* buffer) {
    *buffer = MmapBuffer(0);
    return Ioctl(VIDIOC_DQBUF, buffer);
}

int KernelDevice::StreamOn() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return Ioctl(VIDIOC_STREAMON, &type);
}

int KernelDevice::StreamOff() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return Ioctl(VIDIOC_STREAMOFF, &type);
}

long KernelDevice::Read(void* buffer, std::size_t size) {
    // Unlike the ioctl wrappers, a failure comes back as a negative errno, so that a non-negative
    // result can be the byte count.
    if (fd_ < 0) return -EBADF;
    for (;;) {
        const ssize_t n = v4l2_read(fd_, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        const int e = LastError();
        if (e != EINTR) return -e;
    }
}

int KernelDevice::Poll(int timeoutMs) const {
    if (fd_ < 0) return -EBADF;
    pollfd entry{};
    entry.fd = fd_;
    entry.events = POLLIN;
    const int r = ::poll(&entry, 1, timeoutMs);
    // The result is 1 when the descriptor has an event, 0 when the timeout passed, and otherwise a
    // negative errno.
    return r < 0 ? -LastError() : r;
}

int KernelDevice::QueryControl(v4l2_queryctrl* query) const { return Query(VIDIOC_QUERYCTRL, query); }

int KernelDevice::QueryMenu(v4l2_querymenu* menu) const { return Query(VIDIOC_QUERYMENU, menu); }

int KernelDevice::GetControl(std::uint32_t id, std::int32_t* value) const {
    v4l2_control control{};
    control.id = id;
    if (const int error = Query(VIDIOC_G_CTRL, &control); error != 0) return error;
    *value = control.value;
    return 0;
}

int KernelDevice::SetControl(std::uint32_t id, std::int32_t value) {
    v4l2_control control{};
    control.id = id;
    control.value = value;
    return Ioctl(VIDIOC_S_CTRL, &control);
}

}  // namespace capture::v4l2

namespace capture {

std::vector<std::string> ListV4l2CaptureDevices() {
    std::vector<std::pair<unsigned long, std::string>> found;
    std::error_code error;
    std::filesystem::directory_iterator it("/dev", error);
    const std::filesystem::directory_iterator end;
    for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "video";
        // Only "video" followed by one to nine characters passes. Nine digits at most keep
        // std::stoul within range on any platform.
        if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;

        const std::string path = "/dev/" + name;
        v4l2::KernelDevice device;
        // The device is closed by its destructor at the end of each pass.
        const int openError = device.Open(path);
        // A node we may not open stays listed, so that connecting to it says why.
        bool listed = openError == EACCES || openError == EPERM;
        std::uint32_t caps = 0;
        // An opened node is listed only if it reports the video capture capability.
        if (openError == 0) listed = device.Capabilities(&caps) == 0 && (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
        if (listed) found.emplace_back(std::stoul(digits), path);
    }
    // Pairs sort by number first, so /dev/video2 comes before /dev/video10, which a text sort
    // would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& entry : found) paths.push_back(std::move(entry.second));
    return paths;
}

}  // namespace capture
