#!/usr/bin/python3
"""Makes the JPEG 2000 and TGA fixtures for grey, grey-with-alpha, JP2 and
colour-mapped pictures.

JPEG 2000: Pillow writes small sources (a gradient with noise, 23 x 17, odd
so that no size lines up with a block), opj_compress compresses them
losslessly as code-streams and JP2 files. Two JP2 files are put together
here box by box around an opj_compress code-stream, since no tool at hand
writes them: one carrying an ICC profile (colour method 2), one with a
palette (pclr and cmap boxes) over a 4-bit grey code-stream.

TGA: Pillow writes colour-mapped, grey and grey-with-alpha files, raw and
run-length, from the bottom and from the top, each beside a PNG of what
Pillow reads back from it. (ImageMagick 6.9.11 is no reference here: it
reads a colour-mapped file stored from the bottom upside down.)

usage: make_grey_jp2_tga_fixtures.py FIXTURE_FOLDER
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

from PIL import Image

W, H = 23, 17


def noise_picture(mode, seed):
    rnd = random.Random(seed)
    bands = len(mode)
    img = Image.new(mode, (W, H))
    px = []
    for y in range(H):
        for x in range(W):
            v = []
            for b in range(bands):
                base = (x * 11 + y * 7 + b * 60) % 256
                v.append(max(0, min(255, base + rnd.randint(-20, 20))))
            if mode.endswith("A"):
                v[-1] = 255 if x < 5 else (x * 13 + y) % 256  # opaque, then varied
            px.append(tuple(v) if bands > 1 else v[0])
    img.putdata(px)
    return img


def opj_compress(src, out):
    subprocess.run(["opj_compress", "-n", "3", "-i", src, "-o", out], check=True, stdout=subprocess.DEVNULL)


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def jp2(codestream, width, height, components, bits, header_boxes):
    sig = box(b"jP  ", b"\x0D\x0A\x87\x0A")
    ftyp = box(b"ftyp", b"jp2 " + struct.pack(">I", 0) + b"jp2 ")
    ihdr = box(b"ihdr", struct.pack(">IIHBBBB", height, width, components, bits - 1, 7, 0, 0))
    return sig + ftyp + box(b"jp2h", ihdr + b"".join(header_boxes)) + box(b"jp2c", codestream)


def make_j2k(out):
    with tempfile.TemporaryDirectory() as tmp:
        for mode, name, seed in (("L", "grey", 1), ("LA", "grey_alpha", 2), ("RGB", "rgb_noise", 3),
                                 ("RGBA", "rgba_noise", 4)):
            src = os.path.join(tmp, name + ".png")
            noise_picture(mode, seed).save(src)
            if mode in ("L", "LA"):
                opj_compress(src, os.path.join(out, "j2k_%s_noise.j2k" % name))
            opj_compress(src, os.path.join(out, "jp2_%s.jp2" % name))

        # Five components, more than a picture holds.
        raw = os.path.join(tmp, "five.raw")
        with open(raw, "wb") as f:
            f.write(bytes((i * 37) % 256 for i in range(8 * 8 * 5)))
        subprocess.run(["opj_compress", "-n", "2", "-F", "8,8,5,8,u", "-i", raw, "-o",
                        os.path.join(out, "j2k_five.j2k")], check=True, stdout=subprocess.DEVNULL)

        # The RGB code-stream with an Adobe RGB profile in its colour box.
        rgb = os.path.join(tmp, "rgb.j2k")
        opj_compress(os.path.join(tmp, "rgb_noise.png"), rgb)
        with open(rgb, "rb") as f:
            cs = f.read()
        with open(os.path.join(out, "profile_adobe_rgb.icc"), "rb") as f:
            icc = f.read()
        colr = box(b"colr", bytes([2, 0, 0]) + icc)
        with open(os.path.join(out, "jp2_icc.jp2"), "wb") as f:
            f.write(jp2(cs, W, H, 3, 8, [colr]))

        # 16 indices into a palette of 16 RGB entries.
        grey = Image.new("L", (W, H))
        grey.putdata([(x + 3 * y) % 16 for y in range(H) for x in range(W)])
        src = os.path.join(tmp, "index.pgm")
        grey.save(src)
        idx = os.path.join(tmp, "index.j2k")
        opj_compress(src, idx)
        with open(idx, "rb") as f:
            cs = f.read()
        entries = b"".join(bytes([(17 * i) % 256, (255 - 9 * i) % 256, (40 + 13 * i) % 256]) for i in range(16))
        pclr = box(b"pclr", struct.pack(">HB", 16, 3) + bytes([7, 7, 7]) + entries)
        cmap = box(b"cmap", b"".join(struct.pack(">HBB", 0, 1, c) for c in range(3)))
        colr = box(b"colr", bytes([1, 0, 0]) + struct.pack(">I", 16))
        with open(os.path.join(out, "jp2_palette.jp2"), "wb") as f:
            f.write(jp2(cs, W, H, 1, 8, [colr, pclr, cmap]))


def make_tga(out):
    pal = noise_picture("RGB", 5).quantize(12)
    cases = [
        ("tga_mapped", pal, {}),
        ("tga_mapped_rle_top", pal, {"compression": "tga_rle", "orientation": 1}),
        ("tga_grey", noise_picture("L", 7), {}),
        ("tga_grey_rle_top", noise_picture("L", 7), {"compression": "tga_rle", "orientation": 1}),
        ("tga_grey_alpha_rle", noise_picture("LA", 8), {"compression": "tga_rle"}),
    ]
    for name, img, options in cases:
        path = os.path.join(out, name + ".tga")
        img.save(path, **options)
        back = Image.open(path).convert("RGBA")
        back.save(os.path.join(out, name + "_read.png"))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    make_j2k(out)
    make_tga(out)


if __name__ == "__main__":
    main()
