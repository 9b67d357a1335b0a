#!/usr/bin/env python3
"""Plays the chime on a PulseAudio null sink and records its monitor: each
play must sound for most of the chime although the player's thread sleeps,
and nothing may sound once it is stopped (it plays looping until then).

usage: chime_device_test.py PATH/TO/chime_player
Exits 77 (skipped) when PulseAudio or parecord is missing.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

SKIP = 77


def main():
    player = sys.argv[1]
    if not shutil.which("pulseaudio") or not shutil.which("parecord") or not shutil.which("pactl"):
        print("PulseAudio tools missing")
        return SKIP
    work = tempfile.mkdtemp(prefix="vadrelle-chime-")
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=work, QT_QPA_PLATFORM="offscreen")
    env.pop("PULSE_SERVER", None)
    procs = []
    try:
        pulse = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--load=module-null-sink sink_name=nullsink",
             "--load=module-native-protocol-unix auth-anonymous=1"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(pulse)
        for _ in range(100):
            if subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        else:
            print("PulseAudio did not start")
            return SKIP
        subprocess.run(["pactl", "set-default-sink", "nullsink"], env=env, check=True)

        recording = os.path.join(work, "rec.wav")
        rec = subprocess.Popen(["parecord", "--latency-msec=10", "-d", "nullsink.monitor",
                                "--file-format=wav", "--format=s16le", "--rate=44100", "--channels=1",
                                recording], env=env)
        procs.append(rec)
        # The monitor delivers silence once the recorder is connected: wait
        # for it, or the first plays would go unrecorded.
        for _ in range(100):
            if os.path.exists(recording) and os.path.getsize(recording) > 44 + 8000:
                break
            time.sleep(0.1)
        else:
            print("the recorder did not start")
            return 1
        out = subprocess.run([player], env=env, capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            print("player failed:", out.returncode, out.stdout, out.stderr)
            return 1
        time.sleep(0.6)  # what a stop that does not stop would still play
        rec.terminate()
        rec.wait(timeout=10)

        with wave.open(recording) as w:
            rate = w.getframerate()
            frames = w.readframes(w.getnframes())
        samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
        win = rate // 100  # 10 ms
        peaks = [max((abs(x) for x in samples[i:i + win]), default=0) for i in range(0, len(samples), win)]
        loud = sum(1 for p in peaks if p > 1000)
        if os.environ.get("CHIME_DEBUG"):
            print(peaks)
        tail = peaks[-40:]  # the last 400 ms, long after the last stop

        ok = True
        if max(peaks, default=0) < 10000:
            print("no chime heard: peak", max(peaks, default=0))
            ok = False
        # Each pass sounds for some 250 ms of its 409 (two bursts); a sink fed
        # by the sleeping thread would give only its first buffer.
        if loud < 3 * 15:
            print("too little sound:", loud, "loud 10 ms windows for three plays")
            ok = False
        if max(tail, default=0) > 200:
            print("still sounding after the stop:", tail)
            ok = False
        return 0 if ok else 1
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
