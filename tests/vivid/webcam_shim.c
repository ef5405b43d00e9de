/* A shim on the C library's ioctl, preloaded into the vivid tests, that makes
   vivid look like a plain USB webcam to every V4L2 call the process makes
   through the C library, in one of two ways chosen by the environment:

   WEBCAM_ONLY_YUYV set: every capture device seems to offer YUYV and nothing
   else. An application that asks for BGR24 then gets it only through its own
   conversion, which is the path most cheap cameras take.

   WEBCAM_MJPG_CAMERA set: the device offers Motion JPEG at every size vivid
   has and YUYV only up to 640 x 480, as most webcams do. A Motion JPEG stream is
   vivid streaming BGR24 at that size, each frame encoded into its own buffer as
   it is dequeued. WEBCAM_MJPG_BROKEN_EVERY=n, read at every frame, makes every
   n-th frame broken, in turn cut to a third, its start of image overwritten,
   and a stray marker in its picture data.

   Without either variable every call goes to the kernel unchanged. The camera's
   state is the process's, not the descriptor's, so that a second descriptor
   reads back the format in force. This is how the desktop's own compatibility
   shims reach a program: through LD_PRELOAD, catching the C library's calls.

   Built by tests/vivid/run_vivid_tests.sh and preloaded inside the test machine
   only. */

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <linux/videodev2.h>
#include <turbojpeg.h>

enum mode { PASS = 0, ONLY_YUYV = 1, MJPG_CAMERA = 2 };
/* The character devices of video4linux. */
#define V4L2_MAJOR 81
/* Webcams send YUYV only at small sizes: the bus is too slow for more. */
#define MAX_YUYV_PIXELS (640 * 480)
#define JPEG_QUALITY 85

/* The camera: one per process. */
static int mode_of_process;
static int streams_mjpg;
static tjhandle encoder;
static unsigned char* encoded;
static unsigned long encoded_capacity;
static unsigned long frames_encoded;

static int device_ioctl(int fd, unsigned long request, void* arg) {
    /* Straight to the kernel: the C library's ioctl would come back here. */
    return (int)syscall(SYS_ioctl, fd, request, arg);
}

static int refuse(void) {
    errno = EINVAL;
    return -1;
}

static int set(const char* name) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' && *value != '0';
}

/* Read at every call, so that a test may switch the camera between connections. */
static int mode_now(void) {
    if (set("WEBCAM_MJPG_CAMERA")) return MJPG_CAMERA;
    if (set("WEBCAM_ONLY_YUYV")) return ONLY_YUYV;
    return PASS;
}

static int is_video_device(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == V4L2_MAJOR;
}

/* The index-th entry of the device's frame sizes for fourcc, or -1. */
static int device_frame_size(int fd, __u32 fourcc, __u32 index, struct v4l2_frmsizeenum* entry) {
    memset(entry, 0, sizeof *entry);
    entry->index = index;
    entry->pixel_format = fourcc;
    return device_ioctl(fd, VIDIOC_ENUM_FRAMESIZES, entry);
}

static int yuyv_allowed(__u32 width, __u32 height) { return width * height <= MAX_YUYV_PIXELS; }

static int enum_format(int fd, struct v4l2_fmtdesc* desc) {
    if (mode_of_process == MJPG_CAMERA && desc->index == 0) {
        __u32 type = desc->type;
        memset(desc, 0, sizeof *desc);
        desc->type = type;
        desc->pixelformat = V4L2_PIX_FMT_MJPEG;
        desc->flags = V4L2_FMT_FLAG_COMPRESSED;
        strcpy((char*)desc->description, "Motion-JPEG");
        return 0;
    }
    if (desc->index != (mode_of_process == MJPG_CAMERA ? 1u : 0u)) return refuse();
    /* The device's own YUYV entry, wherever it is in its list. */
    for (__u32 i = 0;; ++i) {
        struct v4l2_fmtdesc probe = *desc;
        probe.index = i;
        if (device_ioctl(fd, VIDIOC_ENUM_FMT, &probe) != 0) return -1;
        if (probe.pixelformat == V4L2_PIX_FMT_YUYV) {
            probe.index = desc->index;
            *desc = probe;
            return 0;
        }
    }
}

static int enum_frame_sizes(int fd, struct v4l2_frmsizeenum* entry) {
    if (mode_of_process == MJPG_CAMERA && entry->pixel_format == V4L2_PIX_FMT_MJPEG) {
        struct v4l2_frmsizeenum device;
        if (device_frame_size(fd, V4L2_PIX_FMT_BGR24, entry->index, &device) != 0) return -1;
        device.pixel_format = V4L2_PIX_FMT_MJPEG;
        *entry = device;
        return 0;
    }
    if (entry->pixel_format != V4L2_PIX_FMT_YUYV) return refuse();
    if (mode_of_process != MJPG_CAMERA) return device_ioctl(fd, VIDIOC_ENUM_FRAMESIZES, entry);
    /* The small ones only, counted afresh. */
    __u32 seen = 0;
    struct v4l2_frmsizeenum device;
    for (__u32 i = 0; device_frame_size(fd, V4L2_PIX_FMT_YUYV, i, &device) == 0; ++i) {
        if (device.type != V4L2_FRMSIZE_TYPE_DISCRETE || !yuyv_allowed(device.discrete.width, device.discrete.height)) continue;
        if (seen++ == entry->index) {
            device.index = entry->index;
            *entry = device;
            return 0;
        }
    }
    return refuse();
}

static int enum_frame_intervals(int fd, struct v4l2_frmivalenum* entry) {
    if (mode_of_process == MJPG_CAMERA && entry->pixel_format == V4L2_PIX_FMT_MJPEG) {
        struct v4l2_frmivalenum device = *entry;
        device.pixel_format = V4L2_PIX_FMT_BGR24;
        if (device_ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &device) != 0) return -1;
        device.pixel_format = V4L2_PIX_FMT_MJPEG;
        *entry = device;
        return 0;
    }
    if (entry->pixel_format != V4L2_PIX_FMT_YUYV) return refuse();
    if (mode_of_process == MJPG_CAMERA && !yuyv_allowed(entry->width, entry->height)) return refuse();
    return device_ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, entry);
}

/* A Motion JPEG format as the camera answers it, from vivid's BGR24 one. */
static void as_mjpg(struct v4l2_pix_format* pix) {
    pix->pixelformat = V4L2_PIX_FMT_MJPEG;
    pix->bytesperline = 0;
    pix->colorspace = V4L2_COLORSPACE_JPEG;
}

static int try_or_set_format(int fd, unsigned long request, struct v4l2_format* format) {
    struct v4l2_pix_format* pix = &format->fmt.pix;
    if (mode_of_process != MJPG_CAMERA) {
        /* What a driver does with a format it does not have: its own instead. */
        pix->pixelformat = V4L2_PIX_FMT_YUYV;
        return device_ioctl(fd, request, format);
    }
    const int mjpg = pix->pixelformat == V4L2_PIX_FMT_MJPEG || pix->pixelformat == V4L2_PIX_FMT_JPEG;
    pix->pixelformat = mjpg ? V4L2_PIX_FMT_BGR24 : V4L2_PIX_FMT_YUYV;
    if (!mjpg && !yuyv_allowed(pix->width, pix->height)) {
        /* The largest YUYV size instead, as a driver answers a size it does not have. */
        pix->width = 640;
        pix->height = 480;
    }
    if (device_ioctl(fd, request, format) != 0) return -1;
    if (mjpg) as_mjpg(pix);
    if (request == VIDIOC_S_FMT) streams_mjpg = mjpg;
    return 0;
}

static unsigned long scan_start(const unsigned char* jpeg, unsigned long size) {
    for (unsigned long i = 2; i + 3 < size;) {
        const unsigned long length = (unsigned long)jpeg[i + 2] << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == 0xDA) return i + 2 + length;
        i += 2 + length;
    }
    return size;
}

/* Spoils the n-th broken frame in one of three ways; answers its new size. */
static unsigned long spoil(unsigned char* jpeg, unsigned long size, unsigned long n) {
    switch (n % 3) {
        case 0: return size / 3;
        case 1: jpeg[0] = jpeg[1] = 0; return size;
        default: {
            const unsigned long at = (scan_start(jpeg, size) + size) / 2;
            if (at + 1 < size) {
                jpeg[at] = 0xFF;
                jpeg[at + 1] = 0xD3;
            }
            return size;
        }
    }
}

static int encode_frame(const struct v4l2_pix_format* pix, unsigned char* data, struct v4l2_buffer* buffer);

/* Turns the BGR24 frame vivid put into the buffer into a Motion JPEG frame. */
static int encode_buffer(int fd, struct v4l2_buffer* buffer) {
    if (buffer->memory != V4L2_MEMORY_MMAP || (buffer->flags & V4L2_BUF_FLAG_ERROR) != 0) return 0;
    struct v4l2_format format;
    memset(&format, 0, sizeof format);
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device_ioctl(fd, VIDIOC_G_FMT, &format) != 0) return -1;
    const struct v4l2_pix_format* pix = &format.fmt.pix;
    if ((size_t)pix->bytesperline * pix->height > buffer->length) return -1;
    /* Mapped for this frame only: a mapping kept would keep the device busy
       after the program let go of it. */
    unsigned char* data = mmap(NULL, buffer->length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer->m.offset);
    if (data == MAP_FAILED) return -1;
    const int result = encode_frame(pix, data, buffer);
    munmap(data, buffer->length);
    return result;
}

static int encode_frame(const struct v4l2_pix_format* pix, unsigned char* data, struct v4l2_buffer* buffer) {
    if (encoder == NULL) encoder = tjInitCompress();
    const unsigned long needed = tjBufSize((int)pix->width, (int)pix->height, TJSAMP_422);
    if (encoded_capacity < needed) {
        tjFree(encoded);
        encoded = tjAlloc((int)needed);
        encoded_capacity = encoded != NULL ? needed : 0;
    }
    unsigned long size = encoded_capacity;
    if (encoder == NULL || encoded == NULL ||
        tjCompress2(encoder, data, (int)pix->width, (int)pix->bytesperline, (int)pix->height, TJPF_BGR, &encoded, &size, TJSAMP_422,
                    JPEG_QUALITY, TJFLAG_NOREALLOC) != 0 ||
        size > buffer->length)
        return -1;
    const char* every = getenv("WEBCAM_MJPG_BROKEN_EVERY");
    const unsigned long n = every != NULL ? strtoul(every, NULL, 10) : 0;
    ++frames_encoded;
    if (n > 0 && frames_encoded % n == 0) size = spoil(encoded, size, frames_encoded / n);
    memcpy(data, encoded, size);
    buffer->bytesused = (__u32)size;
    return 0;
}

static int camera_ioctl(int fd, unsigned long request, void* arg) {
    switch (request) {
        case VIDIOC_ENUM_FMT:
            if (((struct v4l2_fmtdesc*)arg)->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) break;
            return enum_format(fd, arg);
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT:
            if (((struct v4l2_format*)arg)->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) break;
            return try_or_set_format(fd, request, arg);
        case VIDIOC_G_FMT: {
            struct v4l2_format* format = arg;
            if (device_ioctl(fd, request, arg) != 0) return -1;
            if (mode_of_process == MJPG_CAMERA && streams_mjpg && format->type == V4L2_BUF_TYPE_VIDEO_CAPTURE) as_mjpg(&format->fmt.pix);
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: return enum_frame_sizes(fd, arg);
        case VIDIOC_ENUM_FRAMEINTERVALS: return enum_frame_intervals(fd, arg);
        case VIDIOC_DQBUF: {
            if (device_ioctl(fd, request, arg) != 0) return -1;
            if (mode_of_process == MJPG_CAMERA && streams_mjpg && encode_buffer(fd, arg) != 0)
                ((struct v4l2_buffer*)arg)->flags |= V4L2_BUF_FLAG_ERROR;
            return 0;
        }
        default: break;
    }
    return device_ioctl(fd, request, arg);
}

/* The C library's ioctl, as the program and every library in it call it. */
__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    mode_of_process = mode_now();
    if (mode_of_process == PASS || !is_video_device(fd)) return device_ioctl(fd, request, arg);
    return camera_ioctl(fd, request, arg);
}
