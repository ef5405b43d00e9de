/* A libv4l2 plugin for the vivid tests: while LIBV4L2_ONLY_YUYV is set, every
   capture device seems to offer YUYV and nothing else, like a plain webcam. An
   application that asks for BGR24 then gets it only through libv4l2's own
   conversion, which is the path most real cameras take. Without the variable the
   plugin declines every device and libv4l2 goes on as if it were not there.

   Built by tests/vivid/run_vivid_tests.sh and put into libv4l2's plugin
   directory inside the test machine only. */

#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/videodev2.h>
#include <libv4l-plugin.h>

/* The plugin keeps no state; init answers this to say "mine". */
static int active;

static int device_ioctl(int fd, unsigned long request, void *arg) {
    /* Straight to the kernel: libv4l2's own ioctl would come back here. */
    return (int)syscall(SYS_ioctl, fd, request, arg);
}

static void *plugin_init(int fd) {
    (void)fd;
    const char *only = getenv("LIBV4L2_ONLY_YUYV");
    return only != NULL && *only != '\0' && *only != '0' ? &active : NULL;
}

static void plugin_close(void *priv) { (void)priv; }

static int refuse(void) {
    errno = EINVAL;
    return -1;
}

static int plugin_ioctl(void *priv, int fd, unsigned long request, void *arg) {
    (void)priv;
    switch (request) {
    case VIDIOC_ENUM_FMT: {
        struct v4l2_fmtdesc *desc = arg;
        if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) break;
        if (desc->index != 0) return refuse();
        /* The device's own YUYV entry, wherever it is in its list. */
        for (__u32 i = 0;; ++i) {
            struct v4l2_fmtdesc probe = *desc;
            probe.index = i;
            if (device_ioctl(fd, request, &probe) != 0) return -1;
            if (probe.pixelformat == V4L2_PIX_FMT_YUYV) {
                probe.index = 0;
                *desc = probe;
                return 0;
            }
        }
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        struct v4l2_format *format = arg;
        /* What a driver does with a format it does not have: its own instead. */
        if (format->type == V4L2_BUF_TYPE_VIDEO_CAPTURE) format->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        break;
    }
    case VIDIOC_ENUM_FRAMESIZES:
        if (((struct v4l2_frmsizeenum *)arg)->pixel_format != V4L2_PIX_FMT_YUYV) return refuse();
        break;
    case VIDIOC_ENUM_FRAMEINTERVALS:
        if (((struct v4l2_frmivalenum *)arg)->pixel_format != V4L2_PIX_FMT_YUYV) return refuse();
        break;
    default:
        break;
    }
    return device_ioctl(fd, request, arg);
}

static ssize_t plugin_read(void *priv, int fd, void *buffer, size_t size) {
    (void)priv;
    return read(fd, buffer, size);
}

static ssize_t plugin_write(void *priv, int fd, const void *buffer, size_t size) {
    (void)priv;
    return write(fd, buffer, size);
}

__attribute__((visibility("default"))) const struct libv4l_dev_ops libv4l2_plugin = {
    .init = plugin_init,
    .close = plugin_close,
    .ioctl = plugin_ioctl,
    .read = plugin_read,
    .write = plugin_write,
};
