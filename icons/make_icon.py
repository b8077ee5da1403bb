#!/usr/bin/env python3
"""Draws the application icon and writes it as icons/app_icon.ico.

One 32 x 32 image at 32 bits per pixel: a blue planet circled by a pale band, on a transparent ground. The
build reads the pixels back out of the ICO for the default window icon, so the file is the single source of
both. Plain Python only, so that anyone can regenerate it: `python3 icons/make_icon.py`.
"""

import math
import pathlib
import struct

SIZE = 32
SAMPLES = 4  # per axis; anti-aliases the edges of the disc and the band

CENTRE = (SIZE / 2, SIZE / 2)
PLANET_RADIUS = 9.0
BAND_TILT = math.radians(-22)
BAND_RADIUS_X = 14.5
BAND_RADIUS_Y = 4.6
BAND_HALF_WIDTH = 0.11  # in the band ellipse's own normalised radius


def planet_colour(x, y):
    """Blue, lit from the upper left."""
    dx = (x - CENTRE[0]) / PLANET_RADIUS
    dy = (y - CENTRE[1]) / PLANET_RADIUS
    light = max(0.0, min(1.0, 0.55 - 0.45 * (dx * 0.7 + dy * 0.7)))
    dark, bright = (14, 44, 130), (70, 150, 245)
    return tuple(d + (b - d) * light for d, b in zip(dark, bright))


BAND_COLOUR = (222, 236, 255)


def band_coordinates(x, y):
    """The point in the band ellipse's own frame: radius 1 on the ellipse, and whether it is in front."""
    dx, dy = x - CENTRE[0], y - CENTRE[1]
    u = dx * math.cos(BAND_TILT) + dy * math.sin(BAND_TILT)
    v = -dx * math.sin(BAND_TILT) + dy * math.cos(BAND_TILT)
    radius = math.hypot(u / BAND_RADIUS_X, v / BAND_RADIUS_Y)
    return radius, v > 0  # the lower half of the band passes in front of the planet


def sample(x, y):
    """Straight RGBA of one sub-sample, channels as floats in 0..255."""
    radius, in_front = band_coordinates(x, y)
    on_band = abs(radius - 1.0) <= BAND_HALF_WIDTH
    on_planet = math.hypot(x - CENTRE[0], y - CENTRE[1]) <= PLANET_RADIUS
    if on_band and (in_front or not on_planet):
        return BAND_COLOUR + (255.0,)
    if on_planet:
        return planet_colour(x, y) + (255.0,)
    return (0.0, 0.0, 0.0, 0.0)


def render():
    """Rows top to bottom, 4 bytes per pixel in the order red, green, blue, alpha, alpha not premultiplied."""
    pixels = bytearray()
    for row in range(SIZE):
        for col in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = sample(col + (sx + 0.5) / SAMPLES, row + (sy + 0.5) / SAMPLES)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (SAMPLES * SAMPLES)
            if acc[3] == 0:
                pixels += bytes(4)
                continue
            colour = [round(c / acc[3]) for c in acc[:3]]
            pixels += bytes(colour + [round(alpha)])
    return bytes(pixels)


def ico(rgba):
    """An ICO file with one uncompressed 32-bit DIB image (bottom-up BGRA plus the 1-bit mask)."""
    xor = bytearray()
    mask = bytearray()
    mask_stride = ((SIZE + 31) // 32) * 4
    for row in reversed(range(SIZE)):
        bits = 0
        for col in range(SIZE):
            r, g, b, a = rgba[(row * SIZE + col) * 4:(row * SIZE + col) * 4 + 4]
            xor += bytes((b, g, r, a))
            if a == 0:
                bits |= 1 << (SIZE - 1 - col)
        mask += bits.to_bytes(SIZE // 8, "big").ljust(mask_stride, b"\0")
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = pathlib.Path(__file__).resolve().parent / "app_icon.ico"
    out.write_bytes(ico(render()))


if __name__ == "__main__":
    main()
