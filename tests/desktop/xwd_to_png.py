#!/usr/bin/env python3
"""Reads the X window dump Xvfb keeps of its screen (-fbdir) and writes it as PNG.

Only what Xvfb writes is handled: ZPixmap, 32 bits per pixel, true colour masks.
"""
import struct
import sys
import zlib


class ScreenDump:
    def __init__(self, path):
        self.data = open(path, "rb").read()
        header = struct.unpack(">25I", self.data[:100])
        header_size, pixmap_format = header[0], header[2]
        self.width, self.height = header[4], header[5]
        byte_order, bits_per_pixel, self.bytes_per_line = header[7], header[11], header[12]
        self.masks = header[14], header[15], header[16]
        if pixmap_format != 2 or bits_per_pixel != 32:
            raise ValueError("unsupported dump: format %d, %d bits per pixel" % (pixmap_format, bits_per_pixel))
        self.offset = header_size + header[19] * 12
        self.format = "<I" if byte_order == 0 else ">I"
        self.shifts = tuple(self._shift(m) for m in self.masks)

    @staticmethod
    def _shift(mask):
        s = 0
        while mask and not mask & 1:
            mask >>= 1
            s += 1
        return s

    def pixel(self, x, y):
        (value,) = struct.unpack_from(self.format, self.data, self.offset + y * self.bytes_per_line + 4 * x)
        return tuple((value & m) >> s for m, s in zip(self.masks, self.shifts))

    def region_bytes(self, x, y, width, height):
        """The raw pixels of a rectangle, for telling whether two screens differ there."""
        start = self.offset + 4 * x
        return b"".join(self.data[start + row * self.bytes_per_line:start + row * self.bytes_per_line + 4 * width]
                        for row in range(y, y + height))

    def write_png(self, path):
        def chunk(kind, payload):
            crc = zlib.crc32(kind + payload) & 0xFFFFFFFF
            return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", crc)

        raw = bytearray()
        # Byte k of a little-endian pixel holds bits 8k..8k+7 (big-endian: the other way round).
        byte_of = [(s // 8 if self.format[0] == "<" else 3 - s // 8) for s in self.shifts]
        whole_bytes = all(m >> s == 0xFF for m, s in zip(self.masks, self.shifts)) and \
            all(s % 8 == 0 for s in self.shifts)
        for y in range(self.height):
            raw.append(0)
            line = self.data[self.offset + y * self.bytes_per_line:self.offset + y * self.bytes_per_line + 4 * self.width]
            if whole_bytes:
                rgb = bytearray(3 * self.width)
                for channel in range(3):
                    rgb[channel::3] = line[byte_of[channel]::4]
                raw += rgb
                continue
            values = struct.unpack(self.format[0] + "%dI" % self.width, line)
            for value in values:
                raw += bytes((value & m) >> s for m, s in zip(self.masks, self.shifts))
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")
        open(path, "wb").write(png)


if __name__ == "__main__":
    ScreenDump(sys.argv[1]).write_png(sys.argv[2])
