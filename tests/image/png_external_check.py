#!/usr/bin/env python3
"""Reads the PNG writer's files with ImageMagick and Pillow, and compares
every pixel with the picture that was written.

usage: png_external_check.py IMAGE_TESTS_BINARY
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image

CONVERT = "/usr/bin/convert"  # /usr/local/bin/convert is another program


def main():
    tests = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="vadrelle-png-ext-") as d:
        env = dict(os.environ, VADRELLE_PNG_CASES=d)
        subprocess.run([tests, "--gtest_filter=PngExternalCases.Write"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        cases = sorted(f[:-4] for f in os.listdir(d) if f.endswith(".txt"))
        if not cases:
            print("no cases were written")
            return 1
        for base in cases:
            with open(os.path.join(d, base + ".txt")) as f:
                w, h, name = f.read().strip().split(" ", 2)
            png = os.path.join(d, base + ".png")
            with open(os.path.join(d, base + ".rgba"), "rb") as f:
                want = f.read()
            # The palette files' gAMA of 1/2.2 is sRGB's own: ImageMagick
            # reads the samples as stored, with no conversion.
            magick = subprocess.run([CONVERT, png, "-depth", "8", "rgba:-"], check=True,
                                    stdout=subprocess.PIPE).stdout
            with Image.open(png) as im:
                im.load()
                size = im.size
                pillow = im.convert("RGBA").tobytes()
            for reader, got in (("ImageMagick", magick), ("Pillow", pillow)):
                if got != want:
                    failures += 1
                    print(f"{name}: {reader} reads different pixels")
            if size != (int(w), int(h)):
                failures += 1
                print(f"{name}: Pillow reads size {size}")
        print(f"{len(cases)} files checked, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
