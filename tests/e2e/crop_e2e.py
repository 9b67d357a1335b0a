#!/usr/bin/env python3
"""Drives the real program under Xvfb the way a user does, with xdotool:
open a picture through the dialog, drag a frame, release, save through the
dialog, and compare the saved file with an independent crop made by
ImageMagick at the rectangle the program's arithmetic gives for this screen
and this drag. Also checks the save chime on a PulseAudio null sink.

usage: crop_e2e.py PATH/TO/vadrelle
"""
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

CONVERT = "/usr/bin/convert"
COMPARE = "/usr/bin/compare"


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def half_even(x):
    return int(round(x))  # Python rounds halves to even


class Session:
    def __init__(self, program, work, with_sound):
        self.program = program
        self.work = work
        self.env = dict(os.environ)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.procs = []
        self.start_xvfb()
        self.pulse = None
        if with_sound:
            self.start_pulse()
        else:
            # No server: the program must find no sound output.
            self.env["PULSE_SERVER"] = "unix:" + os.path.join(work, "no-such-socket")

    def start_xvfb(self):
        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            num = f.readline().strip()
        self.procs.append(xvfb)
        self.env["DISPLAY"] = ":" + num

    def start_pulse(self):
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env["XDG_RUNTIME_DIR"] = runtime
        self.env.pop("PULSE_SERVER", None)
        self.pulse = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--load=module-null-sink sink_name=nullsink",
             "--load=module-native-protocol-unix auth-anonymous=1"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(self.pulse)
        for _ in range(100):
            if subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                subprocess.run(["pactl", "set-default-sink", "nullsink"], env=self.env)
                return
            time.sleep(0.1)
        raise RuntimeError("PulseAudio did not start")

    def xdo(self, *args):
        out = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True)
        return out.stdout

    def find(self, name, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            ids = self.xdo("search", "--onlyvisible", "--name", name).split()
            if ids:
                return ids[-1]
            time.sleep(0.1)
        raise RuntimeError("no window named %r" % name)

    def geometry(self, wid):
        g = {}
        for line in self.xdo("getwindowgeometry", "--shell", wid).splitlines():
            k, _, v = line.partition("=")
            g[k] = int(v) if v.lstrip("-").isdigit() else v
        return g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]

    def click(self, x, y):
        self.xdo("mousemove", x, y)
        time.sleep(0.15)
        self.xdo("click", 1)
        time.sleep(0.2)

    def drag(self, x0, y0, x1, y1):
        self.xdo("mousemove", x0, y0)
        time.sleep(0.15)
        self.xdo("mousedown", 1)
        time.sleep(0.15)
        for i in range(1, 6):
            self.xdo("mousemove", x0 + (x1 - x0) * i // 5, y0 + (y1 - y0) * i // 5)
            time.sleep(0.1)
        time.sleep(0.2)
        self.xdo("mouseup", 1)
        time.sleep(0.3)

    def answer_dialog(self, title, path):
        self.find(title)
        time.sleep(0.5)
        self.xdo("key", "ctrl+a")
        self.xdo("type", "--delay", "20", path)
        time.sleep(0.2)
        self.xdo("key", "Return")
        time.sleep(0.5)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


def make_source(path, w, h):
    # A picture whose pixels all differ from their neighbours, so that an
    # off-by-one rectangle cannot match.
    subprocess.run([CONVERT, "-size", "%dx%d" % (w, h), "gradient:red-blue",
                    "(", "-size", "%dx%d" % (w, h), "plasma:fractal", "-seed", "7", ")",
                    "-compose", "overlay", "-composite", "-seed", "3", "+noise", "Uniform",
                    "-depth", "8", "PNG24:" + path], check=True)


def expected_rect(scale, start, current):
    sx, sy = start
    cx, cy = current
    return (half_away(f32(sx * scale)), half_away(f32(sy * scale)),
            half_even((cx - sx) * scale), half_even((cy - sy) * scale))


def wait_file(path, timeout=15):
    deadline = time.time() + timeout
    last = -1
    while time.time() < deadline:
        if os.path.exists(path):
            size = os.path.getsize(path)
            if size > 0 and size == last:
                return True
            last = size
        time.sleep(0.3)
    return False


def check(cond, what):
    print(("ok    " if cond else "FAIL  ") + what, flush=True)
    if not cond:
        raise SystemExit(1)


def run_session(program, work, with_sound):
    src_w, src_h = 3000, 1500
    src = os.path.join(work, "source.png")
    if not os.path.exists(src):
        make_source(src, src_w, src_h)
    s = Session(program, work, with_sound)
    app = None
    rec = None
    try:
        app = subprocess.Popen([program], env=s.env, cwd=work)
        wid = s.find("OSTREL - Vadrelle")
        time.sleep(0.5)
        x, y, w, h = s.geometry(wid)
        check((w, h) == (430, 120), "main window opens with a 430 x 120 client area")
        check(x == (1920 - 430) // 2 and y == (1200 - 120) // 2, "main window centred on the screen")

        # The load button: client y 1..39 under the menu bar.
        s.click(x + 200, y + 45)
        s.answer_dialog("Charger une image", src)

        # Screen 1920 x 1200, no taskbar: canvas width 1888, display height 1130.
        scale = f32(src_w / 1888)
        pw, ph = 1888, src_h * 1888 // src_w
        deadline = time.time() + 20
        while time.time() < deadline:
            x, y, w, h = s.geometry(wid)
            if (x, y, w) == (1, 1, pw):
                break
            time.sleep(0.2)
        check((x, y, w) == (1, 1, pw), "window moved to (1, 1) and sized to the preview width")
        menu = h - ph - 98
        check(0 < menu < 60, "client height = preview + 98 + menu bar (menu bar %d)" % menu)
        canvas_x, canvas_y = x + 1, y + menu + 80

        results = []
        for name, start, current in (("crop.png", (100, 50), (701, 403)),
                                     ("crop.jpg", (333, 120), (1100, 777))):
            s.drag(canvas_x + start[0], canvas_y + start[1], canvas_x + current[0], canvas_y + current[1])
            gx, gy, rw, rh = expected_rect(scale, start, current)
            out = os.path.join(work, name)
            if with_sound and name == "crop.png":
                raw = os.path.join(work, "chime.raw")
                rec = subprocess.Popen(["parecord", "--device=nullsink.monitor", "--raw", "--format=s16le",
                                        "--rate=8000", "--channels=1", "--latency-msec=10", raw], env=s.env)
                time.sleep(0.5)
            t0 = time.time()
            s.click(x + 200, y + menu + 40 + 20)  # the save button
            s.answer_dialog("Sauver l'image", out)
            check(wait_file(out), "%s written" % name)
            results.append((name, out, (gx, gy, rw, rh)))
            if rec:
                time.sleep(1.0)
                rec.send_signal(signal.SIGINT)
                rec.wait(5)
                data = open(raw, "rb").read()
                samples = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
                peak = max((abs(v) for v in samples), default=0)
                check(peak > 1000, "the save chime reached the sound server (peak %d)" % peak)
                rec = None

        for name, out, (gx, gy, rw, rh) in results:
            ident = subprocess.run(["/usr/bin/identify", "-format", "%w %h", out],
                                   capture_output=True, text=True).stdout.split()
            check(ident == [str(rw), str(rh)], "%s is %d x %d" % (name, rw, rh))
            crop = "%dx%d+%d+%d" % (rw, rh, gx, gy)
            if name.endswith(".png"):
                ref = os.path.join(work, "ref.png")
                subprocess.run([CONVERT, src, "-crop", crop, "+repage", "PNG24:" + ref], check=True)
                ae = subprocess.run([COMPARE, "-metric", "AE", out, ref, "null:"], capture_output=True, text=True)
                check(ae.stderr.strip() == "0", "%s has the pixels of the source at %s" % (name, crop))
            else:
                ppm = os.path.join(work, "ref.ppm")
                ref = os.path.join(work, "ref.jpg")
                subprocess.run([CONVERT, src, "-crop", crop, "+repage", ppm], check=True)
                subprocess.run(["cjpeg", "-quality", "90", "-outfile", ref, ppm], check=True)
                check(open(out, "rb").read() == open(ref, "rb").read(),
                      "%s is byte for byte cjpeg -quality 90 of the source at %s" % (name, crop))

        # Quit through the menu: "Projet", then "Quitter".
        s.click(x + 25, y + menu // 2)
        time.sleep(0.3)
        s.xdo("key", "Down")
        s.xdo("key", "Down")
        s.xdo("key", "Return")
        code = app.wait(15)
        check(code == 0, "\"Quitter\" ends the program with exit code 0")
        app = None
    finally:
        if rec and rec.poll() is None:
            rec.kill()
        if app and app.poll() is None:
            app.kill()
        s.close()


def main():
    program = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xdotool", "cjpeg", CONVERT):
        if not shutil.which(tool):
            print("missing tool: " + tool)
            return 1
    work = tempfile.mkdtemp(prefix="vadrelle-e2e-")
    try:
        run_session(program, work, with_sound=False)
        for f in ("crop.png", "crop.jpg"):
            os.remove(os.path.join(work, f))
        if shutil.which("pulseaudio") and shutil.which("parecord"):
            run_session(program, work, with_sound=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
