#!/usr/bin/env python3
"""The real program under Xvfb in a person's first minutes: a portrait photo's
window first appears where it stays, and stays on 1920 x 1200 and 1366 x 768
screens; Ctrl+O opens the dialog,
Escape clears a captured frame, Ctrl+Q quits; at a scale of 2 the outline of
a small capture survives the menu and the save dialog.

usage: first_minutes_e2e.py PATH/TO/vadrelle
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crop_e2e import CONVERT, Session, check  # noqa: E402

ORANGE_RED = (255, 69, 0)


class Screen(Session):
    """A session on an Xvfb of the given size."""

    def __init__(self, program, work, size, env=None):
        self.size = size
        super().__init__(program, work, with_sound=False)
        self.env.update(env or {})

    def start_xvfb(self):
        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % self.size, "-nolisten", "tcp",
             "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            num = f.readline().strip()
        self.procs.append(xvfb)
        self.env["DISPLAY"] = ":" + num

    def start(self, *args):
        self.app = subprocess.Popen([self.program, *args], env=self.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
        self.procs.insert(0, self.app)
        self.main = self.find("Vadrelle")
        # Where the window is as soon as it is seen: it must not move after.
        self.first = self.geometry(self.main)
        time.sleep(1.5)
        # No window manager hands out the focus: the window takes it.
        self.xdo("windowfocus", self.main)
        time.sleep(0.3)

    def key(self, keys, pause=0.8):
        self.xdo("key", keys)
        time.sleep(pause)

    def shot(self, name):
        path = os.path.join(self.work, name)
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)
        return path

    def quit(self):
        self.xdo("windowfocus", self.main)
        self.key("ctrl+q", 0.2)
        try:
            return self.app.wait(10)
        except subprocess.TimeoutExpired:
            return None


def pixel(shot, x, y):
    fmt = " ".join("%%[fx:int(255*p{%d,%d}.%s+0.5)]" % (x, y, c) for c in "rgb")
    out = subprocess.run([CONVERT, shot, "-format", fmt, "info:"],
                         capture_output=True, text=True, check=True).stdout.split()
    return tuple(int(v) for v in out)


def titled(session, name):
    return bool(session.xdo("search", "--onlyvisible", "--name", name).split())


def portrait_fits(program, work, photo, size):
    s = Screen(program, work, size)
    try:
        s.start(photo)
        x, y, w, h = s.geometry(s.main)
        check(x >= 0 and y >= 0 and x + w <= size[0] and y + h <= size[1],
              "%dx%d: the portrait photo's window (%d,%d %dx%d) stays on the screen" % (size + (x, y, w, h)))
        check(h > size[1] * 3 // 4, "%dx%d: and still uses most of its height" % size)
        check(s.first == (x, y, w, h), "%dx%d: the window first appeared where it stays (first seen at %s)"
              % (size + (s.first,)))
        if size == (1920, 1200):
            keys(s, x, y, w, h)
        code = s.quit()
        check(code == 0, "%dx%d: Ctrl+Q ends the run with exit code 0" % size)
        check(s.app.stdout.read() + s.app.stderr.read() == "", "%dx%d: nothing printed" % size)
    finally:
        s.close()


def keys(s, x, y, w, h):
    s.key("ctrl+o", 1.5)
    check(titled(s, "Charger une image"), "Ctrl+O opens the open dialog")
    s.key("Escape")
    check(not titled(s, "Charger une image"), "Escape closes it")
    # A small frame in the middle of the picture, captured.
    x0, y0 = x + w // 3, y + h // 2
    s.xdo("windowfocus", s.main)
    s.drag(x0, y0, x0 + 40, y0 + 30)
    before = s.shot("captured.png")
    check(pixel(before, x0 + 10, y0) == ORANGE_RED, "the captured frame's outline shows")
    s.key("Escape")
    after = s.shot("cleared.png")
    check(pixel(after, x0 + 10, y0) != ORANGE_RED, "Escape clears the captured frame")


def outline_survives(program, work, photo):
    s = Screen(program, work, (1920, 1200), {"QT_SCALE_FACTOR": "2"})
    try:
        s.start(photo)
        x, y, w, h = s.geometry(s.main)
        # Even device pixels: each is the top-left of a logical pixel.
        x0, y0 = (x + w // 2) & ~1, (y + h * 2 // 3) & ~1
        s.drag(x0, y0, x0 + 80, y0 + 60)
        probe = (x0 + 20, y0)
        check(pixel(s.shot("hidpi-captured.png"), *probe) == ORANGE_RED, "2x: the small capture's outline shows")
        s.click(x + 30, y + 15)  # the "Projet" menu
        s.key("Escape")
        check(pixel(s.shot("hidpi-menu.png"), *probe) == ORANGE_RED, "2x: it survives the menu")
        s.key("ctrl+s", 1.5)
        check(titled(s, "Sauver l'image"), "2x: Ctrl+S opens the save dialog")
        s.key("Escape")
        check(pixel(s.shot("hidpi-save.png"), *probe) == ORANGE_RED, "2x: it survives the save dialog")
        check(s.quit() == 0, "2x: Ctrl+Q ends the run")
    finally:
        s.close()


def main():
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vadrelle-first-")
    try:
        photo = os.path.join(work, "portrait.jpg")
        subprocess.run([CONVERT, "-size", "3000x4000", "gradient:red-blue", "-quality", "90", photo], check=True)
        for size in ((1920, 1200), (1366, 768)):
            portrait_fits(program, work, photo, size)
        landscape = os.path.join(work, "paysage.png")
        subprocess.run([CONVERT, "-size", "1600x1200", "plasma:fractal", "-seed", "5", "PNG24:" + landscape],
                       check=True)
        outline_survives(program, work, landscape)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("first-minutes checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
