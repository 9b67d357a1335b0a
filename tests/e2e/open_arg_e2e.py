#!/usr/bin/env python3
"""Starts the real program under Xvfb with a photo on its command line, as a
file manager does, and checks that the window comes up fitted to the photo
and shows it. Also checks the informational options and the usage error, and
that a file whose name looks like a toolkit option still reaches the program.
The program is run directly, not through `gio launch` of an installed desktop
entry: what this checks is the program's side of the command line.

usage: open_arg_e2e.py PATH/TO/vadrelle
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crop_e2e import CONVERT, Session, check  # noqa: E402

SRC_W, SRC_H = 3000, 1500
# The four quarters of the photo and their colours (R, G, B).
QUARTERS = {"top left": (230, 30, 30), "top right": (30, 200, 30),
            "bottom left": (30, 30, 230), "bottom right": (240, 240, 240)}


def make_photo(path):
    half_w, half_h = SRC_W // 2, SRC_H // 2
    args = [CONVERT, "-size", "%dx%d" % (SRC_W, SRC_H), "xc:black"]
    for (name, (r, g, b)), (qx, qy) in zip(QUARTERS.items(), ((0, 0), (1, 0), (0, 1), (1, 1))):
        x0, y0 = qx * half_w, qy * half_h
        args += ["-fill", "rgb(%d,%d,%d)" % (r, g, b), "-draw",
                 "rectangle %d,%d %d,%d" % (x0, y0, x0 + half_w - 1, y0 + half_h - 1)]
    args += ["-quality", "95", "JPEG:" + path]
    subprocess.run(args, check=True)


def pixel(shot, x, y):
    fmt = " ".join("%%[fx:int(255*p{%d,%d}.%s)]" % (x, y, c) for c in "rgb")
    out = subprocess.run([CONVERT, shot, "-format", fmt, "info:"],
                         capture_output=True, text=True, check=True).stdout.split()
    return tuple(int(v) for v in out)


def near(a, b, tolerance=24):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def check_options(program):
    out = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=20)
    check(out.returncode == 0 and out.stdout.startswith("vadrelle "), "--version prints the version, exit code 0")
    out = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=20)
    check(out.returncode == 0 and "usage: vadrelle" in out.stdout, "--help prints the usage, exit code 0")
    out = subprocess.run([program, "--no-such-option", "photo.jpg"], capture_output=True, text=True, timeout=20)
    check(out.returncode == 2 and "--no-such-option" in out.stderr and "usage: vadrelle" in out.stderr,
          "an unknown option prints the usage and exits with code 2")


def check_fitted(program, work, args, what):
    s = Session(program, work, with_sound=False)
    app = None
    try:
        app = subprocess.Popen([program, *args], env=s.env, cwd=work)
        wid = s.find("OSTREL - Vadrelle")
        # Screen 1920 x 1200, no taskbar: canvas width 1888; a landscape photo
        # fills it and keeps its proportions (truncated).
        pw, ph = 1888, SRC_H * 1888 // SRC_W
        deadline = time.time() + 30
        x = y = w = h = 0
        while time.time() < deadline:
            x, y, w, h = s.geometry(wid)
            if (x, y, w) == (1, 1, pw):
                break
            time.sleep(0.2)
        check((x, y, w) == (1, 1, pw), "%s: window moved to (1, 1), %d wide (got %d, %d, %d)" % (what, pw, x, y, w))
        menu = h - ph - 98
        check(0 < menu < 60, "%s: client height = preview %d + 98 + menu bar (menu bar %d)" % (what, ph, menu))
        time.sleep(0.5)
        shot = os.path.join(work, "screen.png")
        subprocess.run(["import", "-window", "root", shot], env=s.env, check=True)
        canvas_x, canvas_y = x + 1, y + menu + 80
        for (name, colour), (qx, qy) in zip(QUARTERS.items(), ((1, 1), (3, 1), (1, 3), (3, 3))):
            got = pixel(shot, canvas_x + pw * qx // 4, canvas_y + ph * qy // 4)
            check(near(got, colour), "%s: the photo's %s quarter is on screen (%s, expected %s)" %
                  (what, name, got, colour))
        check(app.poll() is None, "%s: the program is still running" % what)
    finally:
        if app and app.poll() is None:
            app.terminate()
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                app.kill()
        s.close()


def check_exit_after_show(program, work, photo):
    # The benchmark's signal: the run ends once the picture is painted, and
    # a file that cannot be shown ends it with a failure instead of a hang.
    s = Session(program, work, with_sound=False)
    try:
        env = dict(s.env, VADRELLE_EXIT_AFTER_SHOW="1")
        for args, code, what in (([photo], 0, "a photo"), ([photo + ".missing"], 1, "a missing file")):
            out = subprocess.run([program, *args], env=env, cwd=work, timeout=60,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            check(out.returncode == code, "VADRELLE_EXIT_AFTER_SHOW=1 with %s exits with code %d (got %d)" %
                  (what, code, out.returncode))
    finally:
        s.close()


def main():
    program = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xdotool", "import", CONVERT):
        if not shutil.which(tool):
            print("missing tool: " + tool)
            return 1
    work = tempfile.mkdtemp(prefix="vadrelle-e2e-arg-")
    try:
        check_options(program)
        photo = os.path.join(work, "photo.jpg")
        make_photo(photo)
        check_fitted(program, work, [photo], "vadrelle PHOTO")
        # Named like one of the toolkit's options; after "--" it is a file.
        shutil.copy(photo, os.path.join(work, "-style"))
        check_fitted(program, work, ["--", "-style"], "vadrelle -- -style")
        check_exit_after_show(program, work, photo)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
