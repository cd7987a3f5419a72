#!/usr/bin/env python3
"""Re-encode a PNG written by rsvg-convert.

Default: composite the RGBA image onto an opaque background and write a
24-bit RGB PNG (colour type 2) -- the board picture must carry no alpha.
With --keep-alpha the pixels are left untouched and only re-encoded, so
the icons come out byte-identical on every run.

Only zlib and struct are used, so it runs anywhere python3 does.
"""
import struct
import sys
import zlib

PNG_SIG = b"\x89PNG\r\n\x1a\n"


def read_chunks(data):
    if data[:8] != PNG_SIG:
        raise ValueError("not a PNG file")
    pos = 8
    while pos < len(data):
        length, ctype = struct.unpack(">I4s", data[pos:pos + 8])
        yield ctype, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(path):
    """Return (width, height, rows) with rows as RGBA bytearrays."""
    with open(path, "rb") as f:
        data = f.read()
    idat = b""
    width = height = None
    for ctype, body in read_chunks(data):
        if ctype == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or interlace != 0 or colour not in (2, 6):
                raise ValueError("need 8-bit non-interlaced RGB/RGBA input")
            bpp = 4 if colour == 6 else 3
        elif ctype == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows = []
    prev = bytearray(stride)
    pos = 0
    for _ in range(height):
        ftype = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if ftype == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif ftype == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif ftype == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif ftype == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                upleft = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + paeth(left, prev[i], upleft)) & 0xFF
        elif ftype != 0:
            raise ValueError("bad filter type %d" % ftype)
        prev = line
        if bpp == 3:
            rgba = bytearray(width * 4)
            rgba[0::4], rgba[1::4], rgba[2::4] = line[0::3], line[1::3], line[2::3]
            rgba[3::4] = b"\xff" * width
            line = rgba
        rows.append(line)
    return width, height, rows


def chunk(ctype, body):
    crc = zlib.crc32(ctype + body) & 0xFFFFFFFF
    return struct.pack(">I", len(body)) + ctype + body + struct.pack(">I", crc)


def encode(path, width, height, rows, colour):
    # Filter 0 on every row and a fixed zlib level keep the output stable.
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    out = PNG_SIG + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)


def flatten(rows, bg):
    br, bgc, bb = bg
    out = []
    for row in rows:
        line = bytearray(len(row) // 4 * 3)
        o = 0
        for i in range(0, len(row), 4):
            a = row[i + 3]
            if a == 255:
                line[o:o + 3] = row[i:i + 3]
            else:
                # rsvg/cairo writes straight (un-premultiplied) alpha.
                na = 255 - a
                line[o] = (row[i] * a + br * na + 127) // 255
                line[o + 1] = (row[i + 1] * a + bgc * na + 127) // 255
                line[o + 2] = (row[i + 2] * a + bb * na + 127) // 255
            o += 3
        out.append(line)
    return out


def parse_colour(text):
    text = text.lstrip("#")
    if len(text) != 6:
        raise ValueError("background must be #rrggbb")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    opts = [a for a in argv if a.startswith("--")]
    if len(args) != 2:
        sys.exit("usage: flatten_png.py IN.png OUT.png [--bg=#rrggbb | --keep-alpha]")
    bg = (0x1c, 0x1f, 0x22)
    keep_alpha = False
    for o in opts:
        if o == "--keep-alpha":
            keep_alpha = True
        elif o.startswith("--bg="):
            bg = parse_colour(o[5:])
        else:
            sys.exit("unknown option " + o)
    width, height, rows = decode(args[0])
    if keep_alpha:
        encode(args[1], width, height, rows, 6)
    else:
        encode(args[1], width, height, flatten(rows, bg), 2)


if __name__ == "__main__":
    main(sys.argv[1:])
