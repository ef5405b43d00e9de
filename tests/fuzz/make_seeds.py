#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, one small file per case."""
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# A 4 x 2 picture, top-down, as (blue, green, red): every pixel distinct.
PIXELS = [(255, 255, 255), (0, 255, 255), (255, 255, 0), (0, 255, 0),
          (255, 0, 255), (0, 0, 255), (255, 0, 0), (0, 0, 0)]
W, H = 4, 2


def put(target, name, data):
    directory = os.path.join(HERE, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def rows(bits, pixel_bytes, top_down=False):
    out = b""
    order = range(H) if top_down else range(H - 1, -1, -1)
    for y in order:
        row = pixel_bytes(y)
        row += b"\0" * ((-len(row)) % 4)
        out += row
    return out


def indexed_row(bits):
    def make(y):
        indices = [y * W + x for x in range(W)]
        if bits == 1:
            indices = [i % 2 for i in indices]
        value, count, out = 0, 0, b""
        for i in indices:
            value = (value << bits) | i
            count += bits
            if count == 8:
                out += bytes([value]); value, count = 0, 0
        if count:
            out += bytes([value << (8 - count)])
        return out
    return make


def bmp(info, palette, pixels, header_size=None):
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def info_header(bits, compression=0, height=H, size=40, colours=0, masks=b"", width=W):
    base = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, 0, 2835, 2835, colours, 0)
    extra = masks + b"\0" * (size - 40 - len(masks)) if size > 40 else b""
    return base + extra


def palette(count, entry=4):
    colours = PIXELS[:count] + [(0, 0, 0)] * max(0, count - len(PIXELS))
    return b"".join(bytes(c) + (b"\0" if entry == 4 else b"") for c in colours)


def bmp_seeds():
    t = "bmp_decode"
    bgr = lambda y: b"".join(bytes(PIXELS[y * W + x]) for x in range(W))
    put(t, "info24.bmp", bmp(info_header(24), b"", rows(24, bgr)))
    put(t, "info24_topdown.bmp", bmp(info_header(24, height=-H), b"", rows(24, bgr, top_down=True)))
    for bits in (1, 4, 8):
        put(t, "info%d.bmp" % bits, bmp(info_header(bits), palette(1 << bits), rows(bits, indexed_row(bits))))
    core = struct.pack("<IHHHH", 12, W, H, 1, 8)
    put(t, "core8.bmp", bmp(core, palette(256, entry=3), rows(8, indexed_row(8))))
    core24 = struct.pack("<IHHHH", 12, W, H, 1, 24)
    put(t, "core24.bmp", bmp(core24, b"", rows(24, bgr)))
    rgb555 = lambda y: b"".join(struct.pack("<H", ((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3))
                                for p in PIXELS[y * W:(y + 1) * W])
    put(t, "info16.bmp", bmp(info_header(16), b"", rows(16, rgb555)))
    rgb565 = lambda y: b"".join(struct.pack("<H", ((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3))
                                for p in PIXELS[y * W:(y + 1) * W])
    put(t, "bitfields16.bmp", bmp(info_header(16, 3), struct.pack("<III", 0xF800, 0x07E0, 0x001F), rows(16, rgb565)))
    xrgb = lambda y: b"".join(bytes(p) + b"\0" for p in PIXELS[y * W:(y + 1) * W])
    put(t, "info32.bmp", bmp(info_header(32), b"", rows(32, xrgb)))
    put(t, "v4_bitfields32.bmp", bmp(info_header(32, 3, size=108, masks=struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0)), b"", rows(32, xrgb)))
    put(t, "v5_24.bmp", bmp(info_header(24, size=124), b"", rows(24, bgr)))
    # Run-length: each bottom-up row as runs, one pixel each, with an absolute run and a move.
    # The bottom row in runs, then the top row as an absolute run, a run and a move of nothing.
    rle8 = b"".join(bytes([1, W + x]) for x in range(W)) + b"\0\0"
    rle8 += b"\0\x03\x00\x01\x02\x00" + bytes([1, 3]) + b"\0\x02\x00\x00" + b"\0\1"
    put(t, "rle8.bmp", bmp(info_header(8, 1, colours=8), palette(8), rle8))
    rle4 = b""
    for y in range(H - 1, -1, -1):
        rle4 += b"".join(bytes([1, (y * W + x) << 4]) for x in range(W)) + b"\0\0"
    rle4 += b"\0\1"
    put(t, "rle4.bmp", bmp(info_header(4, 2, colours=8), palette(8), rle4))
    # A hundred bytes that claim 100000 x 100000.
    huge = bmp(info_header(24, width=100000, height=100000), b"", b"")
    put(t, "huge_claim.bmp", huge + b"\0" * (100 - len(huge)))
    # At the frame limits: the widest row that may be, in one bit a pixel, and
    # run-length codes that end at once under a picture just within the free pixels.
    put(t, "widest.bmp", bmp(info_header(1, width=16384, height=1), palette(2), b"\0" * 2048))
    put(t, "rle8_sparse_limit.bmp", bmp(info_header(8, 1, width=1024, height=1024, colours=2), palette(2), b"\0\1"))


def png(width, height, raw_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in raw_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def image_seeds():
    t = "image_driver"
    bgr = lambda y: b"".join(bytes(PIXELS[y * W + x]) for x in range(W))
    put(t, "still.bmp", bmp(info_header(24), b"", rows(24, bgr)))
    rgb_rows = [b"".join(bytes(reversed(PIXELS[y * W + x])) for x in range(W)) for y in range(H)]
    put(t, "still.png", png(W, H, rgb_rows))
    ppm = b"P6\n%d %d\n255\n" % (W, H) + b"".join(rgb_rows)
    put(t, "still.ppm", ppm)
    if shutil.which("cjpeg"):
        with tempfile.NamedTemporaryFile(suffix=".ppm") as source:
            source.write(ppm)
            source.flush()
            put(t, "still.jpg", subprocess.run(["cjpeg", "-quality", "75", source.name], check=True, capture_output=True).stdout)


def layout_seeds():
    t = "layout"
    put(t, "minimal.dfm", b"object Form1: TForm1\nend\n")
    put(t, "values.dfm", b"object Form1: TForm1\n  Left = 208\n  Tag = -$1F\n  Caption = 'Orvane V1.0'\n"
                         b"  Font.Style = [fsBold, fsItalic]\n  Color = clBtnFace\n  Visible = False\n  Hint = ''\nend\n")
    put(t, "strings.dfm", b"object Label1: TLabel\n  Caption = #20108#20540'x''y'\n    + 'more' +\n    #33\nend\n")
    put(t, "nested.dfm", b"object Form1: TForm1\n  object GroupBox1: TGroupBox\n    object Camera1: TEzCapCamera\n"
                         b"      SelectCameraMode = PreviewMode\n    end\n  end\n  OnCreate = FormCreate\nend\n")
    put(t, "broken.dfm", b"object Form1: TForm1\n  Left = \nend\n")


def simple_seeds():
    for name, text in [("decimal", b"80"), ("spaces_sign", b"  -12"), ("dollar", b"$1F"), ("hex", b"0x7FFFFFFF"),
                       ("lowest", b"-2147483648"), ("too_big", b"2147483648"), ("junk", b"12a")]:
        put("strtoint", name, text)
    for name, text in [("pattern", b"pattern"), ("slots", b"none,none,pattern"),
                       ("paths", b"image:/tmp/a.png,v4l2:/dev/video0,,none"), ("too_many", b",,,,,,,,,,,,"),
                       ("unknown", b"camera,image:,v4l2:")]:
        put("driver_table", name, text)
    for name, text in [("ascii", b"2.bmp"), ("big5", b"\xC4\xE1\xBC\x76\xBE\xF7\xB3\x73\xB1\xB5\xA5\xA2\xB1\xD1.."),
                       ("stray", b"a\xC4b\xFF\x80"), ("utf8", "二值化影像".encode("utf-8")), ("lone_lead", b"\xBD")]:
        put("codepage", name, text)


def v4l2_seeds():
    t = "v4l2_frame"
    def case(width, height, bpl, used, data):
        return struct.pack("<iiII", width, height, bpl, used) + data
    frame = bytes(range(24))
    put(t, "packed", case(4, 2, 12, 24, frame))
    put(t, "padded", case(2, 2, 8, 16, bytes(range(16))))
    put(t, "short", case(4, 2, 12, 20, frame[:20]))
    put(t, "two_frames", case(2, 1, 6, 6, bytes(6)) + case(1, 2, 4, 8, bytes(8)))
    put(t, "line_too_short", case(4, 2, 8, 24, frame))


def mjpeg_seeds():
    t = "mjpeg_decode"
    if not shutil.which("cjpeg"):
        return
    # 40 x 24, every pixel different, at the camera's samplings.
    w, h = 40, 24
    ppm = b"P6\n%d %d\n255\n" % (w, h) + bytes((x * 6 + y * 3 + c * 80) % 256 for y in range(h) for x in range(w) for c in range(3))
    with tempfile.NamedTemporaryFile(suffix=".ppm") as source:
        source.write(ppm)
        source.flush()
        for name, sample in (("422", "2x1"), ("420", "2x2"), ("444", "1x1")):
            jpeg = subprocess.run(["cjpeg", "-quality", "85", "-sample", sample, source.name], check=True, capture_output=True).stdout
            put(t, name, bytes([17, 9]) + jpeg)
            put(t, name + "_cut", bytes([17, 9]) + jpeg[: len(jpeg) * 2 // 3])
            put(t, name + "_padded", bytes([40, 24]) + jpeg + bytes(64))
            # Junk after the end, as many USB cameras leave in their buffers, seen through a region.
            put(t, name + "_junk", bytes([17, 9]) + jpeg + bytes((i * 7 + 1) % 256 for i in range(64)))


def without_tables(jpeg):
    # As many USB cameras send their frames: no DHT segment before the scan.
    out, at = bytearray(jpeg), 2
    while at + 4 <= len(out) and out[at + 1] != 0xDA:
        length = out[at + 2] << 8 | out[at + 3]
        if out[at + 1] == 0xC4:
            del out[at : at + 2 + length]
        else:
            at += 2 + length
    return bytes(out)


def camera_jpeg_seeds():
    t = "camera_jpeg"
    for name in ("422", "420", "444"):
        path = os.path.join(HERE, "mjpeg_decode", name)
        if not os.path.exists(path):
            return
        with open(path, "rb") as f:
            jpeg = f.read()[2:]
        put(t, name, bytes([40, 24]) + jpeg)
        put(t, name + "_cut", bytes([40, 24]) + jpeg[: len(jpeg) * 2 // 3])
        put(t, name + "_padded", bytes([40, 24]) + jpeg + bytes(64))
        put(t, name + "_bare", bytes([40, 24]) + without_tables(jpeg))


if __name__ == "__main__":
    bmp_seeds()
    image_seeds()
    layout_seeds()
    simple_seeds()
    v4l2_seeds()
    mjpeg_seeds()
    camera_jpeg_seeds()
