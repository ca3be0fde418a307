#!/usr/bin/env python3
"""Tells whether a screenshot shows a rendered page inside a window's frame, and keeps it as a PNG.

Usage: screen_check.py SHOT.ppm OUT.png X Y WIDTH HEIGHT
Exits 0 when the frame shows the page's content, 1 when it is blank, 2 when the input is unusable.
"""
import struct
import sys
import zlib

# The page's background (the window's own background colour and the page's body colour): a blank page
# is this colour everywhere, and the root window around the frame is plain black.
BACKGROUND = (8, 7, 12)
# How far from the background a pixel must be to count as drawn (the page's darkest surfaces lie only
# a few steps above it, so they do not count).
DRAWN_DISTANCE = 40
# Text and the avatar are bright: a pixel this bright in every channel is "light".
LIGHT_LEVEL = 170
# The home and the intro both draw the avatar and text; together they cover well above these shares
# of the frame, while a blank or half-loaded page stays at zero.
MIN_DRAWN_SHARE = 0.01
MIN_LIGHT_SHARE = 0.002


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos:pos + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError("truncated PPM")
    return width, height, pixels


def write_png(path, width, height, pixels):
    rows = b"".join(b"\0" + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 6)))
        f.write(chunk(b"IEND", b""))


def shares(width, pixels, frame):
    x0, y0, w, h = frame
    drawn = light = 0
    br, bg, bb = BACKGROUND
    for y in range(y0, y0 + h):
        row = pixels[(y * width + x0) * 3:(y * width + x0 + w) * 3]
        for i in range(0, len(row), 3):
            r, g, b = row[i], row[i + 1], row[i + 2]
            if abs(r - br) + abs(g - bg) + abs(b - bb) > DRAWN_DISTANCE:
                drawn += 1
                if r > LIGHT_LEVEL and g > LIGHT_LEVEL and b > LIGHT_LEVEL:
                    light += 1
    area = max(1, w * h)
    return drawn / area, light / area


def main(argv):
    if len(argv) != 7:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        width, height, pixels = read_ppm(argv[1])
    except (OSError, ValueError, IndexError) as error:
        print(f"unusable screenshot: {error}", file=sys.stderr)
        return 2
    write_png(argv[2], width, height, pixels)
    x, y, w, h = (int(v) for v in argv[3:7])
    # Only the part of the frame that lies on the screen is looked at.
    x0, y0 = max(0, x), max(0, y)
    x1, y1 = min(width, x + w), min(height, y + h)
    if x1 <= x0 or y1 <= y0:
        print("the window's frame is off the screen")
        return 1
    drawn, light = shares(width, pixels, (x0, y0, x1 - x0, y1 - y0))
    print(f"frame {x1 - x0}x{y1 - y0}+{x0}+{y0}: drawn {drawn:.4f}, light {light:.4f}")
    return 0 if drawn >= MIN_DRAWN_SHARE and light >= MIN_LIGHT_SHARE else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
