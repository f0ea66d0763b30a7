#!/usr/bin/env python3
"""Draws Corvalen's icons and cursors and writes them as .ico/.cur files.

Everything is drawn here from shapes (no image is copied): each picture is a
function of the pixel position, sampled 4 x 4 times per pixel for smooth edges.

    draw_images.py OUTPUT_DIR
"""
import math
import struct
import sys
import zlib
from pathlib import Path

# Every size Windows asks for: the icons of the window, the taskbar, Explorer
# and Alt+Tab at 100, 125, 150 and 200 % (and 256 for the large views); the
# tray's small icon; the button pictures and cursors, 32 px at 100 %.
PROGRAM_SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
TRAY_SIZES = (16, 20, 24, 32)
SCALED_32 = (32, 40, 48, 64)


def samples(size):
    """Samples per pixel along each axis; large pictures need fewer."""
    return 4 if size < 128 else 2


def render(size, shade):
    """shade(x, y) -> (r, g, b, a) or None, at a point in pixel units."""
    SS = samples(size)
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    c = shade(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if c:
                        a = c[3] / 255.0
                        acc[0] += c[0] * a
                        acc[1] += c[1] * a
                        acc[2] += c[2] * a
                        acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha * 255)))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def in_round_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def near_segment(x, y, ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= w * w


def scaled(f, size):
    """Shapes are designed on a 32-unit square; scale them to `size`."""
    k = 32.0 / size
    return lambda x, y: f(x * k, y * k)


# --- pictures on a 32 x 32 design square ------------------------------------

def heart(x, y):
    # Two circles and a triangle-ish lower part, red with a lighter highlight.
    u, v = (x - 16) / 11.0, (18.5 - y) / 11.0
    inside = (u * u + (v - math.sqrt(abs(u)) * 0.9) ** 2) <= 1.0
    if not inside:
        return None
    if (x - 11) ** 2 + (y - 10) ** 2 <= 5:
        return (255, 170, 180, 255)
    return (214, 32, 58, 255)


def microphone(x, y, body=(60, 72, 88, 255), accent=(40, 140, 220, 255)):
    if in_round_rect(x, y, 11, 3, 21, 20, 5):
        return accent if (x - 14) ** 2 + (y - 8) ** 2 > 3 else (170, 220, 255, 255)
    # Cradle arc around the capsule, then the stand and foot.
    d = math.hypot(x - 16, y - 13)
    if 8.2 <= d <= 10.2 and y >= 13:
        return body
    if near_segment(x, y, 16, 23, 16, 27, 1.1) or near_segment(x, y, 10, 28, 22, 28, 1.3):
        return body
    return None


def clicker(x, y):
    # An arrow pointer over a small target ring.
    if near_segment(x, y, 4, 4, 4, 24, 1.6) or near_segment(x, y, 4, 4, 18, 18, 1.6) \
            or near_segment(x, y, 4, 24, 10, 19, 1.6) or near_segment(x, y, 10, 19, 18, 18, 1.6):
        return (20, 20, 20, 255)
    if (x - 8) ** 2 + (y - 13) ** 2 <= 22 and x > 5:
        return (255, 255, 255, 255)
    d = math.hypot(x - 23, y - 23)
    if 5.0 <= d <= 7.2 or near_segment(x, y, 23, 14, 23, 32, 0.9) or near_segment(x, y, 14, 23, 32, 23, 0.9):
        return (214, 32, 58, 255)
    return None


def help_mark(x, y):
    d = math.hypot(x - 16, y - 16)
    if d > 14.5:
        return None
    if d > 13:
        return (20, 80, 160, 255)
    # An "i": a dot and a bar, white on blue.
    if (x - 16) ** 2 + (y - 9) ** 2 <= 5 or in_round_rect(x, y, 13.8, 13, 18.2, 25, 1.5):
        return (255, 255, 255, 255)
    return (40, 120, 210, 255)


def program(x, y):
    if not in_round_rect(x, y, 1, 1, 31, 31, 6):
        return None
    m = microphone(x, y, body=(255, 255, 255, 255), accent=(255, 210, 60, 255))
    return m or (30, 110, 200, 255)


def hand(x, y):
    # A pointing hand, fingertip at (12, 4): white with a black outline.
    def body(x, y, grow=0.0):
        return (in_round_rect(x, y, 10 - grow, 2.5 - grow, 14 + grow, 18, 2 + grow)
                or in_round_rect(x, y, 14 - grow, 11 - grow, 18 + grow, 19, 2 + grow)
                or in_round_rect(x, y, 18 - grow, 12 - grow, 22 + grow, 20, 2 + grow)
                or in_round_rect(x, y, 22 - grow, 13 - grow, 26 + grow, 21, 2 + grow)
                or in_round_rect(x, y, 10 - grow, 16 - grow, 26 + grow, 28 + grow, 4 + grow)
                or near_segment(x, y, 5, 15, 10, 21, 1.8 + grow))
    if body(x, y):
        return (255, 255, 255, 255)
    if body(x, y, 1.2):
        return (0, 0, 0, 255)
    return None


def crosshair(x, y):
    d = math.hypot(x - 15.5, y - 15.5)
    if 9.0 <= d <= 11.0:
        return (0, 0, 0, 255)
    if (abs(x - 15.5) <= 0.75 and 2 <= y <= 29) or (abs(y - 15.5) <= 0.75 and 2 <= x <= 29):
        return (0, 0, 0, 255)
    return None


# --- file formats -------------------------------------------------------------

def dib_32(pixels):
    size = len(pixels)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b''.join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    return header + xor + and_mask(pixels)


def dib_8(pixels):
    """8-bit palette image: opaque pixels are black or white, the rest transparent."""
    size = len(pixels)
    palette = [(0, 0, 0), (255, 255, 255)] + [(0, 0, 0)] * 254
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    pal = b''.join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    idx = bytes(0 if a >= 128 and r < 128 else 1 if a >= 128 else 0
                for row in reversed(pixels) for (r, g, b, a) in row)
    return header + pal + idx + and_mask(pixels)


def png(pixels):
    """A PNG image (8-bit RGBA): how icons larger than 32 px are stored, which
    Windows reads since Vista, at a fraction of a bitmap's size."""
    size = len(pixels)
    raw = b''.join(b'\x00' + bytes(v for p in row for v in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')


def and_mask(pixels):
    size = len(pixels)
    stride = ((size + 31) // 32) * 4
    out = b''
    for row in reversed(pixels):
        bits = bytearray(stride)
        for i, (_, _, _, a) in enumerate(row):
            if a < 128:
                bits[i // 8] |= 0x80 >> (i % 8)
        out += bytes(bits)
    return out


def write_group(path, kind, images):
    """images: list of (size, dib, hotspot or None). kind 1 = icon, 2 = cursor."""
    out = struct.pack('<HHH', 0, kind, len(images))
    offset = 6 + 16 * len(images)
    blobs = b''
    for size, dib, hotspot in images:
        planes, bits = (hotspot if kind == 2 else
                        (1, 32 if dib.startswith(b'\x89PNG') or b'\x20\x00' == dib[14:16] else 8))
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, planes, bits, len(dib), offset + len(blobs))
        blobs += dib
    Path(path).write_bytes(out + blobs)


def icon(path, picture, sizes):
    # Bitmaps up to 32 px, which every reader of icons takes; PNG above.
    def image(s):
        pixels = render(s, scaled(picture, s))
        return dib_32(pixels) if s <= 32 else png(pixels)
    write_group(path, 1, [(s, image(s), None) for s in sizes])


def cursor(path, picture, hotspot, dib, sizes=SCALED_32):
    """A cursor at each size, its hot spot scaled from the 32-pixel design."""
    def spot(v, s):
        # The pixel under the design pixel's centre.
        return int((v + 0.5) * s / 32 - 0.5 + 0.5)
    write_group(path, 2, [(s, dib(render(s, scaled(picture, s))), (spot(hotspot[0], s), spot(hotspot[1], s)))
                          for s in sizes])


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    icon(out / 'program.ico', program, PROGRAM_SIZES)
    icon(out / 'tray.ico', program, TRAY_SIZES)
    icon(out / 'heart.ico', heart, SCALED_32)
    icon(out / 'grab.ico', microphone, SCALED_32)
    icon(out / 'clicker.ico', clicker, SCALED_32)
    icon(out / 'help.ico', help_mark, SCALED_32)
    cursor(out / 'hand.cur', hand, (12, 4), dib_32)
    cursor(out / 'crosshair.cur', crosshair, (15, 15), dib_8)


if __name__ == '__main__':
    main()
