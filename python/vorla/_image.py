"""What `render_to_image` and `render_to_svg` answer: the pixels or the document, with a way to
save them."""
import os
import struct
import zlib


def png_bytes(rgba, width, height):
    """An 8-bit RGBA PNG of `rgba` (rows top first, straight alpha)."""
    row = width * 4
    raw = b"".join(b"\x00" + rgba[y * row:(y + 1) * row] for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


class Image:
    """A rendered raster: `rgba` holds `height` rows of `width` RGBA pixels, top row first, with
    straight alpha; `timed_out` tells that a layer gave up waiting for store data."""

    def __init__(self, rgba, width, height, timed_out=False):
        if len(rgba) != width * height * 4:
            raise ValueError(f"{len(rgba)} bytes are not {width} x {height} RGBA pixels")
        self.rgba = bytes(rgba)
        self.width = width
        self.height = height
        self.timed_out = timed_out

    @classmethod
    def from_render(cls, answer, width, height):
        return cls(bytes(answer[:-1]), int(width), int(height), timed_out=bool(answer[-1]))

    def to_png(self):
        return png_bytes(self.rgba, self.width, self.height)

    def save(self, path):
        """Writes the image as a PNG file."""
        with open(os.fspath(path), "wb") as f:
            f.write(self.to_png())

    def __repr__(self):
        return f"<vorla.Image {self.width}x{self.height}>"


class SvgDocument:
    """A rendered SVG document (`data`, UTF-8; LZ-String compressed when the request asked for
    compression); `text` is the document as a str."""

    def __init__(self, data, timed_out=False, compressed=False):
        self.data = bytes(data)
        self.timed_out = timed_out
        self.compressed = compressed

    @property
    def text(self):
        if self.compressed:
            raise ValueError("the document is LZ-String compressed; its bytes are in .data")
        return self.data.decode("utf-8")

    def save(self, path):
        """Writes the document's bytes to a file."""
        with open(os.fspath(path), "wb") as f:
            f.write(self.data)

    def __repr__(self):
        return f"<vorla.SvgDocument of {len(self.data)} bytes>"
