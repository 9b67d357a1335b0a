#!/usr/bin/env python3
"""The real program in a person's first seconds, as a process: without a
display it says so in one line and exits 1; with one (offscreen here) it
prints nothing, even without a sound server or a runtime folder; and a very
thin picture named on its command line is painted, not waited for in vain.

usage: start_check.py PATH/TO/vadrelle
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def write_png(path, w, h):
    rows = b"".join(b"\0" + bytes((x * 37 + y) & 255 for x in range(3 * w)) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_bmp(path, w, h):
    stride = (3 * w + 3) & ~3
    pixels = b"".join(bytes((y * 7 + i) & 255 for i in range(3 * w)) + b"\0" * (stride - 3 * w) for y in range(h))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def write_jpeg(cjpeg, path, w, h):
    ppm = b"P6 %d %d 255\n" % (w, h) + bytes((i * 5) & 255 for i in range(3 * w * h))
    with open(path, "wb") as f:
        subprocess.run([cjpeg, "-quality", "90"], input=ppm, stdout=f, check=True)


def run(program, args, env, timeout=60):
    try:
        return subprocess.run([program] + args, env=env, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def base_env(work):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.path.join(work, "home"), "LANG": "C.UTF-8"}
    os.makedirs(env["HOME"], exist_ok=True)
    return env


def check_no_display(program, work):
    env = base_env(work)
    out = run(program, [], env)
    check(out is not None and out.returncode == 1, "no display at all: exit code 1")
    if out is not None:
        lines = out.stderr.strip().splitlines()
        check(len(lines) == 1 and "display" in lines[0] and "Reinstalling" not in out.stderr,
              "no display at all: one line naming the display (%r)" % out.stderr)
    # A display named but not there: the X socket of a number nobody uses.
    number = next(n for n in range(917, 999) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
    env["DISPLAY"] = ":%d" % number
    out = run(program, [], env)
    check(out is not None and out.returncode == 1, "an unreachable display: exit code 1")
    if out is not None:
        lines = out.stderr.strip().splitlines()
        check(len(lines) == 1 and (":%d" % number) in lines[0], "an unreachable display is named (%r)" % out.stderr)


def shown_env(work):
    env = base_env(work)
    env.update({"QT_QPA_PLATFORM": "offscreen", "VADRELLE_EXIT_AFTER_SHOW": "1",
                # No sound server can answer here.
                "PULSE_SERVER": "unix:" + os.path.join(work, "no-pulse")})
    return env


def check_quiet(program, work):
    picture = os.path.join(work, "small.png")
    write_png(picture, 64, 48)
    for runtime in (None, "private"):
        env = shown_env(work)
        what = "without a runtime folder" if runtime is None else "with a runtime folder"
        if runtime:
            env["XDG_RUNTIME_DIR"] = os.path.join(work, runtime)
            os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        out = run(program, [picture], env)
        check(out is not None and out.returncode == 0, "a normal start %s shows the picture" % what)
        if out is not None:
            check(out.stdout == "" and out.stderr == "",
                  "a normal start %s prints nothing (%r)" % (what, out.stdout + out.stderr))


def check_thin(program, work):
    pictures = [("2 x 1000 PNG", "thin-a.png", lambda p: write_png(p, 2, 1000)),
                ("3 x 3000 PNG", "thin-b.png", lambda p: write_png(p, 3, 3000)),
                ("1 x 1000 BMP", "thin-c.bmp", lambda p: write_bmp(p, 1, 1000))]
    cjpeg = shutil.which("cjpeg")
    if cjpeg:
        pictures.append(("1 x 32767 JPEG", "thin-d.jpg", lambda p: write_jpeg(cjpeg, p, 1, 32767)))
    for name, file, make in pictures:
        path = os.path.join(work, file)
        make(path)
        # The paint hook waits 30 s before it gives up: a hang shows as a timeout.
        out = run(program, [path], shown_env(work), timeout=25)
        check(out is not None and out.returncode == 0, "a %s is painted" % name)


def main():
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vadrelle-start-")
    try:
        check_no_display(program, work)
        check_quiet(program, work)
        check_thin(program, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("start checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
