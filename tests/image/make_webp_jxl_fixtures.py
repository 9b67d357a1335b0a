#!/usr/bin/python3
"""Makes the WebP and JPEG XL fixtures from pictures Pillow draws, with the
formats' own encoders (cwebp, img2webp, webpmux, cjxl) and exiftool.

- webp_lossless.webp, webp_alpha.webp: 37 x 23 noise, RGB and RGBA (every
  alpha value, colour kept under alpha 0), lossless.
- webp_lossy.webp, webp_lossy_alpha.webp: the 16 x 16 quadrants, lossy;
  the second with the lower right quadrant at alpha 128.
- webp_animated.webp: two lossless frames, the quadrants then flat blue.
- webp_exif6.webp: 24 x 16 stored, a red 8 x 8 block at the top left, EXIF
  orientation 6 and DateTimeOriginal, and the Display P3 profile.
- jxl_lossless.jxl, jxl_alpha.jxl: the noise pictures, lossless code-streams.
- jxl_lossy.jxl: the quadrants, lossy.
- jxl_tall.jxl: 8 x 513 flat green; its third byte is 2, which is also what
  a TGA file holds there.
- jxl_exif6.jxl: a JPEG of 32 x 16 (the red block at the top left) with
  EXIF orientation 6 and DateTimeOriginal, recompressed: a container with
  orientation 6 in its code-stream and a Brotli-compressed Exif box.
- jxl_p3.jxl: the Display P3 profile's 12 x 8 RGBA source, lossless.

usage: make_webp_jxl_fixtures.py FIXTURE_FOLDER
"""
import os
import random
import subprocess
import sys
import tempfile

from PIL import Image

QUADRANTS = [(0xDC, 0x28, 0x1E), (0x1E, 0xC8, 0x3C), (0x28, 0x32, 0xD2), (0xF0, 0xF0, 0xF0)]


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def noise(mode, seed):
    rnd = random.Random(seed)
    im = Image.new(mode, (37, 23))
    bands = len(mode)
    im.putdata([tuple(rnd.randrange(256) for _ in range(bands)) for _ in range(37 * 23)])
    return im


def quadrants(alpha=None):
    im = Image.new("RGBA" if alpha is not None else "RGB", (16, 16))
    for y in range(16):
        for x in range(16):
            q = (y // 8) * 2 + x // 8
            px = QUADRANTS[q]
            if alpha is not None:
                px = px + ((alpha if q == 3 else 255),)
            im.putpixel((x, y), px)
    return im


def marked(w, h):
    im = Image.new("RGB", (w, h), (240, 240, 240))
    for y in range(8):
        for x in range(8):
            im.putpixel((x, y), (220, 40, 30))
    return im


def main(out):
    fixtures = os.path.abspath(out)
    with tempfile.TemporaryDirectory() as d:
        def tmp(name):
            return os.path.join(d, name)

        def fix(name):
            return os.path.join(fixtures, name)

        noise("RGB", 1).save(tmp("noise.png"))
        noise("RGBA", 2).save(tmp("noise_a.png"))
        quadrants().save(tmp("quad.png"))
        quadrants(128).save(tmp("quad_a.png"))
        Image.new("RGB", (16, 16), (0x28, 0x32, 0xD2)).save(tmp("blue.png"))

        run("cwebp", "-quiet", "-lossless", "-exact", tmp("noise.png"), "-o", fix("webp_lossless.webp"))
        run("cwebp", "-quiet", "-lossless", "-exact", tmp("noise_a.png"), "-o", fix("webp_alpha.webp"))
        run("cwebp", "-quiet", "-q", "90", tmp("quad.png"), "-o", fix("webp_lossy.webp"))
        run("cwebp", "-quiet", "-q", "90", "-alpha_q", "100", tmp("quad_a.png"), "-o", fix("webp_lossy_alpha.webp"))
        run("img2webp", "-lossless", "-d", "100", tmp("quad.png"), tmp("blue.png"), "-o", fix("webp_animated.webp"))

        marked(24, 16).save(tmp("marked.png"))
        marked(24, 16).save(tmp("marked.jpg"))
        run("exiftool", "-q", "-overwrite_original", "-Orientation#=6", "-DateTimeOriginal=2021:03:04 05:06:07",
            "-Make=Vadcam", tmp("marked.jpg"))
        # The EXIF block as a TIFF structure, as the WebP chunk holds it.
        tiff = subprocess.run(["exiftool", "-b", "-Exif", tmp("marked.jpg")], check=True,
                              stdout=subprocess.PIPE).stdout
        with open(tmp("exif.bin"), "wb") as f:
            f.write(tiff)
        run("cwebp", "-quiet", "-lossless", tmp("marked.png"), "-o", tmp("marked.webp"))
        run("webpmux", "-set", "exif", tmp("exif.bin"), tmp("marked.webp"), "-o", tmp("marked_exif.webp"))
        run("webpmux", "-set", "icc", fix("profile_display_p3.icc"), tmp("marked_exif.webp"), "-o",
            fix("webp_exif6.webp"))

        run("cjxl", "-d", "0", tmp("noise.png"), fix("jxl_lossless.jxl"))
        run("cjxl", "-d", "0", tmp("noise_a.png"), fix("jxl_alpha.jxl"))
        run("cjxl", "-d", "1", tmp("quad.png"), fix("jxl_lossy.jxl"))
        Image.new("RGB", (8, 513), (10, 200, 30)).save(tmp("tall.png"))
        run("cjxl", "-d", "0", tmp("tall.png"), fix("jxl_tall.jxl"))
        marked(32, 16).save(tmp("marked32.jpg"), quality=95)
        run("exiftool", "-q", "-overwrite_original", "-Orientation#=6", "-DateTimeOriginal=2021:03:04 05:06:07",
            "-Make=Vadcam", tmp("marked32.jpg"))
        run("cjxl", tmp("marked32.jpg"), fix("jxl_exif6.jxl"))
        run("cjxl", "-d", "0", fix("profile_display_p3.png"), fix("jxl_p3.jxl"))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
