#!/usr/bin/env python3
"""The real program under Xvfb, driven with xdotool through its two file
dialogs as a user would: the first open dialog starts in the Pictures folder,
a photo is then opened from another folder by its full path, a frame is
drawn, and the save dialog is accepted as it comes up. The crop must land
beside its photo (not in the folder the program was started from), and
nothing may be written under the user's configuration. The program is
started as on a Wayland session with no platform asked for: it must still
come up on the X display, with the window class of its desktop entry.

usage: dialogs_e2e.py PATH/TO/vadrelle
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crop_e2e import CONVERT, Session, check, wait_file  # noqa: E402


def make_photo(path, w, h, colour):
    subprocess.run([CONVERT, "-size", "%dx%d" % (w, h), "xc:" + colour, "-seed", "5", "+noise", "Uniform",
                    "-depth", "8", "PNG24:" + path], check=True)


def main():
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vadrelle-dialogs-")
    home = os.path.join(work, "home")
    config = os.path.join(work, "config")
    pictures = os.path.join(home, "Pictures")
    holiday = os.path.join(work, "photos", "vacances")
    started_in = os.path.join(work, "started-here")
    for d in (config, pictures, holiday, started_in):
        os.makedirs(d)
    # Portrait: fitted to the rows this 1920 x 1200 screen leaves the picture,
    # its window reaching the bottom row (1199 high from y = 1).
    make_photo(os.path.join(pictures, "premier.png"), 200, 300, "orange")
    photo = os.path.join(holiday, "plage.png")
    # As wide as the canvas can be here (1888): shown at scale 1.
    make_photo(photo, 1888, 1000, "skyblue")

    s = Session(program, work, with_sound=False)
    s.env.update(HOME=home, XDG_CONFIG_HOME=config, XDG_SESSION_TYPE="wayland",
                 WAYLAND_DISPLAY="wayland-vadrelle-absent")
    app = None
    try:
        app = subprocess.Popen([program], env=s.env, cwd=started_in)
        wid = s.find("OSTREL - Vadrelle")
        time.sleep(0.5)
        wm_class = subprocess.run(["xprop", "-id", wid, "WM_CLASS"], env=s.env, capture_output=True,
                                  text=True).stdout
        check('"vadrelle"' in wm_class, "the window came up on X, class %s" % wm_class.split("=")[-1].strip())
        x, y, _, _ = s.geometry(wid)

        # The first dialog of the run starts in Pictures: a bare name is found there.
        s.click(x + 200, y + 45)
        s.answer_dialog("Charger une image", "premier.png")
        deadline = time.time() + 15
        portrait = lambda g: g[2] < g[3] == 1199 and abs(g[2] * 3 - (g[3] - 118) * 2) < 90
        while time.time() < deadline and not portrait(s.geometry(wid)):
            time.sleep(0.2)
        check(portrait(s.geometry(wid)), "the first open dialog started in Pictures (premier.png loaded)")

        # A photo from another folder, by its full path.
        x, y, w, h = s.geometry(wid)
        s.click(x + 150, y + 45)
        s.answer_dialog("Charger une image", photo)
        deadline = time.time() + 15
        while time.time() < deadline and s.geometry(wid)[2] != 1888:
            time.sleep(0.2)
        x, y, w, h = s.geometry(wid)
        check(w == 1888, "the photo from the other folder is loaded")
        menu = h - 1000 - 98
        check(0 < menu < 60, "fitted at full size (menu bar %d)" % menu)
        canvas_x, canvas_y = x + 1, y + menu + 80
        s.drag(canvas_x + 40, canvas_y + 30, canvas_x + 300, canvas_y + 200)

        # The save dialog is accepted as it comes up: its folder and suggested name.
        s.click(x + 200, y + menu + 40 + 20)
        s.find("Sauver l'image")
        time.sleep(0.5)
        s.xdo("key", "Return")
        beside = os.path.join(holiday, "crop_plage.png")
        check(wait_file(beside), "the crop landed beside its photo: %s" % beside)
        ident = subprocess.run(["/usr/bin/identify", "-format", "%w %h", beside], capture_output=True,
                               text=True).stdout.split()
        check(ident == ["260", "170"], "the crop is the 260 x 170 frame drawn (%s)" % " ".join(ident))
        check(os.listdir(started_in) == [], "nothing was written in the folder the program started from")

        s.click(x + 25, y + menu // 2)
        time.sleep(0.3)
        s.xdo("key", "Down")
        s.xdo("key", "Down")
        s.xdo("key", "Return")
        check(app.wait(15) == 0, "\"Quitter\" ends the program")
        app = None
        left = [os.path.join(r, f) for r, ds, fs in os.walk(config) for f in fs + ds]
        check(left == [], "nothing written under XDG_CONFIG_HOME (%s)" % left)
    finally:
        if app and app.poll() is None:
            app.kill()
        s.close()
    subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
