#!/usr/bin/python3
"""Makes the HEIF/AVIF fixtures of heif_test.cpp with libheif's own tools.

    tests/image/make_heif_fixtures.py tests/image/fixtures

Each picture is encoded with heif-enc and decoded again with heif-convert;
the tests compare the decoder's pixels with that PNG (the same library, so
the same pixels). The hand-made hostile files come from
tests/limits/hostile_files.py. heif-enc has no rotation option: the rotated file gets
its 'irot' box written in here, with the container's offsets moved to
match. Needs heif-enc, heif-convert, ImageMagick's convert, exiftool and
Pillow.
"""
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

W, H = 37, 23


def pattern(alpha):
    im = Image.new("RGBA" if alpha else "RGB", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            rgb = ((x * 7 + y * 3) % 256, (x * 2 + y * 11) % 256, (x * x + y * 5) % 256)
            px[x, y] = rgb + ((x * 9 + y * 13) % 256,) if alpha else rgb
    return im


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def box(kind, body):
    return struct.pack(">I4s", 8 + len(body), kind) + body


def children(b, start, end):
    """(type, offset, size) of the boxes in b[start:end]."""
    out = []
    while start < end:
        size, kind = struct.unpack(">I4s", b[start:start + 8])
        out.append((kind, start, size))
        start += size
    return out


def find(b, start, end, kind):
    return next(c for c in children(b, start, end) if c[0] == kind)


def add_primary_property(data, prop):
    """`data` with the box `prop` added to ipco and associated (essential)
    with the primary item; the boxes around grow, and iloc's offsets into
    the data after the meta box move by as much."""
    b = bytearray(data)
    _, meta, meta_size = find(b, 0, len(b), b"meta")
    inner = (meta + 12, meta + meta_size)
    _, pitm, _ = find(b, *inner, b"pitm")
    primary = struct.unpack(">H", b[pitm + 12:pitm + 14])[0] if b[pitm + 8] == 0 else \
        struct.unpack(">I", b[pitm + 12:pitm + 16])[0]
    _, iprp, iprp_size = find(b, *inner, b"iprp")
    _, ipco, ipco_size = find(b, iprp + 8, iprp + iprp_size, b"ipco")
    index = len(children(b, ipco + 8, ipco + ipco_size)) + 1
    _, ipma, ipma_size = find(b, iprp + 8, iprp + iprp_size, b"ipma")
    version, flags = b[ipma + 8], int.from_bytes(b[ipma + 9:ipma + 12], "big")
    assert not flags & 1 and index < 128
    pos = ipma + 16
    for _ in range(struct.unpack(">I", b[ipma + 12:ipma + 16])[0]):
        item_len = 4 if version >= 1 else 2
        item = int.from_bytes(b[pos:pos + item_len], "big")
        count = b[pos + item_len]
        if item == primary:
            b[pos + item_len] = count + 1
            insert_assoc = pos + item_len + 1 + count
            break
        pos += item_len + 1 + count
    else:
        raise SystemExit("primary item has no associations")
    # Insert from the back so earlier offsets stay valid.
    b[insert_assoc:insert_assoc] = bytes([0x80 | index])
    ipco_end = ipco + ipco_size
    b[ipco_end:ipco_end] = prop
    grown = len(prop) + 1
    for at, extra in ((meta, grown), (iprp, grown), (ipco, len(prop))):
        struct.pack_into(">I", b, at, struct.unpack(">I", b[at:at + 4])[0] + extra)
    ipma += len(prop)
    struct.pack_into(">I", b, ipma, struct.unpack(">I", b[ipma:ipma + 4])[0] + 1)
    meta_end = meta + meta_size + grown
    fix_iloc(b, meta, meta_end, meta + meta_size, grown)
    return bytes(b)


def fix_iloc(b, meta, meta_end, old_meta_end, delta):
    _, iloc, _ = find(b, meta + 12, meta_end, b"iloc")
    version = b[iloc + 8]
    p = iloc + 12
    offset_size, length_size = b[p] >> 4, b[p] & 15
    base_size, index_size = b[p + 1] >> 4, (b[p + 1] & 15) if version in (1, 2) else 0
    p += 2
    n = 4 if version == 2 else 2
    count = int.from_bytes(b[p:p + n], "big")
    p += n
    for _ in range(count):
        p += n  # item id
        method = 0
        if version in (1, 2):
            method = int.from_bytes(b[p:p + 2], "big") & 15
            p += 2
        p += 2  # data reference index
        base = int.from_bytes(b[p:p + base_size], "big") if base_size else 0
        base_at = p
        p += base_size
        extents = int.from_bytes(b[p:p + 2], "big")
        p += 2
        for _ in range(extents):
            p += index_size
            off = int.from_bytes(b[p:p + offset_size], "big")
            if method == 0 and base == 0 and off >= old_meta_end:
                b[p:p + offset_size] = (off + delta).to_bytes(offset_size, "big")
            p += offset_size + length_size
        if method == 0 and base >= old_meta_end:
            b[base_at:base_at + base_size] = (base + delta).to_bytes(base_size, "big")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "fixtures")
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        rgb, rgba, rgb16 = (os.path.join(tmp, n) for n in ("rgb.png", "rgba.png", "rgb16.png"))
        pattern(False).save(rgb)
        pattern(True).save(rgba)
        # Low bits that an 8-bit copy cannot hold, so the encoder keeps 10.
        run("convert", rgb, "-depth", "16", "-evaluate", "add", "97", "PNG48:" + rgb16)
        lossless = ["-L", "-p", "chroma=444", "--matrix_coefficients=0"]
        made = {
            "heif_rgb.heic": lossless + [rgb],
            "heif_rgb.avif": ["-A"] + lossless + [rgb],
            "heif_rgba.heic": ["-q", "60", rgba],
            "heif_rgba.avif": ["-A", "-q", "60", rgba],
            "heif_10bit.heic": ["-b", "10", "-q", "70", rgb16],
            # heif-enc 1.15 aborts on 10-bit AV1; 12 bits go through.
            "heif_12bit.avif": ["-A", "-b", "12", "-q", "70", rgb16],
        }
        # A photo's metadata: a Display P3 profile, a date, and an EXIF
        # orientation of 6 that the container's own rotation supersedes.
        jpg = os.path.join(tmp, "meta.jpg")
        run("convert", "-size", "40x24", "xc:white", "-fill", "red", "-draw", "rectangle 0,0 7,7", "-fill", "blue",
            "-draw", "rectangle 32,16 39,23", "-quality", "95", jpg)
        run("exiftool", "-q", "-overwrite_original", "-icc_profile<=" + os.path.join(here, "fixtures",
            "profile_display_p3.icc"), "-DateTimeOriginal=2021:06:05 14:03:02", "-Orientation#=6", jpg)
        made["heif_meta.heic"] = ["-q", "90", jpg]
        for name, args in made.items():
            path = os.path.join(out, name)
            run("heif-enc", *args[:-1], "-o", path, args[-1])
        # Turned a quarter anticlockwise three times (angle 3): 90 degrees clockwise.
        with open(os.path.join(out, "heif_meta.heic"), "rb") as f:
            turned = add_primary_property(f.read(), box(b"irot", bytes([3])))
        with open(os.path.join(out, "heif_rotated.heic"), "wb") as f:
            f.write(turned)
        for name in list(made) + ["heif_rotated.heic"]:
            path = os.path.join(out, name)
            run("heif-convert", path, path + ".png")
            # heif-convert copies the EXIF block, whose orientation a PNG
            # reader would apply: the reference keeps its pixels only.
            run("exiftool", "-q", "-overwrite_original", "-all=", path + ".png")
    # Hand-made files declaring sizes their data cannot hold, and the same
    # file at a size it can.
    sys.path.insert(0, os.path.join(here, "..", "limits"))
    import hostile_files as hf
    for name, data in (("heif_coded_32760_declared_64.heic", hf.heif_declaring(ispe=(64, 64))),
                       ("heif_8000_one_slice.heic", hf.heif_declaring((8000, 8000))),
                       ("heif_64_one_slice.heic", hf.heif_declaring((64, 64)))):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
