#!/usr/bin/env python3
"""Turns the converter's PNG into the bitmap the tray loads, or checks bitmaps.

    png_to_bmp.py IN.png OUT.bmp     flatten onto white, write a 24-bit BMP
    png_to_bmp.py --check FILE.bmp...

The tray reads its bitmaps with LoadImageW(LR_LOADFROMFILE) and blits them with
MERGECOPY against the window brush, so they carry no alpha: transparent parts
become white, and white becomes the window colour. The plainest form that
every Windows version reads is written: BITMAPINFOHEADER, 24 bits, BI_RGB,
bottom-up rows padded to four bytes. Only the standard library is used, and
nothing depends on the time or the machine, so the bytes are the same on
every build.
"""
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
FILE_HEADER_BYTES = 14
INFO_HEADER_BYTES = 40
PIXELS_PER_METRE_96_DPI = 3780


def read_png(path):
    """Returns (width, height, rows) with rows as RGBA bytes, straight alpha."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(PNG_SIGNATURE):
        sys.exit(f"{path}: not a PNG file")
    pos, idat, header = len(PNG_SIGNATURE), [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    # The converter writes 8-bit RGBA (or RGB), never interlaced; anything
    # else means a different converter, better refused than misread.
    channels = {6: 4, 2: 3}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        sys.exit(f"{path}: only 8-bit RGB/RGBA non-interlaced PNG is read")
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
        previous = line
        if channels == 3:
            line = bytearray(b"".join(bytes(line[i:i + 3]) + b"\xff" for i in range(0, stride, 3)))
        rows.append(line)
    return width, height, rows


def write_bmp(path, width, height, rows):
    row_bytes = (width * 3 + 3) & ~3
    pixels = bytearray()
    for line in reversed(rows):  # bottom-up: a positive height in the header
        out = bytearray()
        for x in range(width):
            r, g, b, a = line[4 * x:4 * x + 4]
            out += bytes((255 * (255 - a) + c * a + 127) // 255 for c in (b, g, r))
        out += bytes(row_bytes - len(out))
        pixels += out
    offset = FILE_HEADER_BYTES + INFO_HEADER_BYTES
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", INFO_HEADER_BYTES, width, height, 1, 24, 0, len(pixels),
                       PIXELS_PER_METRE_96_DPI, PIXELS_PER_METRE_96_DPI, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def check_bmp(path):
    """Returns what keeps LoadImageW from reading the file as the tray expects, or None."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < FILE_HEADER_BYTES + INFO_HEADER_BYTES or data[:2] != b"BM":
        return "not a BMP file"
    size, _, _, offset = struct.unpack("<IHHI", data[2:14])
    (info_size, width, height, planes, bpp, compression, image_size,
     _, _, colours, _) = struct.unpack("<IiiHHIIiiII", data[14:54])
    row_bytes = (width * 3 + 3) & ~3
    problems = []
    if size != len(data):
        problems.append(f"file size field {size}, file {len(data)} bytes")
    if info_size != INFO_HEADER_BYTES:
        problems.append(f"info header of {info_size} bytes, not BITMAPINFOHEADER")
    if height <= 0:
        problems.append("rows are not bottom-up")
    if planes != 1 or bpp != 24 or compression != 0 or colours != 0:
        problems.append(f"planes {planes}, {bpp} bits, compression {compression}, {colours} colours")
    if offset != FILE_HEADER_BYTES + INFO_HEADER_BYTES:
        problems.append(f"pixels at {offset}")
    if image_size != row_bytes * abs(height) or len(data) != offset + image_size:
        problems.append(f"pixel bytes {image_size}, expected {row_bytes * abs(height)} (rows of {row_bytes})")
    return "; ".join(problems) or None


def main(args):
    if args[:1] == ["--check"]:
        failures = 0
        for path in args[1:]:
            problem = check_bmp(path)
            if problem:
                failures += 1
                print(f"{path}: {problem}")
        sys.exit(1 if failures else 0)
    if len(args) != 2:
        sys.exit(__doc__)
    write_bmp(args[1], *read_png(args[0]))


if __name__ == "__main__":
    main(sys.argv[1:])
