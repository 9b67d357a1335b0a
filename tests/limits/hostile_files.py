#!/usr/bin/python3
"""Small files that declare huge pictures, or far more work than their data
holds: the classes a load once spent minutes or gigabytes on. Each is built
byte by byte, so nothing here depends on an encoder's good manners.

    hostile_files.py --seeds fuzz/corpus   # rewrites the hostile fuzz seeds

tests/limits/hostile_limits.py imports the generators and measures a load of each.
"""
import argparse
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_webp_jxl as wj  # noqa: E402

# ---------------------------------------------------------------- JPEG


def _segment(marker, payload):
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


def _dqt():
    return _segment(0xDB, bytes([0x00]) + bytes([1] * 64))


def _dht():
    # One one-bit code per table: DC difference 0 and AC end-of-block. Enough
    # for any scan, and no scan below carries a bit of data anyway.
    dc = bytes([0x00]) + bytes([1] + [0] * 15) + bytes([0x00])
    ac = bytes([0x10]) + bytes([1] + [0] * 15) + bytes([0x00])
    return _segment(0xC4, dc + ac)


def _sof(marker, width, height, components):
    body = struct.pack(">BHHB", 8, height, width, components)
    for c in range(components):
        body += bytes([c + 1, 0x11, 0])
    return _segment(marker, body)


def _sos(component_ids, ss, se, ah, al):
    body = bytes([len(component_ids)])
    for c in component_ids:
        body += bytes([c, 0x00])
    return _segment(0xDA, body + bytes([ss, se, (ah << 4) | al]))


def jpeg_sequential_scans(scans, width=4096, height=4096):
    """Baseline JPEG, three components, one empty scan after another. The
    first scan holds one component only, so libjpeg buffers the whole
    picture and makes a pass over it for each scan."""
    out = b"\xFF\xD8" + _dqt() + _sof(0xC0, width, height, 3) + _dht()
    for i in range(scans):
        out += _sos([1 + i % 3], 0, 63, 0, 0)
    return out + b"\xFF\xD9"


def jpeg_progressive_grey_empty(scans, width=23000, height=23000):
    """Progressive greyscale JPEG whose scans carry no data, in an order a
    real encoder could have written (up to 127 scans): DC first and
    refinement, then each AC coefficient alone, then their refinements."""
    script = [(0, 0, 0, 1), (0, 0, 1, 0)]
    script += [(k, k, 0, 1) for k in range(1, 64)]
    script += [(k, k, 1, 0) for k in range(1, 64)]
    if scans > len(script):
        raise ValueError("at most %d scans" % len(script))
    out = b"\xFF\xD8" + _dqt() + _sof(0xC2, width, height, 1) + _dht()
    for ss, se, ah, al in script[:scans]:
        out += _sos([1], ss, se, ah, al)
    return out + b"\xFF\xD9"


def jpeg_arithmetic_progressive_grey_empty(scans, width=23000, height=23000):
    """Arithmetic-coded progressive greyscale JPEG whose scans carry no
    data, in the order of jpeg_progressive_grey_empty. The arithmetic
    decoder supplies zeros for data that is not there, as its encoder may
    leave them out."""
    script = [(0, 0, 0, 1), (0, 0, 1, 0)]
    script += [(k, k, 0, 1) for k in range(1, 64)]
    if scans > len(script):
        raise ValueError("at most %d scans" % len(script))
    out = b"\xFF\xD8" + _dqt() + _sof(0xCA, width, height, 1)
    for ss, se, ah, al in script[:scans]:
        out += _sos([1], ss, se, ah, al)
    return out + b"\xFF\xD9"


def _app1_orientation(orientation):
    tiff = b"MM\x00*" + struct.pack(">IH", 8, 1) + struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + bytes(4)
    return _segment(0xE1, b"Exif\x00\x00" + tiff)


def jpeg_turned_no_data(orientation=6, width=32767, height=32767):
    """Baseline colour JPEG with an EXIF orientation and a scan holding no
    data at all."""
    out = b"\xFF\xD8" + _app1_orientation(orientation) + _dqt() + _sof(0xC0, width, height, 3) + _dht()
    out += _sos([1, 2, 3], 0, 63, 0, 0)
    return out + b"\xFF\xD9"


def jpeg_arithmetic_cmyk_empty(width=32767, height=32767):
    """Arithmetic-coded sequential CMYK JPEG (Adobe marker, no transform)
    with one scan and not a byte of entropy-coded data."""
    adobe = _segment(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, 0))
    out = b"\xFF\xD8" + adobe + _dqt() + _sof(0xC9, width, height, 4)
    out += _sos([1, 2, 3, 4], 0, 63, 0, 0)
    return out + b"\xFF\xD9"


# ---------------------------------------------------------------- JPEG 2000


def j2k_declaring(side=18918, components=3):
    """A JPEG 2000 code-stream whose main header declares side x side in one
    tile, followed by a tile-part holding no packet data."""
    siz = struct.pack(">HIIIIIIIIH", 0, side, side, 0, 0, side, side, 0, 0, components)
    siz += bytes([7, 1, 1]) * components
    levels = 5
    cod = struct.pack(">BBHB", 0, 0, 1, 0) + bytes([levels, 4, 4, 0, 1])
    qcd = bytes([0x40]) + bytes([8 << 3] * (3 * levels + 1))
    out = b"\xFF\x4F"
    for marker, body in ((0x51, siz), (0x52, cod), (0x5C, qcd)):
        out += struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body
    tile_data = bytes(16)
    psot = 12 + 2 + len(tile_data)
    out += struct.pack(">BBHHIBB", 0xFF, 0x90, 10, 0, psot, 0, 1) + b"\xFF\x93" + tile_data
    return out + b"\xFF\xD9"


def j2k_many_tiles(components=4, across=255, down=257):
    """A JPEG 2000 code-stream declaring across x down tiles of one pixel
    (65,535 by default, the most a stream can number) and holding one
    tile-part, for the first tile."""
    side_x, side_y = across, down
    siz = struct.pack(">HIIIIIIIIH", 0, side_x, side_y, 0, 0, 1, 1, 0, 0, components)
    siz += bytes([7, 1, 1]) * components
    cod = struct.pack(">BBHB", 0, 0, 1, 0) + bytes([0, 4, 4, 0, 1])
    qcd = bytes([0x40, 8 << 3])
    out = b"\xFF\x4F"
    for marker, body in ((0x51, siz), (0x52, cod), (0x5C, qcd)):
        out += struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body
    tile_data = bytes(10)
    psot = 12 + 2 + len(tile_data)
    out += struct.pack(">BBHHIBB", 0xFF, 0x90, 10, 0, psot, 0, 1) + b"\xFF\x93" + tile_data
    return out + b"\xFF\xD9"


def jp2_declaring(side=18918):
    """The same code-stream in a JP2 container: signature, file type, a
    header box declaring side x side RGB, and the code-stream box."""

    def box(kind, payload):
        return struct.pack(">I", 8 + len(payload)) + kind + payload

    ihdr = box(b"ihdr", struct.pack(">IIHBBBB", side, side, 3, 7, 7, 0, 0))
    colr = box(b"colr", bytes([1, 0, 0]) + struct.pack(">I", 16))
    return (box(b"jP  ", b"\x0D\x0A\x87\x0A") + box(b"ftyp", b"jp2 \0\0\0\0jp2 ") + box(b"jp2h", ihdr + colr)
            + box(b"jp2c", j2k_declaring(side)))


# ---------------------------------------------------------------- TIFF


class _Tiff:
    """Little-endian TIFF with one IFD; entries sorted, arrays placed after
    the IFD."""

    TYPES = {3: ("H", 2), 4: ("I", 4)}

    def __init__(self):
        self.entries = {}

    def tag(self, tag, kind, values):
        self.entries[tag] = (kind, list(values) if isinstance(values, (list, tuple)) else [values])

    def build(self, trailer=b""):
        ifd_at = 8
        n = len(self.entries)
        data_at = ifd_at + 2 + 12 * n + 4
        ifd, blobs = b"", b""
        for tag in sorted(self.entries):
            kind, values = self.entries[tag]
            fmt, size = self.TYPES[kind]
            raw = struct.pack("<%d%s" % (len(values), fmt), *values)
            if len(raw) <= 4:
                ifd += struct.pack("<HHI", tag, kind, len(values)) + raw.ljust(4, b"\0")
            else:
                ifd += struct.pack("<HHII", tag, kind, len(values), data_at + len(blobs))
                blobs += raw
                if len(blobs) % 2:
                    blobs += b"\0"
        head = b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<H", n) + ifd + b"\0\0\0\0"
        return head + blobs + trailer, len(head) + len(blobs)


def _tiff_rgb(width, height):
    t = _Tiff()
    t.tag(256, 4, width)
    t.tag(257, 4, height)
    t.tag(258, 3, [8, 8, 8])
    t.tag(259, 3, 1)
    t.tag(262, 3, 2)
    t.tag(277, 3, 3)
    t.tag(284, 3, 1)
    return t


def tiff_strips(kind, width=32767, height=32767, rows_per_strip=256):
    """Uncompressed RGB TIFF whose strips are "missing" (offset and size 0),
    "short" (64 bytes each of the megabytes they should hold) or "shared"
    (every strip the same kilobyte)."""
    strips = (height + rows_per_strip - 1) // rows_per_strip
    row_bytes = width * 3
    payload = bytes((i * 37) & 0xFF for i in range(1024))

    def layout(base):
        if kind == "missing":
            return [0] * strips, [0] * strips
        if kind == "short":
            return [base + 64 * i for i in range(strips)], [64] * strips
        if kind == "shared":
            return [base] * strips, [len(payload)] * strips
        raise ValueError(kind)

    t = _tiff_rgb(width, height)
    t.tag(278, 4, rows_per_strip)
    # Two passes: the arrays' place decides where the payload lands.
    offsets, counts = layout(0)
    t.tag(273, 4, offsets)
    t.tag(279, 4, counts)
    _, base = t.build()
    offsets, counts = layout(base)
    t.tag(273, 4, offsets)
    t.tag(279, 4, counts)
    trailer = payload if kind == "shared" else payload[:64] * strips if kind == "short" else b""
    data, _ = t.build(trailer)
    assert len(data) < 1 << 20, "%s TIFF is %d bytes" % (kind, len(data))
    return data


def tiff_missing_tiles(width=32767, height=32767, tile=512):
    """Tiled RGB TIFF in which every tile is missing."""
    tiles = ((width + tile - 1) // tile) * ((height + tile - 1) // tile)
    t = _tiff_rgb(width, height)
    t.tag(322, 4, tile)
    t.tag(323, 4, tile)
    t.tag(324, 4, [0] * tiles)
    t.tag(325, 4, [0] * tiles)
    return t.build()[0]


def tiff_turned_one_strip(width=32767, height=32767, rows_per_strip=64, orientation=6):
    """Deflate-compressed RGB TIFF turned a quarter, holding only its first
    strip (rows of zeros); the other strips are missing."""
    strips = (height + rows_per_strip - 1) // rows_per_strip
    data = zlib.compress(bytes(width * 3 * rows_per_strip), 9)
    t = _tiff_rgb(width, height)
    t.tag(259, 3, 8)
    t.tag(274, 3, orientation)
    t.tag(278, 4, rows_per_strip)
    t.tag(273, 4, [0] * strips)
    t.tag(279, 4, [len(data)] + [0] * (strips - 1))
    _, base = t.build()
    t.tag(273, 4, [base] + [0] * (strips - 1))
    return t.build(data)[0]


def tiff_one_row_strips_at_1(width=32767, height=32767):
    """One-row strips, all pointing at offset 1 of the file with a whole
    row's size each: nothing of them lies where it should."""
    t = _tiff_rgb(width, height)
    t.tag(278, 4, 1)
    t.tag(273, 3, [1] * height)
    t.tag(279, 4, [width * 3] * height)
    return t.build()[0]


# ---------------------------------------------------------------- PNG in an icon


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_1bit(width, height, rows_with_data, orientation=None):
    """1-bit greyscale PNG; its compressed data covers `rows_with_data` rows
    (all zero) and, when fewer than `height`, stops there. With an
    `orientation`, an eXIf chunk before the data asks for it."""
    row = bytes(1 + (width + 7) // 8)
    z = zlib.compressobj(9)
    body = b""
    chunk_rows = 1024
    done = 0
    while done < rows_with_data:
        n = min(chunk_rows, rows_with_data - done)
        body += z.compress(row * n)
        done += n
    body += z.flush(zlib.Z_FINISH if rows_with_data >= height else zlib.Z_SYNC_FLUSH)
    ihdr = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)
    exif = b""
    if orientation is not None:
        tiff = b"II*\x00" + struct.pack("<IH", 8, 1) + struct.pack("<HHII", 0x0112, 3, 1, orientation) + bytes(4)
        exif = _chunk(b"eXIf", tiff)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr) + exif + _chunk(b"IDAT", body) +
            _chunk(b"IEND", b""))


def icon_with_png(png):
    """An icon file with one entry, the PNG given."""
    head = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 6 + 16)
    return head + entry + png


# ---------------------------------------------------------------- BMP and TGA


def bmp_data_stops_early(width=32767, height=32767, data=1024):
    """24-bit BMP stored bottom up (the usual order), its pixel data cut
    after `data` bytes: the top of the picture is never written."""
    stride = (width * 3 + 3) // 4 * 4
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 14 + 40 + data, 0, 0, 14 + 40)
    return head + info + bytes(range(256)) * (data // 256)


def tga_data_stops_early(width=32767, height=32767, data=1024):
    """24-bit uncompressed TGA stored from the bottom, cut after `data`
    bytes of pixels."""
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0)
    return head + bytes(range(256)) * (data // 256)


def tga_mapped_rle_data_stops_early(width=32767, height=32767, data=1024):
    """Run-length colour-mapped TGA (type 9) stored from the bottom, a
    256-entry map, then `data` bytes of one-pixel runs."""
    head = struct.pack("<BBBHHBHHHHBB", 0, 1, 9, 0, 256, 24, 0, 0, width, height, 8, 0)
    return head + bytes(range(256)) * 3 + bytes([0x80, 7]) * (data // 2)


def tga_colour_map_past_the_file(width=32767, height=32767):
    """Colour-mapped TGA declaring 65535 entries of 32 bits, the file
    ending a few bytes into the map."""
    head = struct.pack("<BBBHHBHHHHBB", 0, 1, 1, 0, 65535, 32, 0, 0, width, height, 16, 0)
    return head + bytes(16)

# ---------------------------------------------------------------- HEIF

# An HEVC picture of 64 x 64 in one flat colour (#806040), as x265 coded it: its
# configuration record (parameter sets) and its one slice, length-prefixed.
# The container around it is written below; only the sequence parameter
# set's picture size is rewritten.
_HEVC_CONFIG = bytes.fromhex(
    "0103700000000000000000001ef000fcfdf8f800000f03200001001840010c01ffff03700000030090000003000003001eba0240"
    "210001002b42010103700000030090000003000003001ea020810596ea4929ae6e04040c08000003000800000300084022000100"
    "074401c172b02240")
_HEVC_SLICE = bytes.fromhex("000000152801af1980f77c8537fff1195ff2f4afdf0578b470")


def _ue(v):
    v += 1
    return "0" * (v.bit_length() - 1) + format(v, "b")


def _sps_with_size(nal, width, height):
    """The sequence parameter set `nal` declaring width x height instead."""
    rbsp, zeros = bytearray(), 0
    for c in nal[2:]:
        if zeros >= 2 and c == 3:
            zeros = 0
            continue
        zeros = zeros + 1 if c == 0 else 0
        rbsp.append(c)
    bits = "".join(format(c, "08b") for c in rbsp)
    bits = bits[:bits.rindex("1")]  # the stop bit and the alignment after it go
    pos = 4 + 3 + 1 + 96  # ids, sub-layer count, general profile and level (one layer)
    assert int(bits[4:7], 2) == 0

    def read_ue(p):
        z = 0
        while bits[p + z] == "0":
            z += 1
        return int(bits[p + z:p + 2 * z + 1], 2) - 1, p + 2 * z + 1

    _, pos = read_ue(pos)  # sequence parameter set id
    chroma, pos = read_ue(pos)
    if chroma == 3:
        pos += 1
    start = pos
    _, pos = read_ue(pos)
    _, pos = read_ue(pos)
    bits = bits[:start] + _ue(width) + _ue(height) + bits[pos:] + "1"
    bits += "0" * (-len(bits) % 8)
    out, zeros = bytearray(nal[:2]), 0
    for i in range(0, len(bits), 8):
        c = int(bits[i:i + 8], 2)
        if zeros >= 2 and c <= 3:
            out.append(3)
            zeros = 0
        out.append(c)
        zeros = zeros + 1 if c == 0 else 0
    return bytes(out)


def _hvcc_with_size(width, height):
    config = bytearray(_HEVC_CONFIG[:23])
    pos = 23
    for _ in range(_HEVC_CONFIG[22]):
        kind, count = _HEVC_CONFIG[pos], struct.unpack(">H", _HEVC_CONFIG[pos + 1:pos + 3])[0]
        config += _HEVC_CONFIG[pos:pos + 3]
        pos += 3
        for _ in range(count):
            n = struct.unpack(">H", _HEVC_CONFIG[pos:pos + 2])[0]
            nal = _HEVC_CONFIG[pos + 2:pos + 2 + n]
            if kind & 0x3F == 33:
                nal = _sps_with_size(nal, width, height)
            config += struct.pack(">H", len(nal)) + nal
            pos += 2 + n
    return bytes(config)


def _box(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body


def _full_box(kind, version, flags, body):
    return _box(kind, struct.pack(">I", version << 24 | flags) + body)


def heif_declaring(coded=(32760, 32760), ispe=None):
    """HEIC with one HEVC item: its parameter set declares `coded`, its
    'ispe' box `ispe` (the same by default), and its data is the slice of a
    64 x 64 picture."""
    ispe = ispe or coded
    hdlr = _full_box(b"hdlr", 0, 0, struct.pack(">I4s12sB", 0, b"pict", bytes(12), 0))
    pitm = _full_box(b"pitm", 0, 0, struct.pack(">H", 1))
    infe = _full_box(b"infe", 2, 0, struct.pack(">HH4sB", 1, 0, b"hvc1", 0))
    iinf = _full_box(b"iinf", 0, 0, struct.pack(">H", 1) + infe)
    ipco = _box(b"ipco", _box(b"hvcC", _hvcc_with_size(*coded)) +
                _full_box(b"ispe", 0, 0, struct.pack(">II", *ispe)))
    ipma = _full_box(b"ipma", 0, 0, struct.pack(">IHBBB", 1, 1, 2, 0x81, 0x82))
    iprp = _box(b"iprp", ipco + ipma)
    ftyp = _box(b"ftyp", b"heic" + bytes(4) + b"mif1heic")

    def iloc(offset):
        return _full_box(b"iloc", 0, 0, struct.pack(">BBHHHHII", 0x44, 0x00, 1, 1, 0, 1, offset, len(_HEVC_SLICE)))

    meta_len = len(_full_box(b"meta", 0, 0, hdlr + pitm + iinf + iprp + iloc(0)))
    data_at = len(ftyp) + meta_len + 8
    meta = _full_box(b"meta", 0, 0, hdlr + pitm + iinf + iprp + iloc(data_at))
    return ftyp + meta + _box(b"mdat", _HEVC_SLICE)


# ---------------------------------------------------------------- the classes

# (name, fuzz corpus folder, generator of the full-size file for the limits
# script, generator of a seed small enough to fuzz from). Seeds keep what
# makes a file hostile (the declared size, the empty data) in a few KB; some
# are scaled down (a smaller picture, fewer strips, larger tiles).
CLASSES = [
    ("jpeg_sequential_1000_scans", "jpeg", lambda: jpeg_sequential_scans(1000),
     lambda: jpeg_sequential_scans(1000, 1024, 1024)),
    ("jpeg_sequential_10000_scans", "jpeg", lambda: jpeg_sequential_scans(10000), None),
    # The seeds are 8000 x 8000: under the sanitizers libjpeg's 1 GB
    # coefficient buffer for 23000 x 23000 alone nears the fuzzers' 1 GB
    # memory bound; the full size is measured by hostile_limits.py.
    ("jpeg_progressive_grey_23000_100_empty_scans", "jpeg", lambda: jpeg_progressive_grey_empty(100),
     lambda: jpeg_progressive_grey_empty(100, 8000, 8000)),
    ("jpeg_progressive_grey_23000_1_empty_scan", "jpeg", lambda: jpeg_progressive_grey_empty(1),
     lambda: jpeg_progressive_grey_empty(1, 8000, 8000)),
    ("jpeg_arithmetic_cmyk_32767_no_data", "jpeg", jpeg_arithmetic_cmyk_empty, jpeg_arithmetic_cmyk_empty),
    ("j2k_declaring_18918", "j2k", j2k_declaring, j2k_declaring),
    # Only the main header is read before OpenJPEG would set up every tile.
    ("j2k_65535_tiles_4_components", "j2k", j2k_many_tiles, j2k_many_tiles),
    ("j2k_65535_tiles_64_components", "j2k", lambda: j2k_many_tiles(64), lambda: j2k_many_tiles(64)),
    # Under the scan caps; each scan would walk the whole picture on zeros.
    ("jpeg_arithmetic_grey_23000_32_empty_scans", "jpeg",
     lambda: jpeg_arithmetic_progressive_grey_empty(32),
     lambda: jpeg_arithmetic_progressive_grey_empty(32, 8000, 8000)),
    # Turned a quarter: the few rows decoded would touch every upright row.
    ("jpeg_32767_turned_no_data", "jpeg", jpeg_turned_no_data, jpeg_turned_no_data),
    ("tiff_32767_missing_strips", "tiff", lambda: tiff_strips("missing"), lambda: tiff_strips("missing")),
    ("tiff_32767_short_strips", "tiff", lambda: tiff_strips("short"), lambda: tiff_strips("short")),
    ("tiff_32767_shared_strips", "tiff", lambda: tiff_strips("shared"), lambda: tiff_strips("shared")),
    ("tiff_32767_missing_tiles", "tiff", tiff_missing_tiles, lambda: tiff_missing_tiles(tile=2048)),
    ("tiff_32767_turned_one_strip", "tiff", tiff_turned_one_strip, None),
    ("tiff_one_row_strips_at_offset_1", "tiff", tiff_one_row_strips_at_1,
     lambda: tiff_one_row_strips_at_1(height=2048)),
    ("ico_png_32767_1bit_data_stops_early", "ico", lambda: icon_with_png(png_1bit(32767, 32767, 64)),
     lambda: icon_with_png(png_1bit(32767, 32767, 4))),
    ("png_32767_1bit_data_stops_early", "png", lambda: png_1bit(32767, 32767, 64), None),
    # Upside down: only the rows the data reached may be turned.
    ("png_32767_upside_down_data_stops_early", "png", lambda: png_1bit(32767, 32767, 64, orientation=3),
     lambda: png_1bit(4096, 4096, 4, orientation=3)),
    ("png_20000_turned_one_row_of_data", "png", lambda: png_1bit(20000, 20000, 1, orientation=6),
     lambda: png_1bit(20000, 20000, 1, orientation=6)),
    ("png_32767_turned_data_stops_early", "png", lambda: png_1bit(32767, 32767, 64, orientation=8), None),
    ("bmp_32767_bottom_up_data_stops_early", "bmp", bmp_data_stops_early, bmp_data_stops_early),
    ("tga_32767_data_stops_early", "tga", tga_data_stops_early, tga_data_stops_early),
    ("jp2_declaring_18918", "j2k", jp2_declaring, jp2_declaring),
    ("tga_mapped_rle_32767_data_stops_early", "tga", tga_mapped_rle_data_stops_early,
     tga_mapped_rle_data_stops_early),
    ("tga_colour_map_past_the_file", "tga", tga_colour_map_past_the_file, tga_colour_map_past_the_file),
    ("webp_16383_lossless_40_bytes", "webp", wj.webp_lossless_flat, wj.webp_lossless_flat),
    ("webp_canvas_16777216", "webp", wj.webp_extended_canvas, wj.webp_extended_canvas),
    ("jxl_32767_header_only", "jxl", wj.jxl_header_only, wj.jxl_header_only),
    # The codec allocates by its parameter set, whatever the container says.
    ("heif_32760_one_slice", "heif", heif_declaring, heif_declaring),
    ("heif_coded_32760_declared_64", "heif", lambda: heif_declaring(ispe=(64, 64)),
     lambda: heif_declaring(ispe=(64, 64))),
    ("heif_8000_one_slice", "heif", lambda: heif_declaring((8000, 8000)), lambda: heif_declaring((8000, 8000))),
    # Small enough for the file's size alone; only the container's 64 x 64
    # says it is forged.
    ("heif_coded_4096_declared_64", "heif", lambda: heif_declaring((4096, 4096), (64, 64)),
     lambda: heif_declaring((4096, 4096), (64, 64))),
]

# A picture that really holds its data (a deflate bomb of zeros): it may
# take the seconds its data takes, but must never be held twice.
REAL_DATA = [
    ("ico_png_32767_1bit_all_rows", "ico", lambda: icon_with_png(png_1bit(32767, 32767, 32767)), None),
    # As many bytes as the picture may cost: each pixel in no bits.
    ("webp_8192_lossless_every_pixel_coded", "webp", lambda: wj.webp_lossless_flat(8192, 8192, 65600), None),
]

EXTENSIONS = {"jpeg": ".jpg", "j2k": ".j2k", "tiff": ".tif", "ico": ".ico", "png": ".png", "bmp": ".bmp", "tga": ".tga",
              "webp": ".webp", "jxl": ".jxl",
              "heif": ".heic"}


def write_seeds(corpus):
    for name, folder, _, seed in CLASSES:
        if seed is None:
            continue
        data = seed()
        path = os.path.join(corpus, folder, "hostile_" + name + EXTENSIONS[folder])
        with open(path, "wb") as f:
            f.write(data)
        print("%7d  %s" % (len(data), path))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seeds", metavar="CORPUS", help="write the hostile seeds into CORPUS/<format>/")
    parser.add_argument("--out", metavar="DIR", help="write the full-size files into DIR")
    args = parser.parse_args()
    if args.seeds:
        write_seeds(args.seeds)
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        for name, folder, full, _ in CLASSES + REAL_DATA:
            data = full()
            path = os.path.join(args.out, name + EXTENSIONS[folder])
            with open(path, "wb") as f:
                f.write(data)
            print("%7d  %s" % (len(data), path))
    if not (args.seeds or args.out):
        parser.print_help()
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
