/*
 * Wraps one V4L2 device node behind Device, sending every request through the C library's ioctl
 * and retrying EINTR. When libv4lconvert can be created, which happens on first need, it takes
 * over format listing, format setting and controls. SetFormat decides whether frames must be
 * converted; if so, source_ and converted_ hold the device's format and the caller's. Each mapped
 * buffer index then pairs a read-only mapping of the device buffer with a heap frame, which
 * DequeueBuffer fills; Read converts the same way for read() I/O. SetFormat comes before buffers
 * are mapped; RequestBuffers and Close drop the converted buffers.
 */
#include "capture/drivers/v4l2/V4l2KernelDevice.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <libv4l-plugin.h>
#include <libv4lconvert.h>

namespace capture::v4l2 {

namespace {

// libv4lconvert has been seen to leave a negated or zero errno behind.
int LastError() {
    // For example, an errno of -22 becomes 22, and an errno of 0 becomes EIO, so a failure is
    // never reported as success.
    const int e = errno;
    if (e < 0) return -e;
    return e == 0 ? EIO : e;
}

// Every request goes to the C library's ioctl, never straight to the kernel:
// that is the call a compatibility shim replaces.
int CallIoctl(int fd, unsigned long request, void* arg) {
    // Returns 0 on success or a positive errno value, and retries only when the call was
    // interrupted by a signal.
    if (fd < 0) return EBADF;
    for (;;) {
        if (::ioctl(fd, request, arg) >= 0) return 0;
        const int e = LastError();
        if (e != EINTR) return e;
    }
}

// libv4lconvert's own queries, through the same door.
void* OpsInit(int) { return nullptr; }
void OpsClose(void*) {}
// Unlike CallIoctl, these hand back the raw result of the C library call (-1 with errno set),
// which is the form libv4lconvert expects from its device operations.
int OpsIoctl(void*, int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
ssize_t OpsRead(void*, int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t OpsWrite(void*, int fd, const void* buffer, std::size_t size) { return ::write(fd, buffer, size); }
// The reserved entries stay null, as the plugin interface asks.
libv4l_dev_ops MakeOps() {
    libv4l_dev_ops ops{};
    ops.init = OpsInit;
    ops.close = OpsClose;
    ops.ioctl = OpsIoctl;
    ops.read = OpsRead;
    ops.write = OpsWrite;
    return ops;
}
// Built once at static initialisation, so the pointer given to every converter stays valid for as
// long as any converter lives.
const libv4l_dev_ops kOps = MakeOps();

// A converter's answer: 0 or the errno value.
int ConverterResult(int result) { return result >= 0 ? 0 : LastError(); }

// The release function for direct device mappings: it undoes the mmap of the buffer's length.
void Unmap(void* data, std::size_t size) { ::munmap(data, size); }
// The converted frames belong to the device, which lets go of them with its buffers.
void KeepConverted(void*, std::size_t) {}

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
    // A step of 0 or 1 accepts any value in range. For example, with a minimum of 160, a maximum
    // of 1920 and a step of 16, the value 1280 fits because 1120 % 16 == 0.
    if (value < minimum || value > maximum) return false;
    return step <= 1 || (value - minimum) % step == 0;
}

}  // namespace

int KernelDevice::Open(const std::string& path) {
    // Closing first means a second Open drops the previous node's converter, converted buffers and
    // descriptor.
    Close();
    if (path.empty()) return ENOENT;
    // Non-blocking, so DQBUF and read answer EAGAIN instead of waiting for a frame; Poll is the
    // way to wait.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LastError();
    // A V4L2 device or none: a file that answers no V4L2 query is refused
    // here, with its reason, before anything takes it for a camera.
    v4l2_capability cap{};
    if (const int error = CallIoctl(fd, VIDIOC_QUERYCAP, &cap); error != 0) {
        ::close(fd);
        return error;
    }
    fd_ = fd;
    return 0;
}

void KernelDevice::Close() {
    // The device buffer mappings are undone first, then the converter is destroyed, and only then
    // is the descriptor closed.
    ReleaseConvertedBuffers();
    if (converter_ != nullptr) {
        v4lconvert_destroy(converter_);
        converter_ = nullptr;
    }
    converting_ = false;
    readSource_.clear();
    if (fd_ >= 0) {
        ::close(fd_);  // not retried on EINTR: the descriptor is gone either way
        fd_ = -1;
    }
}

v4lconvert_data* KernelDevice::Converter() const {
    // If creation fails, converter_ stays null and creation is tried again on the next call;
    // meanwhile callers fall back to plain ioctls on the device.
    if (converter_ == nullptr && fd_ >= 0) converter_ = v4lconvert_create_with_dev_ops(fd_, nullptr, &kOps);
    return converter_;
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
    v4lconvert_data* converter = Converter();
    // Indexes are asked in turn until the first error, which usually means the list has ended, and
    // never more than 256. Through the converter, the list also holds the formats it can emulate.
    for (std::uint32_t index = 0; index < 256; ++index) {
        v4l2_fmtdesc desc{};
        desc.index = index;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        const int error = converter != nullptr ? ConverterResult(v4lconvert_enum_fmt(converter, &desc)) : Query(VIDIOC_ENUM_FMT, &desc);
        if (error != 0) break;
        PixelFormatInfo info;
        info.fourcc = desc.pixelformat;
        const char* text = reinterpret_cast<const char*>(desc.description);
        // The description may fill the whole array with no terminator, so its length is bounded by
        // the array size.
        info.description.assign(text, strnlen(text, sizeof desc.description));
        info.emulated = (desc.flags & V4L2_FMT_FLAG_EMULATED) != 0;
        info.compressed = (desc.flags & V4L2_FMT_FLAG_COMPRESSED) != 0;
        formats.push_back(std::move(info));
    }
    return formats;
}

std::vector<FrameSize> KernelDevice::FrameSizes(std::uint32_t fourcc) const {
    std::vector<FrameSize> sizes;
    v4lconvert_data* converter = Converter();
    for (std::uint32_t index = 0; index < 512; ++index) {
        v4l2_frmsizeenum entry{};
        entry.index = index;
        entry.pixel_format = fourcc;
        const int error =
            converter != nullptr ? ConverterResult(v4lconvert_enum_framesizes(converter, &entry)) : Query(VIDIOC_ENUM_FRAMESIZES, &entry);
        if (error != 0) break;
        if (entry.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            const FrameSize size{static_cast<int>(entry.discrete.width), static_cast<int>(entry.discrete.height)};
            // Discrete sizes keep the device's order; zero sizes and repeats are dropped.
            if (size.width > 0 && size.height > 0 && std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
            continue;
        }
        // A range comes as the only entry.
        const v4l2_frmsize_stepwise& range = entry.stepwise;
        // A continuous range accepts any size between its limits, so it is treated as a step of 1.
        const bool continuous = entry.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
        const std::uint32_t stepW = continuous ? 1 : range.step_width;
        const std::uint32_t stepH = continuous ? 1 : range.step_height;
        // For example, a stepwise range from 320x240 to 1280x720 in steps of 8 keeps 320x240,
        // 352x288, 640x360, 640x480, 800x600 and 1280x720. It drops 1024x768, whose height is over
        // the maximum, and the minimum and maximum come out as repeats.
        std::vector<FrameSize> candidates(std::begin(kCommonSizes), std::end(kCommonSizes));
        candidates.push_back({static_cast<int>(range.min_width), static_cast<int>(range.min_height)});
        candidates.push_back({static_cast<int>(range.max_width), static_cast<int>(range.max_height)});
        for (const FrameSize& size : candidates) {
            if (size.width <= 0 || size.height <= 0) continue;
            if (!FitsStep(static_cast<std::uint32_t>(size.width), range.min_width, range.max_width, stepW)) continue;
            if (!FitsStep(static_cast<std::uint32_t>(size.height), range.min_height, range.max_height, stepH)) continue;
            if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
        }
        // Sorted by pixel count, computed in long long so that large sizes cannot overflow. The
        // loop then stops, since a range entry is the last one.
        std::sort(sizes.begin(), sizes.end(), [](const FrameSize& a, const FrameSize& b) {
            return static_cast<long long>(a.width) * a.height < static_cast<long long>(b.width) * b.height;
        });
        break;
    }
    return sizes;
}

int KernelDevice::CurrentFormat(v4l2_format* format) const {
    // While converting, the device is in the source format, so the caller is given the stored
    // target format rather than what G_FMT would report.
    if (converting_) {
        *format = converted_;
        return 0;
    }
    *format = v4l2_format{};
    format->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return Query(VIDIOC_G_FMT, format);
}

int KernelDevice::GetFormat(v4l2_pix_format* format) const {
    v4l2_format current{};
    if (const int error = CurrentFormat(&current); error != 0) return error;
    *format = current.fmt.pix;
    return 0;
}

// Asks the converter which of the device's formats gives the wanted one, puts
// the device into that, and converts from it while the two differ.
int KernelDevice::SetFormat(v4l2_pix_format* format) {
    if (fd_ < 0) return EBADF;
    // The converted frames are sized for the format in force.
    if (!convertedBuffers_.empty()) return EBUSY;
    v4l2_format wanted{};
    wanted.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    wanted.fmt.pix = *format;
    v4lconvert_data* converter = Converter();
    if (converter == nullptr) {
        // Without a converter, the device may adjust the request, and the adjusted format is what
        // the caller gets back.
        if (const int error = Ioctl(VIDIOC_S_FMT, &wanted); error != 0) return error;
        converting_ = false;
        *format = wanted.fmt.pix;
        return 0;
    }
    v4l2_format source{};
    // try_format writes into source the device format the converter wants to read from; a copy is
    // kept in asked, because S_FMT may overwrite source with something else.
    if (const int error = ConverterResult(v4lconvert_try_format(converter, &wanted, &source)); error != 0) return error;
    const v4l2_format asked = source;
    if (const int error = Ioctl(VIDIOC_S_FMT, &source); error != 0) return error;
    if (source.fmt.pix.pixelformat == wanted.fmt.pix.pixelformat) {
        // The device sends it itself, perhaps at a size of its own.
        converting_ = false;
        *format = source.fmt.pix;
        return 0;
    }
    // A device that answers another format or size than the one the converter
    // chose would be converted from the wrong picture.
    if (source.fmt.pix.pixelformat != asked.fmt.pix.pixelformat || source.fmt.pix.width != asked.fmt.pix.width ||
        source.fmt.pix.height != asked.fmt.pix.height) {
        converting_ = false;
        return EINVAL;
    }
    source_ = source;
    converted_ = wanted;
    // Even when the formats differ, conversion is on only if the converter says it is needed, and
    // the caller gets back whichever format frames will arrive in.
    converting_ = v4lconvert_needs_conversion(converter, &source_, &converted_) != 0;
    *format = converting_ ? converted_.fmt.pix : source_.fmt.pix;
    return 0;
}

int KernelDevice::FrameInterval(v4l2_fract* perFrame) const {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // timeperframe is seconds per frame as a fraction, for example 1/30 for 30 frames a second.
    if (const int error = Query(VIDIOC_G_PARM, &parm); error != 0) return error;
    *perFrame = parm.parm.capture.timeperframe;
    return 0;
}

void KernelDevice::ReleaseConvertedBuffers() {
    for (ConvertedBuffer& buffer : convertedBuffers_)
        if (buffer.source != nullptr) ::munmap(buffer.source, buffer.sourceSize);
    convertedBuffers_.clear();
}

int KernelDevice::RequestBuffers(std::uint32_t* count) {
    // The device keeps its buffers while any of them is mapped.
    ReleaseConvertedBuffers();
    v4l2_requestbuffers request{};
    request.count = *count;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver may grant a different count than asked, and that count is written back to the
    // caller.
    if (const int error = Ioctl(VIDIOC_REQBUFS, &request); error != 0) return error;
    *count = request.count;
    return 0;
}

int KernelDevice::QueryBuffer(std::uint32_t index, v4l2_buffer* buffer) const {
    *buffer = MmapBuffer(index);
    if (const int error = Query(VIDIOC_QUERYBUF, buffer); error != 0) return error;
    // The caller is told the converted frame's size, which is the size Map gives back for this
    // buffer.
    if (converting_) buffer->length = converted_.fmt.pix.sizeimage;
    return 0;
}

Mapping KernelDevice::Map(const v4l2_buffer& buffer, int* error) const {
    if (fd_ < 0 || buffer.length == 0) {
        *error = fd_ < 0 ? EBADF : EINVAL;
        return {};
    }
    if (!converting_) {
        void* data = ::mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, fd_, buffer.m.offset);
        if (data == MAP_FAILED) {
            *error = LastError();
            return {};
        }
        *error = 0;
        return Mapping(data, buffer.length, Unmap);
    }
    // The caller's buffer describes the converted frame; the device's own
    // comes from asking again.
    v4l2_buffer device = MmapBuffer(buffer.index);
    // The device is asked again because the caller's buffer carries the converted length, not the
    // device's.
    if (const int queryError = Query(VIDIOC_QUERYBUF, &device); queryError != 0 || device.length == 0) {
        *error = queryError != 0 ? queryError : EINVAL;
        return {};
    }
    // Indexes are capped at 256 so that the slot vector stays bounded.
    if (buffer.index >= 256) {
        *error = EINVAL;
        return {};
    }
    // Slots grow on demand. Each index maps its device buffer only once, and later Map calls for
    // that index reuse the mapping and the frame. The frame is sized from converted_, which cannot
    // change while slots exist.
    if (convertedBuffers_.size() <= buffer.index) convertedBuffers_.resize(buffer.index + 1);
    ConvertedBuffer& slot = convertedBuffers_[buffer.index];
    if (slot.source == nullptr) {
        void* data = ::mmap(nullptr, device.length, PROT_READ, MAP_SHARED, fd_, device.m.offset);
        if (data == MAP_FAILED) {
            *error = LastError();
            return {};
        }
        slot.source = data;
        slot.sourceSize = device.length;
    }
    const std::size_t size = converted_.fmt.pix.sizeimage;
    if (!slot.frame) slot.frame = std::make_unique<std::uint8_t[]>(size);
    *error = 0;
    // KeepConverted makes releasing the Mapping a no-op; the frame lives until
    // ReleaseConvertedBuffers.
    return Mapping(slot.frame.get(), size, KeepConverted);
}

void KernelDevice::ConvertBuffer(v4l2_buffer* buffer) const {
    const std::size_t size = converted_.fmt.pix.sizeimage;
    buffer->length = static_cast<std::uint32_t>(size);
    const bool mapped = buffer->index < convertedBuffers_.size() && convertedBuffers_[buffer->index].frame;
    // A buffer that was never mapped, or that the driver already marked as failed, is handed on
    // with the error flag set and 0 bytes used.
    if (!mapped || (buffer->flags & V4L2_BUF_FLAG_ERROR) != 0) {
        buffer->flags |= V4L2_BUF_FLAG_ERROR;
        buffer->bytesused = 0;
        return;
    }
    ConvertedBuffer& slot = convertedBuffers_[buffer->index];
    // bytesused is clamped to the mapping, so that conversion never reads past the device buffer.
    const std::size_t used = std::min<std::size_t>(buffer->bytesused, slot.sourceSize);
    // libv4lconvert asks for writable memory but only reads the source.
    v4l2_format source = source_;
    v4l2_format converted = converted_;
    const int got = v4lconvert_convert(converter_, &source, &converted, static_cast<unsigned char*>(slot.source), static_cast<int>(used),
                                       slot.frame.get(), static_cast<int>(size));
    if (got < 0) {
        buffer->flags |= V4L2_BUF_FLAG_ERROR;
        buffer->bytesused = 0;
        return;
    }
    // bytesused now counts the converted bytes written into the slot's frame, not the device's
    // bytes.
    buffer->bytesused = static_cast<std::uint32_t>(got);
}

int KernelDevice::QueueBuffer(std::uint32_t index) {
    // For MMAP buffers, the index, type and memory fields are all QBUF needs.
    v4l2_buffer buffer = MmapBuffer(index);
    return Ioctl(VIDIOC_QBUF, &buffer);
}

int KernelDevice::DequeueBuffer(v4l2_buffer* buffer) {
    *buffer = MmapBuffer(0);
    if (const int error = Ioctl(VIDIOC_DQBUF, buffer); error != 0) return error;
    // Converting at dequeue means the slot's frame holds the converted picture by the time the
    // caller reads its Mapping.
    if (converting_) ConvertBuffer(buffer);
    return 0;
}

int KernelDevice::StreamOn() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return Ioctl(VIDIOC_STREAMON, &type);
}

int KernelDevice::StreamOff() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return Ioctl(VIDIOC_STREAMOFF, &type);
}

// Returns the number of bytes placed in buffer, or a negative errno value.
long KernelDevice::Read(void* buffer, std::size_t size) {
    if (fd_ < 0) return -EBADF;
    void* target = buffer;
    std::size_t wanted = size;
    if (converting_) {
        // While converting, the raw frame is first read into readSource_, sized to the device's
        // sizeimage and never below 1 byte. It is then converted into the caller's buffer, whose
        // size is capped at INT_MAX for the converter.
        readSource_.resize(std::max<std::size_t>(source_.fmt.pix.sizeimage, 1));
        target = readSource_.data();
        wanted = readSource_.size();
    }
    ssize_t n = 0;
    for (;;) {
        n = ::read(fd_, target, wanted);
        if (n >= 0) break;
        const int e = LastError();
        // On the non-blocking descriptor, no frame being ready comes back as -EAGAIN.
        if (e != EINTR) return -e;
    }
    if (!converting_) return static_cast<long>(n);
    v4l2_format source = source_;
    v4l2_format converted = converted_;
    const int got = v4lconvert_convert(converter_, &source, &converted, readSource_.data(), static_cast<int>(n),
                                       static_cast<unsigned char*>(buffer), static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    // A frame that does not convert is one fewer frame, not a failed device.
    return got < 0 ? -EAGAIN : got;
}

int KernelDevice::Poll(int timeoutMs) const {
    if (fd_ < 0) return -EBADF;
    pollfd entry{};
    entry.fd = fd_;
    entry.events = POLLIN;
    const int r = ::poll(&entry, 1, timeoutMs);
    // poll gives 0 on timeout and 1 when a frame is readable; an error is returned as a negative
    // errno value.
    return r < 0 ? -LastError() : r;
}

// Controls go through the converter too: it adds the software ones (flipping,
// white balance) for cameras known to need them.
int KernelDevice::QueryControl(v4l2_queryctrl* query) const {
    if (v4lconvert_data* converter = Converter()) return ConverterResult(v4lconvert_vidioc_queryctrl(converter, query));
    return Query(VIDIOC_QUERYCTRL, query);
}

// Menu entries are always asked of the device directly, even when the control itself came through
// the converter.
int KernelDevice::QueryMenu(v4l2_querymenu* menu) const { return Query(VIDIOC_QUERYMENU, menu); }

int KernelDevice::GetControl(std::uint32_t id, std::int32_t* value) const {
    v4l2_control control{};
    control.id = id;
    v4lconvert_data* converter = Converter();
    const int error =
        converter != nullptr ? ConverterResult(v4lconvert_vidioc_g_ctrl(converter, &control)) : Query(VIDIOC_G_CTRL, &control);
    if (error != 0) return error;
    *value = control.value;
    return 0;
}

int KernelDevice::SetControl(std::uint32_t id, std::int32_t value) {
    v4l2_control control{};
    control.id = id;
    control.value = value;
    if (v4lconvert_data* converter = Converter()) return ConverterResult(v4lconvert_vidioc_s_ctrl(converter, &control));
    return Ioctl(VIDIOC_S_CTRL, &control);
}

// Accepts names that are "video" followed by 1 to 9 digits, so the number always fits in an
// unsigned long. Sorting the pairs orders the nodes numerically, so video2 comes before video10.
// Nodes that open but cannot capture are left out, as are nodes that fail to open for any reason
// other than permission.
std::vector<std::string> ListCaptureDevices() {
    std::vector<std::pair<unsigned long, std::string>> found;
    std::error_code error;
    std::filesystem::directory_iterator it("/dev", error);
    const std::filesystem::directory_iterator end;
    for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "video";
        if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;

        const std::string path = "/dev/" + name;
        // Each device is closed by its destructor at the end of the iteration.
        KernelDevice device;
        const int openError = device.Open(path);
        // A node we may not open stays listed, so that connecting to it says why.
        bool listed = openError == EACCES || openError == EPERM;
        std::uint32_t caps = 0;
        if (openError == 0) listed = device.Capabilities(&caps) == 0 && (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
        if (listed) found.emplace_back(std::stoul(digits), path);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& entry : found) paths.push_back(std::move(entry.second));
    return paths;
}

}  // namespace capture::v4l2
