#!/usr/bin/python3
"""The dictation road of the real program under Xvfb, measured from outside as a user meets it.
Prints figures (medians with min-max); asserts nothing about speed.

- page: "stop-recording" reaching the overlay page -> the page invoking submit_audio (10 s recordings);
- own work: the second press of the shortcut -> the text in a GTK entry, minus the paste's fixed
  200 ms of pauses (10 s, 60 s and 115 s recordings, a speech stand-in that answers at once; also
  less the stand-in's own time, its request's body read -> its answer written), with
  three of its steps apart from the program's road marks (TELLOWISP_ROAD_TRACE): the crossing (the
  page invoking submit_audio -> the command's body), the decode of the audio text and the encoding
  to Opus that the road waits for;
- memory of the longest recording: resident memory of the web process and of ours when the
  recording starts, just before it stops and once its text is in;
- press -> first captured sample, on the first dictation of a run and on later ones: a tone whose
  pitch jumps at random is played into the virtual microphone all the time, a reference recording
  of that microphone runs from the start, and the page's recording is found in it by
  cross-correlation; a recording that begins with silence is counted apart;
- web process memory over many dictations, against a bare GTK + WebKitGTK window as the floor.

    /usr/bin/python3 bench/road/road.py --program build/src/app/tellowisp-testing \\
        --align build/bench/road/bench_road_align [--runs 3] [--later 4] [--long 2] [--lengths 10,60,115]
        [--memory 100] [--keyring]

Uses the e2e session (tests/e2e/support) and its page-script hook (TELLOWISP_E2E_SCRIPT), so it runs
the testing build of the program.
"""
import argparse
import base64
import ctypes
import json
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "support"))
import speech_standin  # noqa: E402
from session import Session, wait_for  # noqa: E402
from speech_standin import SpeechStandin  # noqa: E402

KEY = "gsk_bench_0123456789abcdef"
TITLE = "Bench Text Target"
TEXT = "open the door please"
RATE = 16000
PASTE_PAUSES_S = 0.200
SILENCE = 300  # a sample below this (about -40 dBFS) carries none of the signal
FIT = 0.6  # a weaker correlation means the recording was not found in the reference

# Answer at once: the bench measures the program, not the recogniser. The stand-in's own times
# (milliseconds since 1970) are noted: the request's first line read, its body read whole, then
# answered.
STANDIN_TIMES = []
_standin_thread = threading.local()
_parse_multipart = speech_standin.parse_multipart


def _timed_parse(content_type, body):
    STANDIN_TIMES.append({"standin: request line": getattr(_standin_thread, "line_at", None),
                          "standin: body read": time.time() * 1000})
    return _parse_multipart(content_type, body)


def _recognise(audio, filename, grammar):
    STANDIN_TIMES[-1]["standin: parsed"] = time.time() * 1000
    return TEXT


speech_standin.parse_multipart = _timed_parse
speech_standin.recognise = _recognise


class BenchStandin(SpeechStandin):
    """The stand-in as the service meets the program's warm-up: its HEAD is answered and the
    connection kept, as the service keeps it (the stand-in alone answers 501 and closes it, so
    that the stop's request would open a connection of its own, which the program's road does
    not)."""

    def _handler(self):
        class Handler(super()._handler()):
            def parse_request(self):
                _standin_thread.line_at = time.time() * 1000
                return super().parse_request()

            def answer(self, status, value):
                super().answer(status, value)
                if status == 200 and STANDIN_TIMES:
                    STANDIN_TIMES[-1]["standin: answered"] = time.time() * 1000

            def do_HEAD(self):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()

        return Handler

# The stop's road in its order: the second press, the native side's marks (TELLOWISP_ROAD_TRACE),
# the page's (page.js), the stand-in's, and the text in the entry. Each step is timed from the one
# before it that was marked.
STOP_ROAD = ("press", "stop", "page: stop-recording", "stop: event", "stop: capture ended",
             "stop: blocks answered", "stop: tail", "page: invoke", "arrived", "decode", "decoded",
             "encoding", "key-wait", "key-ready", "encoded", "sent", "standin: request line",
             "standin: body read", "standin: parsed", "standin: answered", "answered", "clipboard", "kbd-made", "ctrl-v", "text")


def standin_ms(at):
    """The stand-in's own time on the road: from its request's body read whole to its answer
    written (parsing, checking, answering in a Python process). The bench's, not the program's."""
    if "standin: body read" in at and "standin: answered" in at:
        return at["standin: answered"] - at["standin: body read"]
    return 0.0


def stop_steps(at):
    """{"a -> b": ms} for the consecutive steps of STOP_ROAD present in `at` (step -> epoch ms)."""
    out, before = {}, None
    for step in STOP_ROAD:
        if step not in at:
            continue
        if before is not None:
            out[f"{before} -> {step}"] = at[step] - at[before]
        before = step
    return out


def spread(values, unit="ms", digits=0):
    if not values:
        return "none"
    f = f"{{:.{digits}f}}"
    return (f"{f.format(statistics.median(values))} {unit} ({f.format(min(values))}-{f.format(max(values))}),"
            f" n={len(values)}")


class Keyboard:
    """The shortcut Ctrl+Alt+Space through XTest, timed at the moment the X server has the press."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError("no X display " + display)
        self.keys = [self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(k)) for k in
                     (b"Control_L", b"Alt_L", b"space")]

    def shortcut(self):
        for k in self.keys[:-1]:
            self.xtst.XTestFakeKeyEvent(self.d, k, 1, 0)
        self.x.XSync(self.d, 0)
        self.xtst.XTestFakeKeyEvent(self.d, self.keys[-1], 1, 0)
        self.x.XSync(self.d, 0)
        pressed = time.monotonic()
        self.pressed_epoch = time.time()
        for k in reversed(self.keys):
            self.xtst.XTestFakeKeyEvent(self.d, k, 0, 0)
        self.x.XSync(self.d, 0)
        return pressed


class Signal:
    """Plays into the sink, for as long as it runs, noise between 300 and 3,000 Hz, so that any
    100 ms of it is found again in a recording without doubt. A minute of it is made up front
    and played in a loop: a busy machine must not starve the player, or the microphone would
    carry gaps."""

    def __init__(self, env, workdir):
        path = os.path.join(workdir, "signal.raw")
        subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", path,
                        "synth", "60", "whitenoise", "sinc", "300-3000", "vol", "0.5"], check=True, timeout=120)
        with open(path, "rb") as f:
            self.loop = f.read()
        self.proc = subprocess.Popen(["pacat", "--playback", "--device=e2e", f"--rate={RATE}", "--channels=1",
                                      "--format=s16le", "--latency-msec=300"], stdin=subprocess.PIPE, env=env)
        self.running = True
        threading.Thread(target=self._feed, daemon=True).start()

    def _feed(self):
        try:
            while self.running:
                self.proc.stdin.write(self.loop)  # blocks at the sink's pace
        except (BrokenPipeError, ValueError):
            pass

    def stop(self):
        self.running = False
        self.proc.kill()
        self.proc.wait()


class Reference:
    """A recording of the microphone from the start of the bench, with the clock of its samples:
    sample k was produced at t0 + k / RATE. t0 is the tightest bound the reads give (a sample
    cannot arrive before it was produced)."""

    def __init__(self, env):
        self.proc = subprocess.Popen(["parec", "--device=e2e_mic", f"--rate={RATE}", "--channels=1",
                                      "--format=s16le", "--latency-msec=10"], stdout=subprocess.PIPE, env=env)
        self.data = bytearray()
        self.t0 = math.inf
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 640)
            now = time.monotonic()
            if not chunk:
                return
            with self.lock:
                self.data += chunk
                self.t0 = min(self.t0, now - (len(self.data) // 2) / RATE)

    def snapshot(self):
        with self.lock:
            return bytes(self.data), self.t0

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def wav_samples(b64_head):
    raw = base64.b64decode(b64_head[: len(b64_head) // 4 * 4])
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        return None, None
    rate = struct.unpack_from("<I", raw, 24)[0]
    body = raw[44:]
    return rate, body[: len(body) // 2 * 2]


def first_sample(align, workdir, reference, submit, pressed):
    """(press -> first sample carrying the signal in seconds, leading silence in seconds, score)."""
    rate, body = wav_samples(submit["head"])
    if rate != RATE:
        return None
    samples = struct.unpack(f"<{len(body) // 2}h", body)
    lead = next((i for i, s in enumerate(samples) if abs(s) > SILENCE), None)
    if lead is None:
        return None
    # The first milliseconds after the sound begins carry the capture's start transient: the piece
    # is taken a little later, and the sound's start found from it.
    skip = RATE * 20 // 1000
    piece = body[2 * (lead + skip): 2 * (lead + skip + RATE * 60 // 1000)]
    ref, t0 = reference.snapshot()
    at = (pressed - t0) * RATE
    ref_path, piece_path = os.path.join(workdir, "reference.raw"), os.path.join(workdir, "piece.raw")
    with open(ref_path, "wb") as f:
        f.write(ref)
    with open(piece_path, "wb") as f:
        f.write(piece)
    out = subprocess.run([align, ref_path, piece_path, str(int(at - 0.2 * RATE)), str(int(at + 5 * RATE))],
                         capture_output=True, text=True, check=True).stdout.split()
    offset, score = int(out[0]), float(out[1])
    return t0 + (offset - skip) / RATE - pressed, lead / rate, score


def descendants(pid):
    children = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(d))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return int(f.read().split("VmRSS:")[1].split()[0]) / 1024
    except (OSError, IndexError, ValueError):
        return 0.0


def road_marks(text):
    """The program's road marks in `text`: step -> the wall-clock time in ms (the last of each)."""
    marks = {}
    for line in text.splitlines():
        if line.startswith("[road] "):
            _, step, at = line.split()
            marks[step] = float(at)
    return marks


def per_thread(pid, read):
    """Thread id -> read(the thread's /proc/PID/task/TID folder), for every thread of `pid`;
    threads gone meanwhile (or whose files no longer parse) are left out."""
    out = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tasks:
        try:
            out[tid] = read(f"/proc/{pid}/task/{tid}")
        except (OSError, ValueError, IndexError):
            continue
    return out


def _comm(folder):
    with open(f"{folder}/comm") as f:
        return f.read().strip()


def thread_names(pid):
    """Thread id -> name, of every thread of `pid`."""
    return per_thread(pid, _comm)


def _schedstat(folder):
    thread = _comm(folder)
    with open(f"{folder}/schedstat") as f:
        ran, waited, slices = (int(v) for v in f.read().split()[:3])
    return thread, ran, waited, slices


def thread_schedstats(pid):
    """Thread id -> (thread name, ns run on a CPU, ns runnable but waiting for one, times run) of
    every thread of `pid` (/proc/PID/task/TID/schedstat)."""
    return per_thread(pid, _schedstat)


def run_waits(pids):
    """(process name, thread name, tid) -> (nanoseconds run on a CPU, nanoseconds spent runnable
    but waiting for one), of every thread of `pids`."""
    out = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                process = f.read().strip()
        except OSError:
            continue
        for tid, (thread, ran, waited, _) in thread_schedstats(pid).items():
            out[(process, thread, tid)] = (ran, waited)
    return out


def web_processes(pid):
    """The web processes under `pid`, each with its /proc status text."""
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/status") as f:
                status = f.read()
        except OSError:
            continue
        if "\nName:\tWebKitWebProces" in "\n" + status:
            yield p, status


def web_process_mb(pid):
    """Resident memory of the web processes under `pid`, in MB."""
    return sum(int(status.split("VmRSS:")[1].split()[0]) for _, status in web_processes(pid)) / 1024


class Road:
    def __init__(self, args, s, speech, reference):
        self.args, self.s, self.speech, self.reference = args, s, speech, reference
        self.keyboard = Keyboard(s.env["DISPLAY"])
        self.changes = []
        target = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "entry.py"), TITLE], env=s.env,
                                  stdout=subprocess.PIPE, text=True)
        s._procs.append(target)
        if target.stdout.readline().strip() != "ready":
            raise RuntimeError("the text target did not start")
        threading.Thread(target=self._changes, args=(target.stdout,), daemon=True).start()
        win = s.wait_window(TITLE, lambda w: w.mapped)
        subprocess.run(["xdotool", "windowfocus", "--sync", win.id], env=s.env, timeout=30)
        self.script = open(os.path.join(HERE, "page.js"), encoding="utf-8").read()
        if args.probe:
            self.script += "\n" + open(args.probe, encoding="utf-8").read()
        self.app = None

    def _changes(self, stream):
        for line in stream:
            at, length = line.split()
            if int(length) > 0:
                self.changes.append(float(at))

    def launch(self):
        if self.app:
            self.app.stop()
            time.sleep(0.5)
        loaded = len([line for line in self.s.report() if line.startswith("loaded overlay ")])
        env = {"TELLOWISP_SPEECH_URL": self.speech.url, "TELLOWISP_ROAD_TRACE": "1"}
        if not self.args.keyring:
            env["GROQ_API_KEY"] = KEY
        self.app = self.s.launch(self.args.program, script=self.script, env=env)
        wait_for(lambda: len([line for line in self.s.report() if line.startswith("loaded overlay ")]) > loaded,
                 "the overlay page loaded", timeout=90)
        time.sleep(1.5)  # a user's first press comes a while after the start

    def submits(self):
        out = []
        for m in self.s.messages():
            if m.startswith("{"):
                try:
                    v = json.loads(m)
                except json.JSONDecodeError:
                    continue  # a line still being written: read whole at the next look
                if v.get("kind") == "submit":
                    out.append(v)
        return out

    def memory(self):
        return web_process_mb(self.app.proc.pid), rss_mb(self.app.proc.pid)

    def dictate(self, seconds):
        log = self.app.stderr()
        started = log.count("[overlay] recorder started")
        logged = len(log)
        submitted, changed = len(self.submits()), len(self.changes)
        mem_start = self.memory()
        first = self.keyboard.shortcut()
        first_epoch = self.keyboard.pressed_epoch
        wait_for(lambda: self.app.stderr().count("[overlay] recorder started") > started, "the recorder started",
                 interval=0.01)
        # Never shorter than the page's too-short rule, however late the recorder started.
        time.sleep(max(0.0, first + seconds - time.monotonic(), 0.8))
        mem_stop = self.memory()
        standin_seen = len(STANDIN_TIMES)
        # Ours, the bench's (its stand-in), the session's (X server, sound server, bus, the entry).
        watched = {self.app.proc.pid, *descendants(self.app.proc.pid), os.getpid(),
                   *(p.pid for p in self.s._procs if p.poll() is None)}
        waits = run_waits(watched)
        second = self.keyboard.shortcut()
        second_epoch = self.keyboard.pressed_epoch * 1000
        wait_for(lambda: len(self.changes) > changed, "the text in the entry", interval=0.01)
        waited = run_waits(watched)
        # Which threads ran, and which waited for a CPU, between the second press and the text.
        ran, starved = {}, {}
        for key, (r, w) in waited.items():
            r0, w0 = waits.get(key, (r, w))
            name = f"{key[0]}/{key[1]}"
            if r > r0:
                ran[name] = ran.get(name, 0.0) + (r - r0) / 1e6
            if w > w0:
                starved[name] = starved.get(name, 0.0) + (w - w0) / 1e6
        submit = wait_for(lambda: self.submits()[submitted:], "the page's submit_audio report", interval=0.02)[0]
        time.sleep(0.3)  # the end of the paste, and the program back to idle
        marks = road_marks(self.app.stderr()[logged:])
        steps = {}
        if {"arrived", "decode", "decoded", "encoding", "encoded"} <= marks.keys() and "invokeEpoch" in submit:
            steps = {"crossing": marks["arrived"] - submit["invokeEpoch"],
                     "decode": marks["decoded"] - marks["decode"],
                     "encoding": marks["encoded"] - marks["encoding"]}
            if {"key-wait", "key-ready"} <= marks.keys():
                # The key's read is its own step, not the encoding's.
                steps["key"] = marks["key-ready"] - marks["key-wait"]
                if marks["encoding"] <= marks["key-wait"] <= marks["encoded"]:
                    steps["encoding"] -= steps["key"]
        at = {"press": second_epoch, "text": second_epoch + (self.changes[changed] - second) * 1000,
              **{k: v for k, v in marks.items() if k in STOP_ROAD}, **submit.get("stopMarks", {})}
        if "stopEpoch" in submit:
            at["page: stop-recording"], at["page: invoke"] = submit["stopEpoch"], submit["invokeEpoch"]
        for times in STANDIN_TIMES[standin_seen:standin_seen + 1]:
            at.update({k: v for k, v in times.items() if v is not None})
        return {"first": first, "second": second, "text": self.changes[changed], "submit": submit,
                "to_page": submit["startEpoch"] - first_epoch * 1000, "steps": steps, "marks": marks,
                "road": stop_steps(at), "standin": standin_ms(at), "starved": starved, "ran": ran,
                "memory": (mem_start, mem_stop, self.memory())}


def keep(folder, d, found, reference):
    os.makedirs(folder, exist_ok=True)
    n = len([f for f in os.listdir(folder) if f.endswith(".wav")])
    with open(os.path.join(folder, f"{n:02d}.wav"), "wb") as f:
        f.write(base64.b64decode(d["submit"]["head"][: len(d["submit"]["head"]) // 4 * 4]))
    ref, t0 = reference.snapshot()
    with open(os.path.join(folder, "reference.raw"), "wb") as f:
        f.write(ref)
    with open(os.path.join(folder, "found.txt"), "a") as f:
        f.write(f"{n:02d} press at {(d['first'] - t0) * RATE:.0f} found {found}\n")


def measure_latency(road, args, workdir):
    start_first, start_later, silent, scores = [], [], [], []
    to_page_first, to_page_later = [], []
    # Per long length: page stop -> submit, own work, the steps apart, the streamed count, memory.
    longs = {n: {"stop": [], "own": [], "program": [], "crossing": [], "decode": [], "encoding": [], "key": [],
                 "streamed": 0,
                 "memory": []} for n in args.lengths}
    for run in range(args.runs):
        road.launch()
        plan = [(True, args.short)] + [(False, args.short)] * args.later
        plan += [(False, n) for n in args.lengths for _ in range(args.long)]
        for is_first, seconds in plan:
            d = road.dictate(seconds)
            if seconds in longs:
                f = longs[seconds]
                f["stop"].append(d["submit"]["stopToSubmit"])
                f["own"].append((d["text"] - d["second"] - PASTE_PAUSES_S) * 1000)
                f["program"].append(f["own"][-1] - d["standin"])
                for step, ms in d["steps"].items():
                    f[step].append(ms)
                f["streamed"] += 1 if d["submit"].get("streamed") else 0
                f["memory"].append(d["memory"])
            (to_page_first if is_first else to_page_later).append(d["to_page"])
            found = first_sample(args.align, workdir, road.reference, d["submit"], d["first"])
            if args.keep:
                keep(args.keep, d, found, road.reference)
            if found is None:
                continue
            delay, lead, score = found
            scores.append(score)
            if score < FIT:
                continue
            (start_first if is_first else start_later).append(delay * 1000)
            if lead > 0.05:
                silent.append(f"{lead * 1000:.0f} ms")
        print(f"  run {run + 1}/{args.runs} done", file=sys.stderr, flush=True)
    return longs, start_first, start_later, silent, scores, to_page_first, to_page_later


def measure_memory(road, args):
    road.launch()
    mb = []
    for i in range(args.memory):
        road.dictate(args.memory_seconds)
        time.sleep(0.2)
        mb.append(web_process_mb(road.app.proc.pid))
        if (i + 1) % 20 == 0:
            print(f"  memory: {i + 1}/{args.memory} dictations, {mb[-1]:.1f} MB", file=sys.stderr, flush=True)
    return mb


def floor_mb(s):
    bare = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "bare_window.py")], env=s.env,
                            stdout=subprocess.PIPE, text=True)
    s._procs.append(bare)
    if bare.stdout.readline().strip() != "ready":
        raise RuntimeError("the bare window did not load")
    time.sleep(3)
    mb = web_process_mb(bare.pid)
    bare.terminate()
    bare.wait()
    return mb


def slope(values, first):
    """Least-squares growth per step of values[first:]."""
    ys = values[first:]
    if len(ys) < 2:
        return 0.0
    xs = range(len(ys))
    mx, my = statistics.mean(xs), statistics.mean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", default=os.environ.get("TELLOWISP_BIN"), required=not os.environ.get("TELLOWISP_BIN"))
    p.add_argument("--align", required=True, help="the bench_road_align executable")
    p.add_argument("--runs", type=int, default=3, help="program starts for the latency figures")
    p.add_argument("--later", type=int, default=4, help="short dictations after the first, per run")
    p.add_argument("--long", type=int, default=2, help="dictations of each long length per run")
    p.add_argument("--short", type=float, default=1.5, help="seconds of a short dictation")
    p.add_argument("--lengths", default="10,60,115", help="seconds of the long dictations, comma-separated")
    p.add_argument("--memory", type=int, default=100, help="dictations of the memory figure (0: none)")
    p.add_argument("--memory-seconds", type=float, default=1.0)
    p.add_argument("--warm-up", type=int, default=10, help="dictations before memory growth is counted")
    p.add_argument("--keep", help="a folder that receives the recordings' heads and the reference, to look at")
    p.add_argument("--keyring", action="store_true",
                   help="the key in an unlocked Secret Service of the session, as users keep it,"
                        " rather than in GROQ_API_KEY")
    p.add_argument("--probe", help="a page script put after the bench's own, to look into a figure; its"
                                   " __e2e.report lines land in the session's report file")
    args = p.parse_args()
    args.program, args.align = os.path.abspath(args.program), os.path.abspath(args.align)
    args.lengths = [float(n) for n in args.lengths.split(",") if n]

    with Session("bench-road") as s, BenchStandin(KEY) as speech, tempfile.TemporaryDirectory() as workdir:
        s.start_pulse()
        if args.keyring:
            s.start_keyring()
            subprocess.run(["secret-tool", "store", "--label=bench", "service", "tellowisp", "username", "groq_api_key"],
                           input=KEY, text=True, env=s.env, check=True, timeout=30)
        s.write_settings({"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "en",
                                   "autostart": False, "usage_prompted": True})
        signal, reference = Signal(s.env, workdir), Reference(s.env)
        try:
            road = Road(args, s, speech, reference)
            figures = measure_latency(road, args, workdir) if args.runs > 0 else None
            memory = measure_memory(road, args) if args.memory > 0 else None
            road.app.stop()
            floor = floor_mb(s) if memory else None
        finally:
            signal.stop()
            reference.stop()

    print("dictation road in the real program (Xvfb, PulseAudio null sink, a speech stand-in that answers at once):")
    if figures:
        longs, start_first, start_later, silent, scores, to_page_first, to_page_later = figures
        for n, f in longs.items():
            print(f"  {n:.0f} s recording ({f['streamed']} of {len(f['own'])} streamed):")
            print(f"    page: stop -> submit_audio invoked   {spread(f['stop'], digits=1)}")
            print(f"    own work beyond the fixed 200 ms     {spread(f['own'])}")
            print(f"      less the stand-in's own time       {spread(f['program'])}")
            print(f"      of which the crossing              {spread(f['crossing'], digits=1)}")
            print(f"      the decode of the audio text       {spread(f['decode'], digits=1)}")
            print(f"      the encoding the road waits for    {spread(f['encoding'], digits=1)}")
            if f["key"]:
                print(f"      the wait for the key's read        {spread(f['key'], digits=2)}")
        n = max(longs)
        if longs[n]["memory"]:
            grow = lambda i, k: [m[k][i] - m[0][i] for m in longs[n]["memory"]]  # noqa: E731
            print(f"  memory of a {n:.0f} s recording (resident, against its start):")
            for i, who in ((0, "web process"), (1, "ours")):
                print(f"    {who:12s} at the stop {spread(grow(i, 1), unit='MB', digits=1)};"
                      f" once pasted {spread(grow(i, 2), unit='MB', digits=1)}")
        print(f"  press -> first captured sample, first dictation   {spread(start_first)}")
        print(f"  press -> first captured sample, later dictations  {spread(start_later)}")
        print(f"    of which press -> \"start-recording\" in the page: first {spread(to_page_first)};"
              f" later {spread(to_page_later)}")
        print(f"  recordings that begin with silence (> 50 ms)      {len(silent)} of {len(start_first) + len(start_later)}"
              + (f": {', '.join(silent)}" if silent else ""))
        print(f"  (fit of the recordings in the reference: correlation {spread(scores, unit='', digits=3)};"
              f" {sum(1 for x in scores if x < FIT)} below {FIT} left out)")
    if memory:
        w = min(args.warm_up, len(memory) - 1)
        print(f"  web process memory (resident), {len(memory)} dictations of {args.memory_seconds:.0f} s:")
        print(f"    after 1: {memory[0]:.1f} MB, after {w}: {memory[w - 1]:.1f} MB, after {len(memory)}: {memory[-1]:.1f} MB")
        print(f"    growth per dictation after the first {w}: {slope(memory, w) * 1000:+.0f} kB"
              f" ({memory[-1] - memory[w - 1]:+.1f} MB in all); over the last half:"
              f" {slope(memory, len(memory) // 2) * 1000:+.0f} kB")
        print(f"    floor (a bare GTK + WebKitGTK window): {floor:.1f} MB; ratio {memory[-1] / floor:.2f}")


if __name__ == "__main__":
    main()
