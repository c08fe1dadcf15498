#!/usr/bin/python3
"""The page's capture in the real program under Xvfb, with and without a busy machine. Prints
figures; asserts nothing.

- click train: a click every 100 ms played into the e2e PulseAudio microphone; 30 s recordings,
  with and without `nproc` busy loops at the program's own priority; the clicks found in what the
  native side receives (the streamed blocks and the stop's WAV) against the clicks the recording's
  time held, and their spacing;
- press -> first captured sample, first dictation of a run and later ones, with and without the
  load (the road bench's measure: noise into the microphone, the recording found in a reference
  recording of it);
- lost starts: presses under load whose page neither started recording ("recorder started") nor
  said why ("recorder failed") within 15 s;
- memory: PSS of the web process before and after a 115 s dictation.

    /usr/bin/python3 bench/road/capture.py --program build/src/app/tellowisp-testing \\
        --align build/bench/road/bench_road_align [--clicks 2] [--starts 30] [--runs 2] [--later 4] [--long 115]

Each figure is printed with the load average of the minute it was taken in.
"""
import argparse
import base64
import json
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import road  # noqa: E402
from road import KEY, RATE, Keyboard, Reference, Road, Signal, first_sample, spread, web_processes  # noqa: E402
from session import Session, wait_for  # noqa: E402
from speech_standin import SpeechStandin  # noqa: E402

CLICK_EVERY_S = 0.100

# Put after the road's page script: the whole recording as the native side puts it together.
WHOLE = r"""
(() => {
  const inner = window.__TELLOWISP_BRIDGE__;
  let blocks = [];
  window.__TELLOWISP_BRIDGE__ = {
    invoke(cmd, args) {
      if (cmd === 'stream_audio') {
        if (args.seq === 0) blocks = [];
        blocks.push(atob(args.samples));
      }
      if (cmd === 'submit_audio') {
        const wav = atob(String(args.audioBase64));
        const samples = (args.stream ? blocks.join('') : '') + wav.slice(44);
        window.__e2e.report({ kind: 'recording', rate: new DataView(Uint8Array.from(wav.slice(24, 28), (c) => c.charCodeAt(0)).buffer).getUint32(0, true),
                              durationMs: args.durationMs, samples: btoa(samples) });
        blocks = [];
      }
      return inner.invoke(cmd, args);
    },
  };
})();
"""


def load_average():
    return os.getloadavg()[0]


class Load:
    """`nproc` busy loops at our own priority, for as long as it is entered."""

    def __enter__(self):
        self.loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 4)]
        time.sleep(1.0)
        return self

    def __exit__(self, *exc):
        for p in self.loops:
            p.kill()
            p.wait()


class NoLoad:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass


class Clicks:
    """A click (4 ms of 2 kHz) every 100 ms into the sink, from a file of `minutes`: the player and
    the PulseAudio daemon run at a real-time priority, so that the busy loops starve neither and
    the microphone carries every click (a starved player plays silence: clicks missing that no
    part of the program lost)."""

    def __init__(self, env, workdir, pulse_pid, minutes=20):
        n = int(RATE * CLICK_EVERY_S)
        click = [int(20000 * math.sin(2 * math.pi * 2000 * i / RATE)) if i < RATE * 0.004 else 0 for i in range(n)]
        path = os.path.join(workdir, "clicks.raw")
        with open(path, "wb") as f:
            f.write(struct.pack(f"<{n}h", *click) * int(minutes * 60 / CLICK_EVERY_S))
        subprocess.run(["chrt", "-a", "-f", "-p", "10", str(pulse_pid)], check=True, timeout=30)
        self.proc = subprocess.Popen(["chrt", "-f", "10", "pacat", "--playback", "--device=e2e", f"--rate={RATE}",
                                      "--channels=1", "--format=s16le", "--latency-msec=300", path], env=env)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def onsets(samples, rate):
    peak = max((abs(x) for x in samples), default=0)
    threshold, quiet = peak / 3, int(rate * 0.040)
    out, below = [], quiet
    for i, x in enumerate(samples):
        if abs(x) > threshold:
            if below >= quiet:
                out.append(i / rate)
            below = 0
        else:
            below += 1
    return out


def recordings(s):
    out = []
    for m in s.messages():
        if m.startswith("{") and '"recording"' in m:
            try:
                out.append(json.loads(m))
            except json.JSONDecodeError:
                pass
    return out


def web_pss_mb(pid):
    """Proportional set size of the web processes under `pid`, in MB."""
    total = 0
    for p, _ in web_processes(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except OSError:
            continue
    return total / 1024


def record(rd, seconds):
    """One dictation of `seconds` through the shortcut; returns the recording the page handed over."""
    app = rd.app
    started = app.stderr().count("[overlay] recorder started")
    before = len(recordings(rd.s))
    rd.keyboard.shortcut()
    wait_for(lambda: app.stderr().count("[overlay] recorder started") > started, "the recorder started", timeout=60)
    time.sleep(seconds)
    rd.keyboard.shortcut()
    got = wait_for(lambda: recordings(rd.s)[before:], "the recording", timeout=120)[0]
    wait_for(lambda: not rd.s.window("Tellowisp Dictation").mapped, "the overlay hidden", timeout=120)
    time.sleep(0.5)
    return got


def click_figures(rd, seconds, load):
    with load:
        la = load_average()
        got = record(rd, seconds)
    raw = base64.b64decode(got["samples"])
    samples = struct.unpack(f"<{len(raw) // 2}h", raw[: len(raw) // 2 * 2])
    found = onsets(samples, got["rate"])
    expected = got["durationMs"] / 1000 / CLICK_EVERY_S
    gaps = [(b - a) * 1000 for a, b in zip(found, found[1:])]
    broken = [g for g in gaps if abs(g - 100) > 15]
    return {"kept": min(len(found), expected) / expected, "clicks": len(found), "expected": expected,
            "audio_s": len(samples) / got["rate"], "duration_s": got["durationMs"] / 1000, "gaps": gaps,
            "broken": broken, "load": la}


def lost_starts(rd, n):
    """Presses under load whose page neither records nor says why within 15 s."""
    lost, failed, la = 0, 0, []
    with Load():
        for _ in range(n):
            app = rd.app
            log = app.stderr()
            ok, bad = log.count("[overlay] recorder started"), log.count("[overlay] recorder failed")
            rd.keyboard.shortcut()
            try:
                wait_for(lambda: app.stderr().count("[overlay] recorder started") > ok
                         or app.stderr().count("[overlay] recorder failed") > bad, "", timeout=15)
            except AssertionError:
                lost += 1
                subprocess.run(["xdotool", "key", "Escape"], env=rd.s.env, timeout=30)
            la.append(load_average())
            if app.stderr().count("[overlay] recorder failed") > bad:
                failed += 1
                time.sleep(3)
            else:
                time.sleep(1.0)
                rd.keyboard.shortcut()
            try:
                wait_for(lambda: not rd.s.window("Tellowisp Dictation").mapped, "", timeout=30)
            except AssertionError:
                pass
            time.sleep(0.5)
    return lost, failed, la


def start_latency(rd, args, workdir, load):
    first, later, la = [], [], []
    for _ in range(args.runs):
        rd.launch()
        for i in range(1 + args.later):
            with load:
                la.append(load_average())
                d = rd.dictate(1.5)
            found = first_sample(args.align, workdir, rd.reference, d["submit"], d["first"])
            if found and found[2] >= road.FIT:
                (first if i == 0 else later).append(found[0] * 1000)
    return first, later, la


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", required=True)
    p.add_argument("--align", required=True)
    p.add_argument("--clicks", type=int, default=2, help="30 s click recordings, each with and without load")
    p.add_argument("--click-seconds", type=float, default=30)
    p.add_argument("--starts", type=int, default=30, help="presses under load for the lost starts")
    p.add_argument("--runs", type=int, default=2, help="program starts for press -> first sample")
    p.add_argument("--later", type=int, default=4)
    p.add_argument("--long", type=float, default=115, help="seconds of the memory dictation (0: none)")
    args = p.parse_args()
    args.program, args.align = os.path.abspath(args.program), os.path.abspath(args.align)
    args.probe, args.keyring = None, False

    out = []
    with Session("bench-capture") as s, SpeechStandin(KEY) as speech, tempfile.TemporaryDirectory() as workdir:
        s.start_pulse()
        pulse = s._procs[-1]
        s.write_settings({"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "en",
                          "autostart": False, "usage_prompted": True})
        probe = os.path.join(workdir, "whole.js")
        with open(probe, "w") as f:
            f.write(WHOLE)
        args.probe = probe
        reference = Reference(s.env)
        try:
            rd = Road(args, s, speech, reference)
            if args.clicks:
                train = Clicks(s.env, workdir, pulse.pid)
                rd.launch()
                for name, load in (("quiet", NoLoad), ("busy", Load)):
                    for _ in range(args.clicks):
                        f = click_figures(rd, args.click_seconds, load())
                        out.append(f"  clicks, {name} (load {f['load']:.1f}): {f['kept'] * 100:.2f} % kept"
                                   f" ({f['clicks']} of {f['expected']:.0f}); {f['audio_s']:.2f} s of audio for"
                                   f" {f['duration_s']:.2f} s recorded; spacing {spread(f['gaps'], digits=1)};"
                                   f" {len(f['broken'])} off by more than 15 ms")
                        print(out[-1], file=sys.stderr, flush=True)
                if args.starts:
                    lost, failed, la = lost_starts(rd, args.starts)
                    out.append(f"  lost starts under load: {lost} of {args.starts} ({failed} said why);"
                               f" load {min(la):.1f}-{max(la):.1f}")
                    print(out[-1], file=sys.stderr, flush=True)
                train.stop()
            if args.runs:
                signal = Signal(s.env, workdir)
                try:
                    for name, load in (("quiet", NoLoad), ("busy", Load)):
                        first, later, la = start_latency(rd, args, workdir, load())
                        out.append(f"  press -> first captured sample, {name} (load {min(la):.1f}-{max(la):.1f}):"
                                   f" first {spread(first)}; later {spread(later)}")
                        print(out[-1], file=sys.stderr, flush=True)
                finally:
                    signal.stop()
            if args.long:
                rd.launch()
                time.sleep(2)
                before = web_pss_mb(rd.app.proc.pid)
                la = load_average()
                record(rd, args.long)
                time.sleep(3)
                after = web_pss_mb(rd.app.proc.pid)
                out.append(f"  web process PSS (load {la:.1f}): {before:.1f} MB before a {args.long:.0f} s dictation,"
                           f" {after:.1f} MB after ({after - before:+.1f} MB)")
                print(out[-1], file=sys.stderr, flush=True)
            rd.app.stop()
        finally:
            reference.stop()
    print(f"page capture of {args.program}:")
    print("\n".join(out))


if __name__ == "__main__":
    main()
