#!/usr/bin/env python3
"""Draws the application icon (a dark navy rounded square with a glowing pink-to-violet
microphone) at the sizes the program and its bundle use, and writes icons/:
32x32.png, 128x128.png, icon.ico, icon.icns and 32x32.rgba (the raw 32 x 32 RGBA pixels,
rows from the top, that the program embeds as its default window icon)."""
import math
import os
import struct
import sys
import zlib

NAVY = (13, 18, 38)
PINK = (255, 79, 163)
VIOLET = (139, 92, 246)


def sd_round_box(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - (hw - r)
    qy = abs(py - cy) - (hh - r)
    ox, oy = max(qx, 0.0), max(qy, 0.0)
    return math.hypot(ox, oy) + min(max(qx, qy), 0.0) - r


def sd_segment(px, py, ax, ay, bx, by):
    pax, pay, bax, bay = px - ax, py - ay, bx - ax, by - ay
    h = max(0.0, min(1.0, (pax * bax + pay * bay) / (bax * bax + bay * bay)))
    return math.hypot(pax - bax * h, pay - bay * h)


def mic_distance(x, y):
    """Signed distance to the microphone, in units of a 1 x 1 icon."""
    capsule = sd_segment(x, y, 0.5, 0.30, 0.5, 0.50) - 0.105
    # The holder: the lower half of a ring around the capsule.
    ring = abs(math.hypot(x - 0.5, y - 0.47) - 0.19) - 0.035
    if y < 0.47:
        ring = max(ring, 0.47 - y)
    stem = sd_segment(x, y, 0.5, 0.66, 0.5, 0.76) - 0.035
    base = sd_segment(x, y, 0.38, 0.78, 0.62, 0.78) - 0.035
    return min(capsule, ring, stem, base)


def colour_at(x, y):
    # Background square with curved corners.
    square = sd_round_box(x, y, 0.5, 0.5, 0.5, 0.5, 0.22)
    bg_a = 1.0 if square <= 0 else 0.0
    d = mic_distance(x, y)
    t = max(0.0, min(1.0, (y - 0.18) / 0.64))
    mic = tuple(PINK[i] + (VIOLET[i] - PINK[i]) * t for i in range(3))
    glow = math.exp(-max(d, 0.0) / 0.05) * 0.55
    r, g, b = NAVY
    r, g, b = (r + (mic[0] - r) * glow, g + (mic[1] - g) * glow, b + (mic[2] - b) * glow)
    if d <= 0:
        r, g, b = mic
    return (r, g, b, bg_a)


def render(size, ss):
    pixels = bytearray()
    for j in range(size):
        for i in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(ss):
                for si in range(ss):
                    x = (i + (si + 0.5) / ss) / size
                    y = (j + (sj + 0.5) / ss) / size
                    r, g, b, a = colour_at(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = ss * ss
            a = acc[3] / n
            if a > 0:
                rgb = [round(acc[k] / acc[3]) for k in range(3)]
            else:
                rgb = [0, 0, 0]
            pixels += bytes(rgb + [round(a * 255)])
    # The four corner pixels are fully transparent.
    for (i, j) in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)):
        pixels[(j * size + i) * 4 + 3] = 0
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + entries + blobs


def icns(images):
    kinds = {32: b"icp5", 128: b"ic07"}
    body = b"".join(kinds[s] + struct.pack(">I", len(d) + 8) + d for s, d in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    small = render(32, 8)
    large = render(128, 4)
    p32, p128 = png(32, small), png(128, large)
    files = {
        "32x32.rgba": small,
        "32x32.png": p32,
        "128x128.png": p128,
        "icon.ico": ico([(32, p32), (128, p128)]),
        "icon.icns": icns([(32, p32), (128, p128)]),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
