#!/usr/bin/python3
"""Time and memory of a load on hostile files.

Generates each class of tests/limits/hostile_files.py in a temporary folder and
runs, as separate processes, `vadrelle-crop FILE 0 0 1 1 out.png` and (when
given) the program's own load and fit (tests/limits/load_fit_probe, offscreen).
Prints per run the wall-clock and CPU time, the peak resident memory, the
part of it beyond the same tool's run on a 1 x 1 picture, and the outcome;
then fails on any run that crashed, took over --seconds, or touched over
--megabytes beyond that baseline. A zero-filled picture the data never
reached costs nothing until it is read, and the fit does not read the rows
a decode marks as never written, so the declared picture itself must stay
untouched; only the classes with real data (--real-data) may fill theirs.

A FIFO given as the file must be refused, not waited on, and files declaring
20000 x 20000 and 32767 x 32767 are also loaded under `ulimit -v 2000000`,
where the program's load must be refused cleanly: a non-zero exit, not a
signal. The first fits under the limit, but not with its working copy: the
limit alone refuses it, so the machine must have memory for both.
vadrelle-crop reads only the strips under its rectangle, so there it must
succeed.

    tests/limits/hostile_limits.py --crop build/cli/vadrelle-crop \\
        --probe build/tests/limits/load_fit_probe [--real-data] [--only tiff]

A run over the limits is killed after --kill-after seconds or past
--kill-above megabytes, so that a failing run stays short and the machine
usable; its figures are then lower bounds (shown with ">").
"""
import argparse
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_files as hf  # noqa: E402

BIGGEST_PICTURE_MB = 32767 * 32767 * 4 / 2**20


def rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0


def available_mb():
    """MemAvailable plus free swap: what the library counts as free."""
    fields = {}
    with open("/proc/meminfo") as f:
        for line in f:
            key, value = line.split(":", 1)
            fields[key] = int(value.split()[0])
    return (fields.get("MemAvailable", 0) + fields.get("SwapFree", 0)) / 1024


def run(cmd, workdir, kill_after, kill_above_mb, address_space_kb=None):
    """Runs cmd; returns wall, cpu, peak MB, how it ended and its first line."""

    def limit():
        os.setsid()
        if address_space_kb:
            size = address_space_kb * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size, size))

    out_path = os.path.join(workdir, "run.out")
    with open(out_path, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                preexec_fn=limit, cwd=workdir)
        killed = None
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            elapsed = time.monotonic() - start
            if killed is None:
                if elapsed > kill_after:
                    killed = "killed after %d s" % kill_after
                elif rss_mb(proc.pid) > kill_above_mb:
                    killed = "killed past %d MB" % kill_above_mb
                if killed:
                    os.killpg(proc.pid, signal.SIGKILL)
            time.sleep(0.01)
        wall = time.monotonic() - start
        proc.returncode = 0  # reaped above; keeps Popen from waiting again
    with open(out_path, "rb") as f:
        lines = f.read().decode("utf-8", "replace").strip().splitlines()
    message = lines[-1] if lines else ""
    if killed:
        ended = killed
    elif os.WIFSIGNALED(status):
        ended = "signal %s" % signal.Signals(os.WTERMSIG(status)).name
    else:
        ended = "exit %d" % os.WEXITSTATUS(status)
    return {
        "wall": wall,
        "cpu": usage.ru_utime + usage.ru_stime,
        "peak": usage.ru_maxrss / 1024,
        "killed": killed is not None,
        "signalled": killed is None and os.WIFSIGNALED(status),
        "code": os.WEXITSTATUS(status) if os.WIFEXITED(status) else None,
        "ended": ended,
        "message": message,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--crop", required=True, help="the vadrelle-crop executable")
    parser.add_argument("--probe", help="tests/limits/load_fit_probe: the program's load and fit")
    parser.add_argument("--seconds", type=float, default=10, help="time limit per run (default 10)")
    parser.add_argument("--megabytes", type=float, default=500,
                        help="resident memory limit beyond the baseline run (default 500)")
    parser.add_argument("--kill-after", type=float, default=20, help="seconds before a run is killed (default 20)")
    parser.add_argument("--kill-above", type=float, default=7000,
                        help="resident MB past which a run is killed (default 7000: the largest picture and then some)")
    parser.add_argument("--real-data", action="store_true",
                        help="also the 1-gigapixel icon that really holds its data (touches gigabytes)")
    parser.add_argument("--only", default="", help="only the classes whose name contains this")
    args = parser.parse_args()
    args.crop = os.path.abspath(args.crop)
    args.probe = args.probe and os.path.abspath(args.probe)

    workdir = tempfile.mkdtemp(prefix="vadrelle-limits-")
    env_dir = os.path.join(workdir, "home")
    os.makedirs(env_dir)
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    for var in ("HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
        os.environ.setdefault(var, env_dir)
    os.chmod(env_dir, 0o700)

    tools = [("crop", lambda f: [args.crop, f, "0", "0", "1", "1", os.path.join(workdir, "out.png")])]
    if args.probe:
        tools.append(("load+fit", lambda f: [args.probe, f]))

    def measure(path, tool, address_space_kb=None):
        r = run(tool(path), workdir, args.kill_after, args.kill_above, address_space_kb)
        try:
            os.remove(os.path.join(workdir, "out.png"))
        except OSError:
            pass
        return r

    # The baseline: each tool on a 1 x 1 picture.
    tiny = os.path.join(workdir, "tiny.png")
    with open(tiny, "wb") as f:
        f.write(hf.png_1bit(1, 1, 1))
    baseline = {}
    for name, tool in tools:
        r = measure(tiny, tool)
        if r["code"] != 0:
            print("%s cannot load a 1 x 1 PNG: %s %s" % (name, r["ended"], r["message"]))
            return 1
        baseline[name] = r["peak"]

    rows = []  # (file, bytes, run, result, memory allowance, baseline)
    classes = [(n, d, g, args.megabytes) for n, d, g, _ in hf.CLASSES]
    if args.real_data:
        # Real data is decoded in full: one picture, never two.
        classes += [(n, d, g, BIGGEST_PICTURE_MB + args.megabytes) for n, d, g, _ in hf.REAL_DATA]
    for name, folder, generate, allowance in classes:
        if args.only not in name:
            continue
        data = generate()
        path = os.path.join(workdir, name + hf.EXTENSIONS[folder])
        with open(path, "wb") as f:
            f.write(data)
        for tool_name, tool in tools:
            r = measure(path, tool)
            print("  %s, %s: %.1f s, %.0f MB" % (name, tool_name, r["wall"], r["peak"]), file=sys.stderr, flush=True)
            rows.append((name, len(data), tool_name, r, allowance, baseline[tool_name]))
        os.remove(path)

    if args.only in "fifo_as_input":
        fifo = os.path.join(workdir, "fifo_as_input.png")
        os.mkfifo(fifo)
        for tool_name, tool in tools:
            rows.append(("fifo_as_input", 0, tool_name, measure(fifo, tool), args.megabytes, baseline[tool_name]))

    failures = []
    header = "%-44s %7s %-8s %8s %7s %8s %8s  %s" % (
        "file", "bytes", "run", "time s", "cpu s", "peak MB", "+MB", "outcome")
    print(header)
    print("-" * len(header))
    for name, size, tool_name, r, allowance, base in rows:
        bound = ">" if r["killed"] else ""
        beyond = r["peak"] - base
        why = []
        if r["killed"]:
            why.append(r["ended"])
        elif r["signalled"]:
            why.append("crashed (%s)" % r["ended"])
        if r["wall"] > args.seconds:
            why.append("over %g s" % args.seconds)
        if beyond > allowance:
            why.append("over %d MB" % allowance)
        outcome = r["ended"] + (": " + r["message"] if r["message"] and not r["killed"] else "")
        print("%-44s %7d %-8s %8s %7.1f %8s %8s  %s%s" % (
            name, size, tool_name, "%s%.1f" % (bound, r["wall"]), r["cpu"], "%s%.0f" % (bound, r["peak"]),
            "%s%.0f" % (bound, max(0, beyond)), outcome[:70], "  FAIL" if why else ""))
        if why:
            failures.append("%s (%s): %s" % (name, tool_name, ", ".join(why)))

    # Memory that cannot be had: a clean refusal, not a crash or an abort.
    # The program says why in its status bar, which the probe does not read,
    # so its probe only has to report the failure; vadrelle-crop needs the
    # memory of its 1 x 1 rectangle alone, and must succeed. The
    # 20000 x 20000 picture (1.2 GB, 1.6 GB at 32 bits) fits under the limit
    # alone but not with its working copy, on a machine with memory for
    # both: the limit, not the machine's memory, must refuse it. The largest
    # picture must be refused as cleanly.
    limit_kb = 2000000
    for name, side in (("tiff_20000_missing_strips", 20000), ("tiff_32767_missing_strips", 32767)):
        if args.only not in name:
            continue
        path = os.path.join(workdir, name + ".tif")
        with open(path, "wb") as f:
            f.write(hf.tiff_strips("missing", width=side, height=side))
        print()
        if side == 20000:
            # Four bytes a pixel: the program's load holds pictures at 32 bits.
            need_mb = 2 * side * side * 4 / 2**20 + 64
            free_mb = available_mb()
            if free_mb < need_mb + 256:
                print("under ulimit -v %d, %s: FAIL, %.0f MB free, %.0f MB needed to show the limit refusing"
                      % (limit_kb, name, free_mb, need_mb))
                failures.append("%s under ulimit -v %d: too little free memory (%.0f MB) for the test"
                                % (name, limit_kb, free_mb))
                continue
        for tool_name, tool in tools:
            r = measure(path, tool, address_space_kb=limit_kb)
            if tool_name == "crop":
                ok = not r["killed"] and r["code"] == 0
            else:
                ok = not r["killed"] and not r["signalled"] and r["code"] not in (0, None)
            print("under ulimit -v %d, %s %s: %s%s%s" % (
                limit_kb, tool_name, name, r["ended"], ": " + r["message"] if r["message"] else "",
                "" if ok else "  FAIL"))
            if not ok:
                failures.append("%s (%s) under ulimit -v %d: %s, want %s"
                                % (name, tool_name, limit_kb, r["ended"],
                                   "the crop" if tool_name == "crop" else "a refusal for memory"))

    print("\nbaseline (1 x 1 PNG): " + ", ".join("%s %.0f MB" % (n, m) for n, m in baseline.items()))
    print("limits: %g s and %g MB beyond the baseline per run (one 32767 x 32767 picture more for real data)"
          % (args.seconds, args.megabytes))
    subprocess.call(["rm", "-rf", workdir])
    if failures:
        print("\n%d over the limits:" % len(failures))
        for f in failures:
            print("  " + f)
        return 1
    print("all within the limits")
    return 0


if __name__ == "__main__":
    sys.exit(main())
