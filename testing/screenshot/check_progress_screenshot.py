"""Checks a screenshot of the progress window at 40 % and keeps it as a PNG.

    check_progress_screenshot.py <screen.xwd> <out.png> <client x> <client y> <width> <height>

Reads the X window dump of the whole screen (ZPixmap, 24 or 32 bits a pixel), writes it as a PNG
and checks exact colours at points of the filled bar, the empty track and the white background,
and that the title and the status were drawn. Exit status 0 when everything matches.
"""

import struct
import sys
import zlib

WHITE = (255, 255, 255)
TRACK = (220, 225, 230)
BAR = (30, 143, 92)

# Points in client coordinates. The track spans x 24..479, y 122..131; 40 % of its 456 pixels is
# 182, so the bar spans x 24..205.
EXPECTED = [
    ((24, 122), BAR), ((115, 127), BAR), ((205, 131), BAR),
    ((206, 122), TRACK), ((343, 127), TRACK), ((479, 131), TRACK),
    ((23, 127), WHITE), ((480, 127), WHITE), ((115, 121), WHITE), ((115, 132), WHITE),
    ((10, 10), WHITE), ((500, 150), WHITE),
]
TITLE_RECT = (24, 18, 496, 48)
STATUS_RECT = (24, 52, 496, 112)


class Screen:
    def __init__(self, data):
        header = struct.unpack(">25I", data[:100])
        (header_size, _version, pixmap_format, _depth, self.width, self.height, _xoffset, byte_order,
         _unit, _bit_order, _pad, bits_per_pixel, self.bytes_per_line, _visual, red, green, blue,
         _bits_per_rgb, _entries, ncolors) = header[:20]
        if pixmap_format != 2 or bits_per_pixel not in (24, 32):
            raise ValueError(f"unsupported dump: format {pixmap_format}, {bits_per_pixel} bits a pixel")
        self.bytes_per_pixel = bits_per_pixel // 8
        self.order = "little" if byte_order == 0 else "big"
        self.masks = (red, green, blue)
        self.pixels = data[header_size + 12 * ncolors:]

    def rgb(self, x, y):
        offset = y * self.bytes_per_line + x * self.bytes_per_pixel
        value = int.from_bytes(self.pixels[offset:offset + self.bytes_per_pixel], self.order)
        return tuple(channel(value, mask) for mask in self.masks)

    def row(self, y):
        start = y * self.bytes_per_line
        raw = self.pixels[start:start + self.width * self.bytes_per_pixel]
        if self.bytes_per_pixel == 4 and self.order == "little" and self.masks == (0xFF0000, 0xFF00, 0xFF):
            # The usual 24-bit TrueColor dump: blue, green, red, pad.
            rgb = bytearray(3 * self.width)
            rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
            return rgb
        return bytearray(c for x in range(self.width) for c in self.rgb(x, y))

    def png(self):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)
            rows.extend(self.row(y))
        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        ihdr = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(rows), 6))
                + chunk(b"IEND", b""))


def channel(value, mask):
    shift = (mask & -mask).bit_length() - 1
    top = mask >> shift
    return ((value & mask) >> shift) * 255 // top


def drawn(screen, origin, rect):
    left, top, right, bottom = rect
    return any(screen.rgb(origin[0] + x, origin[1] + y) != WHITE
               for y in range(top, bottom) for x in range(left, right))


def main(argv):
    dump, png = argv[1], argv[2]
    x0, y0, width, height = (int(v) for v in argv[3:7])
    with open(dump, "rb") as f:
        screen = Screen(f.read())
    with open(png, "wb") as f:
        f.write(screen.png())
    faults = []
    if width < 501 or height < 151:
        faults.append(f"client area {width}x{height} is too small")
    elif x0 < 0 or y0 < 0 or x0 + width > screen.width or y0 + height > screen.height:
        faults.append(f"client area at {x0},{y0} is not on the {screen.width}x{screen.height} screen")
    else:
        for (x, y), colour in EXPECTED:
            seen = screen.rgb(x0 + x, y0 + y)
            if seen != colour:
                faults.append(f"({x}, {y}) is {seen}, expected {colour}")
        for name, rect in (("title", TITLE_RECT), ("status", STATUS_RECT)):
            if not drawn(screen, (x0, y0), rect):
                faults.append(f"nothing drawn in the {name} area")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
