#!/usr/bin/env python3
"""Writes the shipped animation clips, silent AVIs of eight run-length coded
8-bit frames, eight a second:
- data/vi_hold.avi, 176 x 144, that the remote camera window plays while the
  line is held: a pause sign inside a ring of dots whose lit dot goes round;
- data/vi_copy.avi, 176 x 48, that the card exchange dialog plays while the
  business card travels: a card going from one station to the other."""

import math
import struct
import sys

FRAMES, FPS = 8, 8
# Palette entries as the file keeps them: blue, green, red, 0.
PALETTE = [(0x50, 0x30, 0x20), (0xFF, 0xFF, 0xFF), (0xA0, 0x90, 0x80), (0x40, 0xC0, 0xFF)]
HOLD_SIZE = (176, 144)
COPY_SIZE = (176, 48)


def hold_picture(lit):
    width, height = HOLD_SIZE
    rows = [[0] * width for _ in range(height)]
    for y in range(52, 92):
        for x in list(range(76, 84)) + list(range(92, 100)):
            rows[y][x] = 1
    cx, cy, r = 88, 72, 40
    for k in range(FRAMES):
        a = 2 * math.pi * k / FRAMES - math.pi / 2
        dx, dy = round(cx + r * math.cos(a)), round(cy + r * math.sin(a))
        for y in range(dy - 4, dy + 5):
            for x in range(dx - 4, dx + 5):
                if (x - dx) ** 2 + (y - dy) ** 2 <= 16:
                    rows[y][x] = 3 if k == lit else 2
    return rows


def copy_picture(step):
    """Two stations, the card between them at its step of the way."""
    width, height = COPY_SIZE
    rows = [[0] * width for _ in range(height)]
    for left in (8, width - 40):
        for y in range(8, 40):
            for x in range(left, left + 32):
                edge = y in (8, 39) or x in (left, left + 31)
                rows[y][x] = 2 if edge else 0
    start, end = 44, width - 44 - 20
    left = start + (end - start) * step // (FRAMES - 1)
    for y in range(17, 31):
        for x in range(left, left + 20):
            rows[y][x] = 3 if y in (17, 30) or x in (left, left + 19) else 1
    return rows


def rle8(rows):
    width = len(rows[0])
    out = bytearray()
    for row in reversed(rows):  # bottom-up
        x = 0
        while x < width:
            n = 1
            while x + n < width and row[x + n] == row[x] and n < 255:
                n += 1
            out += bytes([n, row[x]])
            x += n
        out += b"\x00\x00"
    out[-2:] = b"\x00\x01"
    return bytes(out)


def chunk(tag, data):
    return tag + struct.pack("<I", len(data)) + data + (b"\x00" if len(data) % 2 else b"")


def riff_list(kind, body):
    return chunk(b"LIST", kind + body)


def write_clip(path, pictures):
    height, width = len(pictures[0]), len(pictures[0][0])
    frames = [rle8(rows) for rows in pictures]
    largest = max(len(f) for f in frames)
    avih = struct.pack("<14I", 1000000 // FPS, largest * FPS, 0, 0x10, FRAMES, 0, 1, largest, width, height, 0, 0, 0, 0)
    strh = b"vids" + b"mrle" + struct.pack("<IHHIIIIIIiI4h", 0, 0, 0, 0, 1, FPS, 0, FRAMES, largest, -1, 0,
                                           0, 0, width, height)
    strf = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, width * height, 0, 0, len(PALETTE), 0)
    strf += b"".join(bytes([b, g, r, 0]) for b, g, r in PALETTE)
    hdrl = riff_list(b"hdrl", chunk(b"avih", avih) + riff_list(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    movi_body = bytearray()
    index = bytearray()
    for f in frames:
        index += b"00dc" + struct.pack("<III", 0x10, 4 + len(movi_body), len(f))
        movi_body += chunk(b"00dc", f)
    movi = riff_list(b"movi", bytes(movi_body))
    body = b"AVI " + hdrl + movi + chunk(b"idx1", bytes(index))
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def main(folder):
    write_clip(f"{folder}/vi_hold.avi", [hold_picture(i) for i in range(FRAMES)])
    write_clip(f"{folder}/vi_copy.avi", [copy_picture(i) for i in range(FRAMES)])


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "data")
