/* A camera for the tests: a PipeWire node of class Video/Source and role
 * Camera that drives itself at its frame rate and sends a moving picture (grey
 * ramp, a white square that moves right a step a frame, colour bars below), each
 * buffer stamped with its frame number and the time made from it: the moment
 * its timer started plus that many frame periods, on the monotonic clock. A
 * loaded machine runs the timer late, and then twice at once; a stamp made
 * from the frame number stays a period from the one before all the same, and
 * never lies after the moment the frame was sent.
 *   virtual_camera NAME [--formats yuy2,mjpg,...] [--sizes 640x480,...] [--fps N] [--pad BYTES]
 *                  [--broken-every N] [--brightness]
 * The first format and size listed are the ones a client that has no choice gets.
 * Formats: yuy2 nv12 i420 bgr rgb bgrx rgbx mjpg. --pad makes every row that many bytes longer.
 * --broken-every N cuts every N-th Motion JPEG frame short.
 * --brightness makes it offer a brightness control (0 to 255, 128 at start) that lightens or
 * darkens the picture by the difference from 128.
 * SIGUSR1 silences it (it stays linked but sends nothing), SIGUSR2 lets it send again. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <libyuv.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/props.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <turbojpeg.h>

#define MAX_CHOICES 16

struct format_choice {
    const char* name;
    int mjpg;
    enum spa_video_format raw;
};

static const struct format_choice known[] = {
    {"yuy2", 0, SPA_VIDEO_FORMAT_YUY2}, {"nv12", 0, SPA_VIDEO_FORMAT_NV12},    {"i420", 0, SPA_VIDEO_FORMAT_I420},
    {"bgr", 0, SPA_VIDEO_FORMAT_BGR},   {"rgb", 0, SPA_VIDEO_FORMAT_RGB},      {"bgrx", 0, SPA_VIDEO_FORMAT_BGRx},
    {"rgbx", 0, SPA_VIDEO_FORMAT_RGBx}, {"mjpg", 1, SPA_VIDEO_FORMAT_UNKNOWN},
};

struct camera {
    struct pw_main_loop* loop;
    struct pw_stream* stream;
    struct spa_hook listener;
    struct spa_source* timer;
    const struct format_choice* formats[MAX_CHOICES];
    int n_formats;
    struct spa_rectangle sizes[MAX_CHOICES];
    int n_sizes;
    int fps;
    int pad;
    int silent;
    int broken_every;
    int has_brightness;
    int brightness;
    /* what was agreed */
    int mjpg;
    enum spa_video_format raw;
    int width, height, stride;
    uint32_t frame_size;
    uint64_t sequence;
    int64_t started_ns; /* when the timer started */
    int64_t period_ns;
    uint8_t* argb;
    tjhandle jpeg;
};

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* Bytes a row of the first plane takes, without padding. */
static int row_bytes(enum spa_video_format raw, int width) {
    switch (raw) {
        case SPA_VIDEO_FORMAT_YUY2: return (width + 1) / 2 * 4;
        case SPA_VIDEO_FORMAT_BGR:
        case SPA_VIDEO_FORMAT_RGB: return width * 3;
        case SPA_VIDEO_FORMAT_BGRx:
        case SPA_VIDEO_FORMAT_RGBx: return width * 4;
        default: return width; /* the luma plane of NV12 and I420 */
    }
}

static void draw(struct camera* c) {
    const int w = c->width, h = c->height, side = h / 4 > 0 ? h / 4 : 1;
    const int x0 = (int)((c->sequence * 8) % (uint64_t)(w > side ? w - side : 1));
    static const uint8_t bars[6][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = c->argb + ((size_t)y * w + x) * 4; /* B, G, R, A */
            uint8_t v = (uint8_t)(x * 255 / (w > 1 ? w - 1 : 1));
            p[0] = p[1] = p[2] = v;
            if (y >= h * 3 / 4) memcpy(p, bars[x * 6 / w], 3);
            if (y >= h / 4 && y < h / 4 + side && x >= x0 && x < x0 + side) p[0] = p[1] = p[2] = 255;
            for (int k = 0; k < 3 && c->has_brightness; ++k) {
                const int lit = p[k] + c->brightness - 128;
                p[k] = (uint8_t)(lit < 0 ? 0 : lit > 255 ? 255 : lit);
            }
            p[3] = 255;
        }
}

/* The picture in the agreed format into dst; its length. */
static uint32_t fill(struct camera* c, uint8_t* dst, uint32_t max) {
    const int w = c->width, h = c->height, s = c->stride, as = w * 4;
    draw(c);
    if (c->mjpg) {
        unsigned char* out = dst;
        unsigned long size = max;
        if (tjCompress2(c->jpeg, c->argb, w, as, h, TJPF_BGRX, &out, &size, TJSAMP_422, 85, TJFLAG_NOREALLOC) != 0) return 0;
        /* Cut short, as a busy bus leaves a frame. */
        if (c->broken_every > 0 && c->sequence % (uint64_t)c->broken_every == 0) size /= 2;
        return (uint32_t)size;
    }
    uint8_t* uv = dst + (size_t)s * h;
    switch (c->raw) {
        case SPA_VIDEO_FORMAT_YUY2: ARGBToYUY2(c->argb, as, dst, s, w, h); break;
        case SPA_VIDEO_FORMAT_NV12: ARGBToNV12(c->argb, as, dst, s, uv, s, w, h); break;
        case SPA_VIDEO_FORMAT_I420: ARGBToI420(c->argb, as, dst, s, uv, s / 2, uv + (size_t)(s / 2) * ((h + 1) / 2), s / 2, w, h); break;
        case SPA_VIDEO_FORMAT_BGR: ARGBToRGB24(c->argb, as, dst, s, w, h); break;
        case SPA_VIDEO_FORMAT_RGB: ARGBToRAW(c->argb, as, dst, s, w, h); break;
        case SPA_VIDEO_FORMAT_BGRx: ARGBCopy(c->argb, as, dst, s, w, h); break;
        case SPA_VIDEO_FORMAT_RGBx: ARGBToABGR(c->argb, as, dst, s, w, h); break;
        default: return 0;
    }
    return c->frame_size;
}

static void on_process(void* data) {
    struct camera* c = data;
    struct pw_buffer* b = pw_stream_dequeue_buffer(c->stream);
    if (!b) return;
    struct spa_buffer* buf = b->buffer;
    struct spa_data* d = &buf->datas[0];
    if (d->data) {
        struct spa_meta_header* header = spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(*header));
        ++c->sequence;
        d->chunk->offset = 0;
        d->chunk->size = fill(c, d->data, d->maxsize);
        d->chunk->stride = c->mjpg ? 0 : c->stride;
        if (header) {
            header->pts = c->started_ns + (int64_t)c->sequence * c->period_ns;
            header->flags = 0;
            header->seq = c->sequence;
            header->dts_offset = 0;
        }
    }
    pw_stream_queue_buffer(c->stream, b);
}

static void on_timeout(void* data, uint64_t expirations) {
    struct camera* c = data;
    (void)expirations;
    if (c->silent) return;
    if (pw_stream_get_state(c->stream, NULL) == PW_STREAM_STATE_STREAMING) pw_stream_trigger_process(c->stream);
}

/* The control as the node describes it, and its value now. */
static void publish_controls(struct camera* c) {
    uint8_t buffer[512];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const struct spa_pod* params[2];
    params[0] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_PropInfo, SPA_PARAM_PropInfo, SPA_PROP_INFO_id,
                                           SPA_POD_Id(SPA_PROP_brightness), SPA_PROP_INFO_name, SPA_POD_String("Brightness"),
                                           SPA_PROP_INFO_type, SPA_POD_CHOICE_RANGE_Int(128, 0, 255));
    params[1] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props, SPA_PROP_brightness, SPA_POD_Int(c->brightness));
    pw_stream_update_params(c->stream, params, 2);
}

static void on_param_changed(void* data, uint32_t id, const struct spa_pod* param) {
    struct camera* c = data;
    if (id == SPA_PARAM_Props && param && c->has_brightness) {
        const struct spa_pod_prop* prop = spa_pod_find_prop(param, NULL, SPA_PROP_brightness);
        int32_t value;
        if (prop && spa_pod_get_int(&prop->value, &value) == 0) {
            c->brightness = value < 0 ? 0 : value > 255 ? 255 : value;
            fprintf(stderr, "virtual_camera: brightness %d\n", c->brightness);
        }
        return;
    }
    if (id != SPA_PARAM_Format || !param) return;
    struct spa_video_info info;
    if (spa_format_parse(param, &info.media_type, &info.media_subtype) < 0) return;
    c->mjpg = info.media_subtype == SPA_MEDIA_SUBTYPE_mjpg;
    if (c->mjpg) {
        spa_format_video_mjpg_parse(param, &info.info.mjpg);
        c->width = info.info.mjpg.size.width;
        c->height = info.info.mjpg.size.height;
        c->stride = 0;
        c->frame_size = (uint32_t)tjBufSize(c->width, c->height, TJSAMP_422);
    } else {
        spa_format_video_raw_parse(param, &info.info.raw);
        c->raw = info.info.raw.format;
        c->width = info.info.raw.size.width;
        c->height = info.info.raw.size.height;
        c->stride = row_bytes(c->raw, c->width) + c->pad;
        const int planar = c->raw == SPA_VIDEO_FORMAT_NV12 || c->raw == SPA_VIDEO_FORMAT_I420;
        c->frame_size = (uint32_t)(c->stride * c->height + (planar ? c->stride * ((c->height + 1) / 2) : 0));
    }
    free(c->argb);
    c->argb = malloc((size_t)c->width * c->height * 4);

    uint8_t buffer[1024];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const struct spa_pod* params[2];
    params[0] = spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
        /* libyuv writes whole chroma pairs: at an odd width without padding the last one reaches past the rows. */
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(c->frame_size + 2), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(c->stride), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
    params[1] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                                           SPA_PARAM_META_size, SPA_POD_Int(sizeof(struct spa_meta_header)));
    pw_stream_update_params(c->stream, params, 2);
    fprintf(stderr, "virtual_camera: streaming %s %dx%d\n", c->mjpg ? "mjpg" : "raw", c->width, c->height);
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .param_changed = on_param_changed,
    .process = on_process,
};

static void on_signal(void* data, int signal_number) {
    (void)signal_number;
    pw_main_loop_quit(((struct camera*)data)->loop);
}

static void on_silence(void* data, int signal_number) { ((struct camera*)data)->silent = signal_number == SIGUSR1; }

static int parse_list(const char* text, struct camera* c, int sizes) {
    char *copy = strdup(text), *save = NULL;
    for (char* item = strtok_r(copy, ",", &save); item; item = strtok_r(NULL, ",", &save)) {
        if (sizes) {
            unsigned w, h;
            if (sscanf(item, "%ux%u", &w, &h) != 2 || c->n_sizes == MAX_CHOICES) return free(copy), -1;
            c->sizes[c->n_sizes++] = SPA_RECTANGLE(w, h);
            continue;
        }
        size_t i = 0;
        while (i < sizeof(known) / sizeof(known[0]) && strcmp(known[i].name, item) != 0) ++i;
        if (i == sizeof(known) / sizeof(known[0]) || c->n_formats == MAX_CHOICES) return free(copy), -1;
        c->formats[c->n_formats++] = &known[i];
    }
    free(copy);
    return 0;
}

int main(int argc, char* argv[]) {
    struct camera c = {.fps = 30};
    if (argc < 2) {
        fprintf(stderr,
                "usage: virtual_camera NAME [--formats LIST] [--sizes LIST] [--fps N] [--pad BYTES] [--broken-every N] [--brightness]\n");
        return 2;
    }
    for (int i = 2; i < argc; i += 2) {
        int bad = 0;
        if (strcmp(argv[i], "--brightness") == 0) {
            c.has_brightness = 1;
            c.brightness = 128;
            --i; /* takes no value */
            continue;
        }
        if (i + 1 == argc) bad = 1;
        else if (strcmp(argv[i], "--formats") == 0) bad = parse_list(argv[i + 1], &c, 0);
        else if (strcmp(argv[i], "--sizes") == 0) bad = parse_list(argv[i + 1], &c, 1);
        else if (strcmp(argv[i], "--fps") == 0) c.fps = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--pad") == 0) c.pad = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--broken-every") == 0) c.broken_every = atoi(argv[i + 1]);
        else bad = 1;
        if (bad || c.fps <= 0) {
            fprintf(stderr, "virtual_camera: bad argument %s\n", argv[i]);
            return 2;
        }
    }
    if (c.n_formats == 0) parse_list("yuy2,mjpg", &c, 0);
    if (c.n_sizes == 0) parse_list("640x480", &c, 1);

    pw_init(&argc, &argv);
    c.jpeg = tjInitCompress();
    c.loop = pw_main_loop_new(NULL);
    struct pw_loop* loop = pw_main_loop_get_loop(c.loop);
    pw_loop_add_signal(loop, SIGINT, on_signal, &c);
    pw_loop_add_signal(loop, SIGTERM, on_signal, &c);
    pw_loop_add_signal(loop, SIGUSR1, on_silence, &c);
    pw_loop_add_signal(loop, SIGUSR2, on_silence, &c);
    c.stream = pw_stream_new_simple(
        loop, argv[1],
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_TYPE, "Video",
                          PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, argv[1], PW_KEY_NODE_DESCRIPTION, argv[1], NULL),
        &stream_events, &c);

    uint8_t buffer[8192];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const struct spa_pod* params[MAX_CHOICES * MAX_CHOICES];
    int n = 0;
    const struct spa_fraction rate = SPA_FRACTION(c.fps, 1);
    for (int f = 0; f < c.n_formats; ++f)
        for (int s = 0; s < c.n_sizes; ++s) {
            struct spa_pod_frame frame;
            spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
            spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                                SPA_POD_Id(c.formats[f]->mjpg ? SPA_MEDIA_SUBTYPE_mjpg : SPA_MEDIA_SUBTYPE_raw), 0);
            if (!c.formats[f]->mjpg) spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_format, SPA_POD_Id(c.formats[f]->raw), 0);
            spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&c.sizes[s]), SPA_FORMAT_VIDEO_framerate,
                                SPA_POD_Fraction(&rate), 0);
            params[n++] = spa_pod_builder_pop(&b, &frame);
        }
    if (pw_stream_connect(c.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS, params, n) < 0) {
        fprintf(stderr, "virtual_camera: cannot connect: %s\n", strerror(errno));
        return 1;
    }
    if (c.has_brightness) publish_controls(&c);
    c.timer = pw_loop_add_timer(loop, on_timeout, &c);
    c.period_ns = 1000000000L / c.fps;
    struct timespec period = {0, c.period_ns};
    c.started_ns = now_ns();
    pw_loop_update_timer(loop, c.timer, &period, &period, false);
    fprintf(stderr, "virtual_camera: %s ready\n", argv[1]);
    pw_main_loop_run(c.loop);

    pw_stream_destroy(c.stream);
    pw_main_loop_destroy(c.loop);
    tjDestroy(c.jpeg);
    free(c.argb);
    pw_deinit();
    return 0;
}
