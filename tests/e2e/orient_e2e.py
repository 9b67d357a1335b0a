#!/usr/bin/env python3
"""A phone photo stored sideways (EXIF orientation 6) opened through the
window under Xvfb: the fit must be portrait-shaped, and the crop saved as PNG
must equal, pixel for pixel, the same rectangle cut by ImageMagick from the
auto-oriented source.

usage: orient_e2e.py PATH/TO/vadrelle
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crop_e2e import CONVERT, COMPARE, Session, check, expected_rect, f32, make_source, wait_file  # noqa: E402

STORED_W, STORED_H = 3000, 1500  # as stored; upright it is 1500 x 3000


def make_photo(work):
    png = os.path.join(work, "stored.png")
    ppm = os.path.join(work, "stored.ppm")
    jpg = os.path.join(work, "photo.jpg")
    make_source(png, STORED_W, STORED_H)
    subprocess.run([CONVERT, png, ppm], check=True)
    subprocess.run(["cjpeg", "-quality", "92", "-outfile", jpg, ppm], check=True)
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-Orientation#=6", jpg], check=True)
    out = subprocess.run(["exiftool", "-s3", "-Orientation#", jpg], capture_output=True, text=True).stdout.strip()
    check(out == "6", "the source photo carries EXIF orientation 6")
    return jpg


def menu_height(s, x, y):
    """The menu bar's height: the load button's green frame starts one row under it."""
    shot = os.path.join(s.work, "menu.png")
    subprocess.run(["import", "-window", "root", shot], env=s.env, check=True)
    rows = subprocess.run([CONVERT, shot, "-crop", "1x80+%d+%d" % (x + 5, y), "+repage", "-depth", "8", "txt:-"],
                          capture_output=True, text=True, check=True).stdout.splitlines()
    for line in rows[1:]:
        where, _, rest = line.partition(":")
        if "#00FF00" in rest.upper():
            return int(where.split(",")[1]) - 1
    return -1


def run(program, work):
    src = make_photo(work)
    up_w, up_h = STORED_H, STORED_W
    s = Session(program, work, with_sound=False)
    app = None
    try:
        app = subprocess.Popen([program], env=s.env, cwd=work)
        wid = s.find("OSTREL - Vadrelle")
        time.sleep(0.5)
        x, y, w, h = s.geometry(wid)
        s.click(x + 200, y + 45)  # the load button
        s.answer_dialog("Charger une image", src)

        # Screen 1920 x 1200, no taskbar: the display height's portrait fit (1130 high)
        # would put the window's bottom off the screen, so the preview fills
        # what the screen leaves under the menu bar, the buttons (78) and the
        # status strip (20), one pixel in from the top: 1200 - 1 - 98 - menu.
        deadline = time.time() + 20
        while time.time() < deadline:
            x, y, w, h = s.geometry(wid)
            if (x, y, h) == (1, 1, 1199) and w < h:
                break
            time.sleep(0.2)
        check((x, y, h) == (1, 1, 1199), "window at (1, 1) reaching the screen's bottom row, no further (%d high)" % h)
        menu = menu_height(s, x, y)
        ph = 1199 - 98 - menu
        pw = up_w * ph // up_h
        scale = f32(up_h / ph)
        check(w == pw, "window sized to a portrait preview %d wide (upright %d x %d)" % (pw, up_w, up_h))
        check(pw < ph, "the fit is portrait-shaped")
        check(0 < menu < 60, "client height = preview + 98 + menu bar (menu bar %d)" % menu)
        canvas_x, canvas_y = x + 1, y + menu + 80

        start, current = (40, 60), (pw - 30, ph - 200)
        s.drag(canvas_x + start[0], canvas_y + start[1], canvas_x + current[0], canvas_y + current[1])
        gx, gy, rw, rh = expected_rect(scale, start, current)
        out = os.path.join(work, "crop.png")
        s.click(x + 200, y + menu + 40 + 20)  # the save button
        s.answer_dialog("Sauver l'image", out)
        check(wait_file(out), "crop.png written")

        ident = subprocess.run(["/usr/bin/identify", "-format", "%w %h", out], capture_output=True, text=True).stdout.split()
        check(ident == [str(rw), str(rh)], "crop.png is %d x %d" % (rw, rh))
        crop = "%dx%d+%d+%d" % (rw, rh, gx, gy)
        ref = os.path.join(work, "ref.png")
        subprocess.run([CONVERT, src, "-auto-orient", "-crop", crop, "+repage", "PNG24:" + ref], check=True)
        ae = subprocess.run([COMPARE, "-metric", "AE", out, ref, "null:"], capture_output=True, text=True)
        check(ae.stderr.strip() == "0", "crop.png has the pixels of the upright photo at %s (AE %s)" % (crop, ae.stderr.strip()))

        s.click(x + 25, y + menu // 2)  # "Projet", then "Quitter"
        time.sleep(0.3)
        s.xdo("key", "Down")
        s.xdo("key", "Down")
        s.xdo("key", "Return")
        check(app.wait(15) == 0, "\"Quitter\" ends the program with exit code 0")
        app = None
    finally:
        if app and app.poll() is None:
            app.kill()
        s.close()


def main():
    program = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xdotool", "cjpeg", "exiftool", CONVERT):
        if not shutil.which(tool):
            print("missing tool: " + tool)
            return 1
    work = tempfile.mkdtemp(prefix="vadrelle-orient-e2e-")
    try:
        run(program, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
