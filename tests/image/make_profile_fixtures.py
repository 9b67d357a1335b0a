#!/usr/bin/python3
"""Makes the colour-profile fixtures: three profiles that real pictures carry,
each taken from a Debian package, and small sources that carry them (a JPEG
with the profile in APP2 markers, a PNG with it in an iCCP chunk).

- profile_hp_srgb.icc: the 3,144-byte "sRGB IEC61966-2.1" profile of 1998
  that countless cameras, phones and web pictures carry, and that libpng
  lists as a known incorrect sRGB profile; ImageMagick (package imagemagick)
  carries it in its built-in "wizard:" picture.
- profile_display_p3.icc: libvips' compact Display P3 profile (package
  libvips-tools, the profile itself CC0).
- profile_adobe_rgb.icc: compatibleWithAdobeRGB1998.icc of the package
  icc-profiles-free (zlib licence).

Each source is 12 x 8 pixels. The PNG sources take three layouts: the sRGB
one true colour, the Display P3 one RGBA, the Adobe RGB one a 4-bit palette.
Pillow writes them, since ImageMagick would swap a known sRGB profile for an
sRGB chunk. ImageMagick writes the BMP sources (a V5 header with the profile
embedded after the pixels) from the JPEG ones.

usage: make_profile_fixtures.py FIXTURE_FOLDER
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

CONVERT = "/usr/bin/convert"  # /usr/local/bin/convert is another program


def hp_srgb():
    return subprocess.run([CONVERT, "wizard:", "icc:-"], check=True, stdout=subprocess.PIPE).stdout


def display_p3():
    with tempfile.TemporaryDirectory() as d:
        black, tif = os.path.join(d, "black.v"), os.path.join(d, "p3.tif")
        subprocess.run(["vips", "black", black, "2", "2", "--bands", "3"], check=True)
        subprocess.run(["vips", "icc_export", black, tif, "--output-profile", "p3"], check=True)
        with Image.open(tif) as im:
            return im.info["icc_profile"]


def adobe_rgb():
    with open("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", "rb") as f:
        return f.read()


def picture(alpha):
    im = Image.new("RGBA" if alpha else "RGB", (12, 8))
    for y in range(8):
        for x in range(12):
            rgb = (x * 21, y * 31, (x * y * 9 + 40) % 256)
            im.putpixel((x, y), rgb + ((255 - x * 20) % 256,) if alpha else rgb)
    return im


def main():
    out = sys.argv[1]
    profiles = {"hp_srgb": hp_srgb(), "display_p3": display_p3(), "adobe_rgb": adobe_rgb()}
    assert len(profiles["hp_srgb"]) == 3144
    for name, icc in profiles.items():
        with open(os.path.join(out, f"profile_{name}.icc"), "wb") as f:
            f.write(icc)
        jpeg = os.path.join(out, f"profile_{name}.jpg")
        picture(False).save(jpeg, quality=90, icc_profile=icc)
        subprocess.run([CONVERT, jpeg, "-type", "TrueColor", os.path.join(out, f"profile_{name}.bmp")], check=True)
    picture(False).save(os.path.join(out, "profile_hp_srgb.png"), icc_profile=profiles["hp_srgb"])
    picture(True).save(os.path.join(out, "profile_display_p3.png"), icc_profile=profiles["display_p3"])
    picture(False).quantize(16).save(os.path.join(out, "profile_adobe_rgb.png"), bits=4,
                                     icc_profile=profiles["adobe_rgb"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
