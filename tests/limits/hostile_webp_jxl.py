"""WebP and JPEG XL files declaring huge pictures, built bit by bit for
tests/limits/hostile_files.py."""
import struct


def _riff(chunks):
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WEBP" + chunks


def _chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def webp_lossless_flat(width=16383, height=16383, data=40):
    """Lossless WebP whose five codes have one symbol each: every pixel is
    coded in no bits, so `data` bytes (zeros after the codes) make the
    decoder write the whole declared picture."""
    head = b"\x2F" + struct.pack("<I", (width - 1) | ((height - 1) << 14))
    stream = sum(1 << (3 + 4 * code) for code in range(5))
    body = head + struct.pack("<I", stream)[:3]
    body += bytes(max(0, data - 3))
    return _riff(_chunk(b"VP8L", body))


def webp_extended_canvas(side=1 << 24):
    """Extended WebP header declaring a side x side canvas, then a small
    lossless picture that does not match it."""
    flags = bytes(4)
    size = struct.pack("<I", side - 1)[:3] * 2
    return _riff(_chunk(b"VP8X", flags + size) + webp_lossless_flat(16, 16, 8)[12:])


class _Bits:
    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, v, n):
        self.value |= (v & ((1 << n) - 1)) << self.count
        self.count += n

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def jxl_header_only(width=32767, height=32767):
    """Bare JPEG XL code-stream: signature, size header and default
    metadata, and nothing else."""
    bits = _Bits()
    bits.put(0xFF, 8)
    bits.put(0x0A, 8)
    bits.put(0, 1)
    bits.put(3, 2)
    bits.put(height - 1, 30)
    bits.put(0, 3)
    bits.put(3, 2)
    bits.put(width - 1, 30)
    bits.put(1, 1)
    return bits.bytes()
