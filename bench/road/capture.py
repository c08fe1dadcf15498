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
  "start-recording" emitted) and the page's (the start event, the audio context asked to wake,
  which holds the page's thread while the sound output starts, the settings, the microphone, the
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
CLICK_S = 0.004
HUM = 400  # the bed under the clicks: far below their threshold, never exactly zero for 2 samples
ZERO_RUN = 8  # exact zeros in a row (0.5 ms at 16 kHz) that are put-in silence, not the hum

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
PAGE_STEPS = ("start event", "audio context asked", "settings", "microphone", "audio context", "capture: worklet",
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
    """A click (4 ms of 2 kHz) every 100 ms into the sink, from a file of `minutes`, over a soft
    hum that never rests on zero: a run of exact zeros in a recording is then silence put in
    where samples were missing, not the train's own. The player and the PulseAudio daemon run at
    a real-time priority, so that the busy loops starve neither and the microphone carries every
    click (a starved player plays silence: clicks missing that no part of the program lost)."""

    def __init__(self, env, workdir, pulse_pid, minutes=20):
        n = int(RATE * CLICK_EVERY_S)
        # 150 Hz fits the 100 ms period whole, so the hum runs on without a seam.
        hum = [HUM * math.sin(2 * math.pi * 150 * i / RATE + 0.3) for i in range(n)]
        click = [int(hum[i] + (20000 * math.sin(2 * math.pi * 2000 * i / RATE) if i < RATE * 0.004 else 0))
                 for i in range(n)]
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


def zero_runs(samples, rate):
    """Runs of at least ZERO_RUN exact zeros after the first sound, as (start s, length ms)."""
    out, start = [], None
    first = next((i for i, x in enumerate(samples) if x), len(samples))
    for i in range(first, len(samples) + 1):
        zero = i < len(samples) and samples[i] == 0
        if zero and start is None:
            start = i
        elif not zero and start is not None:
            if i - start >= ZERO_RUN:
                out.append((start / rate, (i - start) * 1000 / rate))
            start = None
    return out


def train_figures(samples, rate, duration_s):
    """Where the clicks a recording lacks went: each missing click's place, the spacing around it
    (a spacing of k periods plus or minus some milliseconds: time dropped or put in) and the
    put-in silence near it; the clicks due are those of the period grid over the recording's
    time, a click that the edges cut counted only where all of it fits."""
    found = onsets(samples, rate)
    audio_s = len(samples) / rate
    zeros = zero_runs(samples, rate)
    lost, gaps = [], []
    for a, b in zip(found, found[1:]):
        g = b - a
        k = max(1, round(g / CLICK_EVERY_S))
        gaps.append(g * 1000)
        if k > 1:
            near = sum(ms for t, ms in zeros if a < t < b)
            lost.append({"at": a + CLICK_EVERY_S, "n": k - 1, "gap_ms": g * 1000,
                         "off_ms": (g - k * CLICK_EVERY_S) * 1000, "zeros_ms": near})
    if found:
        head = int((found[0] + 1e-6) / CLICK_EVERY_S)
        tail = int((audio_s - found[-1] - CLICK_S + 1e-6) / CLICK_EVERY_S)
        # Time the page recorded but never handed over holds clicks too.
        short = max(0, int((duration_s - audio_s) / CLICK_EVERY_S))
        due = len(found) + sum(x["n"] for x in lost) + head + tail + short
    else:
        head = tail = short = 0
        due = max(1, int(duration_s / CLICK_EVERY_S))
    return {"found": found, "due": due, "lost": lost, "edges": (head, tail, short), "gaps": gaps,
            "zeros": zeros, "audio_s": audio_s}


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


def thread_waits(pid):
    """Each thread of the web processes under `pid`: name -> [ms run, ms waited for a processor,
    times run] (their /proc schedstat), the threads of one name added up."""
    out = {}
    for p, _ in web_processes(pid):
        for name, run, wait, slices in road.thread_schedstats(p).values():
            w = out.setdefault(name, [0.0, 0.0, 0])
            w[0] += run / 1e6
            w[1] += wait / 1e6
            w[2] += slices
    return out


def engine_log(path, since):
    """The web engine's media warnings written since byte `since`, the same text counted once."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            f.seek(since)
            text = f.read()
    except OSError:
        return {}
    out = {}
    for line in text.splitlines():
        # "0:00:12.345 pid 0x... WARN category file:line:function:<element> message"
        parts = line.split(None, 5)
        if len(parts) == 6 and parts[3] in ("WARN", "ERROR"):
            key = parts[5].split(" ", 1)[-1][:160]
            out[key] = out.get(key, 0) + 1
    return out


def click_figures(rd, seconds, load, log=None):
    since = os.path.getsize(log) if log and os.path.exists(log) else 0
    with load:
        waits = thread_waits(rd.app.proc.pid)
        got = record(rd, seconds)
        after = thread_waits(rd.app.proc.pid)
        # At the end: a minute's average taken as the loops begin is still the quiet one.
        la = load_average()
    raw = base64.b64decode(got["samples"])
    samples = struct.unpack(f"<{len(raw) // 2}h", raw[: len(raw) // 2 * 2])
    f = train_figures(samples, got["rate"], got["durationMs"] / 1000)
    f.update({"kept": len(f["found"]) / f["due"], "clicks": len(f["found"]), "expected": f["due"],
              "duration_s": got["durationMs"] / 1000, "broken": [g for g in f["gaps"] if abs(g - 100) > 15],
              "load": la, "engine": engine_log(log, since) if log else {},
              "waits": {k: [a - b for a, b in zip(v, waits.get(k, [0, 0, 0]))] for k, v in after.items()}})
    return f


def click_lines(f):
    """What a click recording says beyond its count: where each lost click went."""
    out = []
    head, tail, short = f["edges"]
    out.append(f"    due {f['expected']}: {f['clicks']} found, {sum(x['n'] for x in f['lost'])} missing between them,"
               f" {head} before the first, {tail} after the last, {short} in time not handed over")
    for x in f["lost"]:
        kind = "time dropped" if x["off_ms"] < -1 else "time put in" if x["off_ms"] > 1 else "replaced in place"
        out.append(f"    lost {x['n']} at {x['at']:.2f} s: spacing {x['gap_ms']:.1f} ms ({kind},"
                   f" {x['off_ms']:+.1f} ms); {x['zeros_ms']:.1f} ms of put-in silence there")
    z = f["zeros"]
    out.append(f"    put-in silence: {len(z)} runs, {sum(ms for _, ms in z):.1f} ms"
               + (f" (longest {max(ms for _, ms in z):.1f} ms at {max(z, key=lambda r: r[1])[0]:.2f} s)" if z else ""))
    for text, n in sorted(f["engine"].items(), key=lambda kv: -kv[1])[:6]:
        out.append(f"    engine: {n} x {text}")
    busiest = sorted(f["waits"].items(), key=lambda kv: -kv[1][1])[:8]
    out.append("    web threads waiting for a processor (ms waited / ms run / runs): "
               + "; ".join(f"{k} {v[1]:.0f}/{v[0]:.0f}/{v[2]}" for k, v in busiest))
    return out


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
    p.add_argument("--click-loads", default="quiet,busy", help="which of the click recordings: quiet, busy or both")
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
                # The engine's media warnings (a capture that could not keep up says so) to a file.
                log = os.path.join(workdir, "engine.log")
                saved = dict(s.env)
                s.env.update({"GST_DEBUG": "2", "GST_DEBUG_FILE": log, "GST_DEBUG_NO_COLOR": "1"})
                rd.launch()
                s.env.clear()
                s.env.update(saved)
                for name, load in (("quiet", NoLoad), ("busy", Load)):
                    if name not in args.click_loads.split(","):
                        continue
                    for _ in range(args.clicks):
                        f = click_figures(rd, args.click_seconds, load(), log)
                        out.append(f"  clicks, {name} (load {f['load']:.1f}): {f['kept'] * 100:.2f} % kept"
                                   f" ({f['clicks']} of {f['expected']:.0f}); {f['audio_s']:.2f} s of audio for"
                                   f" {f['duration_s']:.2f} s recorded; spacing {spread(f['gaps'], digits=1)};"
                                   f" {len(f['broken'])} off by more than 15 ms")
                        out.extend(click_lines(f))
                        print("\n".join(out[-len(click_lines(f)) - 1:]), file=sys.stderr, flush=True)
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
