#!/usr/bin/env python3
"""Draws the application icon (a dark navy rounded square with a glowing pink-to-violet
microphone) at the sizes the program and its bundle use, and writes icons/:
32x32.png, 128x128.png, icon.ico, icon.icns and 32x32.rgba (the raw 32 x 32 RGBA pixels,
rows from the top, that the program embeds as its default window icon).

It also draws the horizontal logo of the pages, web/public/tellowisp-logo-horizontal.png
(280 x 64: the icon, then the product name in light strokes with a pink glow)."""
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


def supersample(width, height, ss, colour):
    """RGBA rows of colour(x, y) (pixel units, straight alpha), averaged over ss x ss samples."""
    pixels = bytearray()
    for j in range(height):
        for i in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(ss):
                for si in range(ss):
                    r, g, b, a = colour(i + (si + 0.5) / ss, j + (sj + 0.5) / ss)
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
    return pixels


def render(size, ss):
    pixels = supersample(size, size, ss, lambda x, y: colour_at(x / size, y / size))
    # The four corner pixels are fully transparent.
    for (i, j) in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)):
        pixels[(j * size + i) * 4 + 3] = 0
    return bytes(pixels)


def png(size, rgba, height=None):
    """A PNG of RGBA rows; `size` is the width (and the height unless given)."""
    width, height = size, height or size

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# ---- the horizontal logo ----

LIGHT = (245, 243, 255)


def catmull_rom(points, steps=6):
    """The points of a smooth curve through `points`, as a polyline."""
    out = []
    pts = [points[0]] + points + [points[-1]]
    for k in range(1, len(pts) - 2):
        p0, p1, p2, p3 = pts[k - 1], pts[k], pts[k + 1], pts[k + 2]
        for j in range(steps):
            t = j / steps
            out.append(tuple(0.5 * (2 * p1[i] + (-p0[i] + p2[i]) * t + (2 * p0[i] - 5 * p1[i] + 4 * p2[i] - p3[i]) * t * t
                                    + (-p0[i] + 3 * p1[i] - 3 * p2[i] + p3[i]) * t ** 3) for i in range(2)))
    out.append(points[-1])
    return out


def arc(cx, cy, r, start, end, steps=24):
    """A polyline along a circle, angles in degrees (y grows downwards)."""
    return [(cx + r * math.cos(math.radians(start + (end - start) * j / steps)),
             cy + r * math.sin(math.radians(start + (end - start) * j / steps))) for j in range(steps + 1)]


# The name's letters as strokes: (advance, polylines). Units of the cap height; the baseline is
# at 1, the x-height at 0.45, descenders reach 1.35.
LETTERS = {
    "T": (0.62, [[(0, 0.02), (0.62, 0.02)], [(0.31, 0.02), (0.31, 1)]]),
    "e": (0.56, [[(0.02, 0.73), (0.54, 0.73)] + arc(0.28, 0.725, 0.26, 0, -320)]),
    "l": (0.1, [[(0.05, 0), (0.05, 1)]]),
    "o": (0.56, [arc(0.28, 0.725, 0.265, 0, 360, 36)]),
    "w": (0.74, [[(0, 0.45), (0.17, 1), (0.37, 0.55), (0.57, 1), (0.74, 0.45)]]),
    "i": (0.1, [[(0.05, 0.45), (0.05, 1)], [(0.05, 0.22), (0.05, 0.22)]]),
    "s": (0.46, [catmull_rom([(0.44, 0.53), (0.24, 0.455), (0.04, 0.55), (0.1, 0.68), (0.3, 0.74),
                              (0.44, 0.84), (0.38, 0.97), (0.2, 0.995), (0.0, 0.93)])]),
    "p": (0.58, [[(0.05, 0.45), (0.05, 1.35)], arc(0.3, 0.725, 0.26, 0, 360, 36)]),
}


def name_segments(word, x0, baseline, cap, gap):
    """The segments of `word` in pixels, and its bounding box."""
    segments = []
    x = x0
    for ch in word:
        advance, lines = LETTERS[ch]
        for line in lines:
            pts = [(x + px * cap, baseline - cap + py * cap) for px, py in line]
            segments += [(a, b) for a, b in zip(pts, pts[1:])] or [(pts[0], pts[0])]
        x += (advance + gap) * cap
    return segments


def segment_distance(px, py, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    d2 = dx * dx + dy * dy
    h = 0.0 if d2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / d2))
    return math.hypot(px - ax - dx * h, py - ay - dy * h)


def render_logo(width=280, height=64, ss=3):
    icon = 56
    top = (height - icon) / 2
    cap = 30.0
    segments = name_segments("Tellowisp", 72.0, 45.0, cap, 0.17)
    stroke = 0.075 * cap
    glow_reach = 7.0

    def colour(x, y):
        if x < top + icon + 1:
            r, g, b, a = colour_at((x - top) / icon, (y - top) / icon)
            inside = 0 <= x - top <= icon and 0 <= y - top <= icon
            return r, g, b, a if inside else 0.0
        if x >= 72 + 5.5 * cap:
            return 0, 0, 0, 0.0
        d = min(segment_distance(x, y, sa, sb) for sa, sb in segments
                if min(sa[0], sb[0]) - 12 <= x <= max(sa[0], sb[0]) + 12) - stroke
        if d <= 0:
            return LIGHT + (1.0,)
        return PINK + (0.6 * math.exp(-d / (glow_reach / 3)),)

    pixels = supersample(width, height, ss, colour)
    return bytes(pixels)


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
    public = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "web", "public")
    with open(os.path.join(public, "tellowisp-logo-horizontal.png"), "wb") as f:
        f.write(png(280, render_logo(), 64))


if __name__ == "__main__":
    main()
