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
- fresh programs: the first press of each of N newly launched programs, launched and pressed under
  `nproc` busy loops: lost starts (as above) and press -> first captured sample of those presses;
- where a start's time goes: the native side's road marks (the press taken, the overlay shown,
  "start-recording" emitted) and the page's (the start event, the settings, the microphone, the
  audio context, the capture, the first samples), each from the press, for the presses above;
- memory: PSS of the web process before and after a 115 s dictation.

    /usr/bin/python3 bench/road/capture.py --program build/src/app/tellowisp-testing \\
        --align build/bench/road/bench_road_align [--clicks 2] [--starts 30] [--runs 2] [--later 4] [--long 115]
        [--fresh 30]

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


# Put after the road's page script: the page's road marks of each start, reported once its first
# samples are in (a report during the start would take the page's time from the start it measures),
# or 16 s after its start event when they never come.
MARKS = r"""
(() => {
  let marks = [];
  const flush = () => {
    if (marks.length) window.__e2e.report({ kind: 'marks', marks });
    marks = [];
  };
  window.__TELLOWISP_ROAD__ = (step, at) => {
    if (step === 'start event') {
      flush();
      setTimeout(flush, 16000);
    }
    marks.push([step, at]);
    if (step === 'first samples') setTimeout(flush, 0);
  };
})();
"""
# The steps of a start, in their order: the native side's, then the page's.
NATIVE_STEPS = ("shortcut", "overlay-shown", "start-recording")
PAGE_STEPS = ("start event", "settings", "microphone", "audio context", "capture: worklet",
              "capture: script-processor", "first samples")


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


def all_marks(rd):
    """Every road mark of the session so far, native and page's: (wall-clock ms, step)."""
    out = []
    for program in rd.s._programs:
        for line in program.stderr().splitlines():
            if line.startswith("[road] "):
                _, step, at = line.split()
                out.append((float(at), step))
    for m in rd.s.messages():
        if m.startswith("{") and '"marks"' in m:
            try:
                out += [(at, step) for step, at in json.loads(m)["marks"]]
            except (json.JSONDecodeError, KeyError, ValueError):
                pass
    return sorted(out)


def trace(rd, presses):
    """Each step's time from the press (median, min-max), over the presses at these wall-clock
    times (s); a step counts the first mark of its name within 15 s of its press."""
    marks = all_marks(rd)
    steps = {}
    for pressed in (p * 1000 for p in sorted(presses)):
        end = pressed + 15000
        seen = set()
        for at, step in marks:
            if pressed - 50 <= at < end and step not in seen and step in NATIVE_STEPS + PAGE_STEPS:
                seen.add(step)
                steps.setdefault(step, []).append(at - pressed)
    return "; ".join(f"{step} {spread(steps[step], digits=1)}" for step in NATIVE_STEPS + PAGE_STEPS if step in steps)


def start_latency(rd, args, workdir, load):
    first, later, la, presses = [], [], [], ([], [])
    for _ in range(args.runs):
        rd.launch()
        for i in range(1 + args.later):
            with load:
                la.append(load_average())
                d = rd.dictate(1.5)
            presses[i > 0].append((d["submit"]["startEpoch"] - d["to_page"]) / 1000)
            found = first_sample(args.align, workdir, rd.reference, d["submit"], d["first"])
            if found and found[2] >= road.FIT:
                (first if i == 0 else later).append(found[0] * 1000)
    return first, later, la, presses


def first_press(rd, args, workdir):
    """The first press of a program just launched: "lost", "failed" or "started", with press ->
    first captured sample (ms, or None) and the press's wall-clock time."""
    app = rd.app
    log = app.stderr()
    ok, bad = log.count("[overlay] recorder started"), log.count("[overlay] recorder failed")
    submitted = len(rd.submits())
    pressed = rd.keyboard.shortcut()
    epoch = rd.keyboard.pressed_epoch
    try:
        wait_for(lambda: app.stderr().count("[overlay] recorder started") > ok
                 or app.stderr().count("[overlay] recorder failed") > bad, "", timeout=15, interval=0.01)
    except AssertionError:
        subprocess.run(["xdotool", "key", "Escape"], env=rd.s.env, timeout=30)
        return "lost", None, epoch
    if app.stderr().count("[overlay] recorder failed") > bad:
        return "failed", None, epoch
    time.sleep(max(0.0, pressed + 1.5 - time.monotonic(), 0.8))
    rd.keyboard.shortcut()
    try:
        submit = wait_for(lambda: rd.submits()[submitted:], "", timeout=60, interval=0.02)[0]
    except AssertionError:
        return "started", None, epoch
    found = first_sample(args.align, workdir, rd.reference, submit, pressed)
    return "started", found[0] * 1000 if found and found[2] >= road.FIT else None, epoch


def fresh_programs(rd, args, workdir):
    """The first press of `args.fresh` programs, each launched and pressed under load."""
    outcomes, delays, la, presses = [], [], [], []
    for i in range(args.fresh):
        with Load():
            rd.launch()
            la.append(load_average())
            outcome, delay, epoch = first_press(rd, args, workdir)
            try:
                wait_for(lambda: not rd.s.window("Tellowisp Dictation").mapped, "", timeout=30)
            except AssertionError:
                pass
        outcomes.append(outcome)
        presses.append(epoch)
        if delay is not None:
            delays.append(delay)
        print(f"  fresh program {i + 1}/{args.fresh}: {outcome}" + (f", first sample at {delay:.0f} ms" if delay
              is not None else ""), file=sys.stderr, flush=True)
    return outcomes, delays, la, presses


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
    p.add_argument("--fresh", type=int, default=30, help="programs launched for their first press under load")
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
            f.write(WHOLE + MARKS)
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
            if args.runs or args.fresh:
                signal = Signal(s.env, workdir)
                try:
                    for name, load in (("quiet", NoLoad), ("busy", Load)) if args.runs else ():
                        first, later, la, presses = start_latency(rd, args, workdir, load())
                        out.append(f"  press -> first captured sample, {name} (load {min(la):.1f}-{max(la):.1f}):"
                                   f" first {spread(first)}; later {spread(later)}")
                        out.append(f"    where the time goes, {name}, from the press: first {trace(rd, presses[0])}")
                        out.append(f"      later {trace(rd, presses[1])}")
                        print("\n".join(out[-3:]), file=sys.stderr, flush=True)
                    if args.fresh:
                        outcomes, delays, la, presses = fresh_programs(rd, args, workdir)
                        out.append(f"  fresh programs under load (load {min(la):.1f}-{max(la):.1f}), first press of"
                                   f" {args.fresh}: {outcomes.count('lost')} lost, {outcomes.count('failed')} said"
                                   f" why; press -> first captured sample {spread(delays)}")
                        out.append(f"    where the time goes, fresh programs, from the press: {trace(rd, presses)}")
                        print("\n".join(out[-2:]), file=sys.stderr, flush=True)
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
