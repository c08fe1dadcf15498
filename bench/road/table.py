#!/usr/bin/python3
"""The stop, the start and the idle program against their floor, in one table. Figures only;
asserts nothing. One command, in a loopback-only network namespace, about 11 minutes:

    unshare --net -- sh -c 'ip link set lo up && exec /usr/bin/python3 bench/road/table.py'

(--build names the build folder, build/ by default; --save FILE keeps the figures as JSON and
--before FILE prints a saved run's column beside this one, e.g. one made on an older commit.)

Two rounds: a quiet one, then one with `nproc` busy loops running (the stop's rows only: idle CPU,
wake-ups and memory are taken in the quiet round, where "idle" means something, and start -> tray
too unless --busy-starts). Each figure
carries the load average (1 min) at the time it was taken; the machine may be shared.

Rows:
- own work at the stop: the second press -> the text in a GTK entry, minus the paste's fixed 200 ms,
  for 10 / 60 / 115 s dictations (road.py's measure, a speech stand-in that answers at once); of it,
  the stop's encoding (the program's road marks "encoding" -> "encoded") and, where the program marks
  it, the wait for the key (the first and the last road mark whose name holds "key"); the stand-in's
  own time (its request's body read -> its answer written, Python's work, not the program's) and the
  own work less it; then the road step by step (road.STOP_ROAD: the program's marks, the page's,
  the stand-in's), each step from the one before it (--stop-only: these rows alone, --times N
  dictations of each length);
- the stop's encoding and the hand-over of the upload to the HTTP client, natively
  (bench_upload_stop: the same code outside the program, over a warm loopback connection);
- start -> tray registered (RegisterStatusNotifierItem at a stand-in watcher), against the floor's
  start -> window mapped (bare_window.py: a bare GTK window with a WebKitGTK view);
- idle CPU over 60 s of the whole process tree, against the floor's tree over the same 60 s, before
  and after the dictations; wake-ups per thread of our own process over those 60 s
  (voluntary_ctxt_switches of /proc/PID/task/*);
- PSS of the process tree (smaps_rollup) against the floor's: idle, after 20 short dictations,
  after a 115 s one, with the main process's [heap] apart;
- then (quiet round, unless --no-capture-floor) the same PSS against the capture floor
  (bare_window.py --capture: a bare page that records through an audio worklet and nothing else),
  our program started anew: idle, then after 20 short dictations against the floor's 20 recordings.
  PSS splits a page shared by both trees between them, so each pair is measured with those two
  trees alone.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import road  # noqa: E402
from desktop_tray_host import TrayHost  # noqa: E402
from session import Session, wait_for  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def fig(values, load_avg, unit="ms"):
    """A figure: its values and the load average when they were taken."""
    return {"values": list(values), "load": load_avg, "unit": unit}


def tree(pid):
    return [pid] + road.descendants(pid)


def cpu_ticks(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total


def _switches(folder):
    with open(f"{folder}/status") as f:
        status = f.read()
    name = status.split("Name:\t", 1)[1].split("\n", 1)[0]
    return name, int(status.split("voluntary_ctxt_switches:\t", 1)[1].split()[0])


def switches(pid):
    """Thread id -> (name, voluntary context switches) of the process's threads."""
    return road.per_thread(pid, _switches)


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def heap_kb(pid):
    """Resident [heap] of the process."""
    try:
        with open(f"/proc/{pid}/smaps") as f:
            lines = f.read().splitlines()
    except OSError:
        return 0
    for i, line in enumerate(lines):
        if line.endswith("[heap]"):
            for follow in lines[i + 1:i + 30]:
                if follow.startswith("Rss:"):
                    return int(follow.split()[1])
    return 0


def pss_by_mapping(pid):
    """kB of PSS per mapping name of the process ("[anon]" for the unnamed ones)."""
    out, name = {}, None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split()
                if head and "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                    name = os.path.basename(head[5]) if len(head) > 5 else "[anon]"
                elif line.startswith("Pss:") and name:
                    out[name] = out.get(name, 0) + int(head[1])
    except OSError:
        pass
    return out


def tree_pss_mb(pid):
    return sum(pss_kb(p) for p in tree(pid)) / 1024


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def idle(ours, floor, seconds):
    """CPU (% of one processor) of both trees, ours per process, and wake-ups per second of our
    own process's threads, over the same window."""
    procs = tree(ours)
    a = {p: cpu_ticks([p]) for p in procs}
    a_floor, a_sw, at = cpu_ticks(tree(floor)), switches(ours), time.monotonic()
    time.sleep(seconds)
    b = {p: cpu_ticks([p]) for p in procs}
    b_floor, b_sw, span = cpu_ticks(tree(floor)), switches(ours), time.monotonic() - at
    per = {f"{name_of(p)}:{p}": (b[p] - a[p]) / TICK / span * 100 for p in procs}
    wakes = sorted(((b_sw[t][1] - a_sw[t][1]) / span, f"{b_sw[t][0]}:{t}") for t in b_sw if t in a_sw)[::-1]
    return {"ours": sum(per.values()), "per_process": per, "floor": (b_floor - a_floor) / TICK / span * 100,
            "wakes": wakes, "load": load()}


def memory(ours, floor):
    return {"ours": tree_pss_mb(ours), "floor": tree_pss_mb(floor), "heap": heap_kb(ours) / 1024,
            "per_process": {f"{name_of(p)}:{p}": pss_kb(p) / 1024 for p in tree(ours)},
            "floor_per_process": {f"{name_of(p)}:{p}": pss_kb(p) / 1024 for p in tree(floor)},
            "main_mappings": pss_by_mapping(ours), "load": load()}


class TimedTray(TrayHost):
    """The stand-in watcher, noting when each item registers."""

    def __init__(self, address):
        self.registered = []
        super().__init__(address)

    def _method(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.registered.append(time.monotonic())
        return super()._method(conn, sender, path, iface, method, params, invocation)


class Floor:
    """bare_window.py: start -> window mapped, then kept open as the idle and memory floor."""

    def __init__(self, s):
        started = time.monotonic()
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "bare_window.py"), "--mapped"],
                                     env=s.env, stdout=subprocess.PIPE, text=True)
        s._procs.append(self.proc)
        self.mapped_ms = None
        for line in self.proc.stdout:
            if line.strip() == "mapped" and self.mapped_ms is None:
                self.mapped_ms = (time.monotonic() - started) * 1000
            if line.strip() == "ready":
                break
        self.pid = self.proc.pid

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class CaptureFloor(Floor):
    """bare_window.py --capture: the least page that records, driven through its standard input."""

    def __init__(self, s, seconds):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "bare_window.py"), "--capture",
                                      "--seconds", str(seconds)], env=s.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        s._procs.append(self.proc)
        self._wait("ready")
        self.pid = self.proc.pid

    def _wait(self, word):
        for line in self.proc.stdout:
            if line.strip() == word:
                return
        raise RuntimeError(f"the capture floor ended before {word!r}")

    def record(self, count):
        self.proc.stdin.write(f"record {count}\n")
        self.proc.stdin.flush()
        self._wait("recorded")

    def worklets(self):
        """The audio contexts alive in the floor's web process (one worklet thread each)."""
        return sum(1 for p in tree(self.pid) for name in road.thread_names(p).values() if "AudioWorklet" in name)

    def settle(self, limit=30):
        """Waits until the closed contexts are gone (the engine frees them at a garbage collection,
        which the floor's page brings on): at most the one made ahead and one more. Returns how
        many are alive."""
        end = time.monotonic() + limit
        while self.worklets() > 2 and time.monotonic() < end:
            self.proc.stdin.write("collect\n")
            self.proc.stdin.flush()
            time.sleep(1)
        return self.worklets()


def start_to_tray(args, s, tray, times):
    """Start -> the tray's registration, `times` starts of the program; the floor's start -> window
    mapped as many times."""
    ours, floor = [], []
    for _ in range(times):
        before = len(tray.registered)
        started = time.monotonic()
        app = s.launch(args.program, env={"TELLOWISP_SPEECH_URL": "http://127.0.0.1:9/openai/v1"})
        try:
            wait_for(lambda: len(tray.registered) > before, "the tray registered", timeout=60, interval=0.005)
            ours.append((tray.registered[before] - started) * 1000)
        finally:
            app.stop()
        time.sleep(0.5)
        f = Floor(s)
        floor.append(f.mapped_ms)
        f.stop()
    return fig(ours, load()), fig(floor, load())


def dictations(r, lengths, times=1):
    """Own work, encoding, key wait and the stop's road step by step for each length."""
    out = {}
    for n in [n for n in lengths for _ in range(times)]:
        d = r.dictate(n)
        key = sorted(v for k, v in d["marks"].items() if "key" in k)
        row = out.setdefault(n, {"own": [], "program": [], "standin": [], "encoding": [], "key": [], "road": {},
                                 "load": load()})
        own = (d["text"] - d["second"] - road.PASTE_PAUSES_S) * 1000
        row["own"].append(own)
        row["standin"].append(d["standin"])
        row["program"].append(own - d["standin"])
        for step, ms in d["road"].items():
            row["road"].setdefault(step, []).append(ms)
        for kind in ("starved", "ran"):
            for thread, ms in d[kind].items():
                row.setdefault(kind, {}).setdefault(thread, []).append(ms)
        if "encoding" in d["steps"]:
            row["encoding"].append(d["steps"]["encoding"])
        if len(key) >= 2:
            row["key"].append(key[-1] - key[0])
    return out


def native(args):
    exe = os.path.join(args.build, "bench", "upload", "bench_upload_stop")
    lengths = ",".join(f"{n:g}" for n in args.lengths)
    out = subprocess.run([exe, str(args.native_runs), lengths], capture_output=True, text=True, check=True,
                         timeout=300).stdout
    rows = {}
    for line in out.splitlines():
        name, rest = line.split(": ", 1)
        rows[name] = {"text": rest, "median": float(rest.split()[0]), "load": load()}
    return rows


def busy_loops():
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count())]


def measure(args):
    results = {"program": args.program, "quiet": {}, "busy": {}}
    with Session("bench-table", tray_host=False) as s, road.BenchStandin(road.KEY) as speech, tempfile.TemporaryDirectory() as workdir:
        s.start_pulse()
        tray = TimedTray(s.env["DBUS_SESSION_BUS_ADDRESS"])
        s.write_settings({"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "en",
                          "autostart": False, "usage_prompted": True})
        signal, reference = road.Signal(s.env, workdir), road.Reference(s.env)
        args.keyring, args.probe = False, None
        loops = []
        try:
            for phase in args.rounds.split(","):
                out = results[phase]
                if phase == "busy":
                    loops = busy_loops()
                    time.sleep(2)
                if not args.stop_only:
                    print(f"  {phase}: native figures", file=sys.stderr, flush=True)
                    out["native"] = native(args)
                if (phase == "quiet" or args.busy_starts) and not args.stop_only:
                    print(f"  {phase}: start -> tray", file=sys.stderr, flush=True)
                    out["tray"], out["floor_window"] = start_to_tray(args, s, tray, args.starts)
                r = road.Road(args, s, speech, reference) if phase == "quiet" else r
                r.launch()
                if phase == "quiet" and not args.stop_only:
                    floor = Floor(s)
                    time.sleep(3)
                    print("  quiet: idle, before dictations", file=sys.stderr, flush=True)
                    out["idle_before"] = idle(r.app.proc.pid, floor.pid, args.idle)
                    out["pss_idle"] = memory(r.app.proc.pid, floor.pid)
                    print(f"  quiet: {args.short_count} short dictations", file=sys.stderr, flush=True)
                    for _ in range(args.short_count):
                        r.dictate(args.short)
                    time.sleep(1)
                    out["pss_20"] = memory(r.app.proc.pid, floor.pid)
                if args.stop_only:
                    # As after the quiet round's short dictations: the run's first dictation also
                    # starts the session's keyring (D-Bus activation), which no user's pays.
                    r.dictate(args.short)
                print(f"  {phase}: dictations of {args.lengths} s", file=sys.stderr, flush=True)
                out["stop"] = {f"{n:g}": v for n, v in dictations(r, args.lengths, args.times).items()}
                if phase == "quiet" and not args.stop_only:
                    time.sleep(1)
                    out["pss_long"] = memory(r.app.proc.pid, floor.pid)
                    print("  quiet: idle, after dictations", file=sys.stderr, flush=True)
                    out["idle_after"] = idle(r.app.proc.pid, floor.pid, args.idle)
                    floor.stop()
                if phase == "quiet" and not args.stop_only and args.capture_floor:
                    print("  quiet: against the capture floor", file=sys.stderr, flush=True)
                    r.launch()
                    floor = CaptureFloor(s, args.short)
                    time.sleep(3)
                    out["pss_capture_idle"] = memory(r.app.proc.pid, floor.pid)
                    for _ in range(args.short_count):
                        r.dictate(args.short)
                    floor.record(args.short_count)
                    alive = floor.settle()
                    out["pss_capture_20"] = memory(r.app.proc.pid, floor.pid)
                    out["pss_capture_20"]["floor_contexts"] = alive
                    floor.stop()
                r.app.stop()
                r.app = None
                time.sleep(0.5)
        finally:
            for p in loops:
                p.kill()
                p.wait()
            signal.stop()
            reference.stop()
            tray.stop()
    return results


def median(values):
    return f"{statistics.median(values):.1f}" if values else "-"


def spread(values):
    if not values:
        return "-"
    if len(values) == 1:
        return f"{values[0]:.1f}"
    return f"{statistics.median(values):.1f} ({min(values):.1f}-{max(values):.1f})"


def per_process_mb(m):
    """Our processes' PSS of a memory figure, by process name."""
    return ", ".join(f"{k.split(':')[0]} {v:.1f}" for k, v in m.get("per_process", {}).items())


def rows(res):
    """(label, {phase: text}) in the table's order."""
    out = []
    for phase in ("quiet", "busy"):
        ph = res.get(phase, {})
        for n, row in ph.get("stop", {}).items():
            out.append((f"own work at the stop, {n} s [{phase}]", f"{spread(row['own'])} ms", f"load {row['load']:.1f}"))
            if row.get("program"):
                out.append((f"  of it the stand-in's own (body read -> answer written), {n} s [{phase}]",
                            f"{spread(row['standin'])} ms", ""))
                out.append((f"  the program's own (less the stand-in's), {n} s [{phase}]",
                            f"{spread(row['program'])} ms", ""))
            out.append((f"  of it the stop's encoding (road marks), {n} s [{phase}]", f"{spread(row['encoding'])} ms", ""))
            if row["key"]:
                out.append((f"  of it the key wait (road marks), {n} s [{phase}]", f"{spread(row['key'])} ms", ""))
            for step in sorted(row.get("road", {}), key=lambda k: road.STOP_ROAD.index(k.split(" -> ")[1])):
                out.append((f"    road: {step}, {n} s [{phase}]", f"{spread(row['road'][step])} ms", ""))
            # The threads that waited longest for a CPU between the press and the text (summed
            # over the dictations, of threads with the same name).
            for kind, label in (("starved", "waited for a CPU"), ("ran", "ran on a CPU")):
                threads = row.get(kind, {})
                top = sorted(threads, key=lambda t: -sum(threads[t]))[:8]
                if top:
                    out.append((f"  {label}, press -> text, {n} s [{phase}]",
                                ", ".join(f"{t} {statistics.median(threads[t]):.1f}" for t in top)
                                + " ms (medians)", ""))
        for name, v in ph.get("native", {}).items():
            out.append((f"native: {name} [{phase}]", v["text"], f"load {v['load']:.1f}"))
        if "tray" in ph:
            t, f = ph["tray"], ph["floor_window"]
            ratio = statistics.median(t["values"]) / statistics.median(f["values"])
            out.append((f"start -> tray registered [{phase}]",
                        f"{spread(t['values'])} ms vs floor window {spread(f['values'])} ms: {ratio:.2f}x",
                        f"load {t['load']:.1f}"))
        for key, label in (("idle_before", "before dictations"), ("idle_after", "after dictations")):
            if key in ph:
                i = ph[key]
                ratio = i["ours"] / i["floor"] if i["floor"] else float("inf")
                top = ", ".join(f"{name} {rate:.2f}/s" for rate, name in i["wakes"][:4])
                over = sum(1 for rate, _ in i["wakes"] if rate > 1.0)
                per = ", ".join(f"{k.split(':')[0]} {v:.2f}%" for k, v in i.get("per_process", {}).items())
                out.append((f"idle CPU over 60 s, {label}",
                            f"{i['ours']:.2f}% vs floor {i['floor']:.2f}%: {ratio:.2f}x ({per})",
                            f"load {i['load']:.1f}"))
                out.append((f"  wake-ups per thread, {label}", f"{over} threads over 1/s; most: {top}", ""))
        for key, label in (("pss_idle", "idle"), ("pss_20", "after 20 dictations"), ("pss_long", "after a 115 s one")):
            if key in ph:
                m = ph[key]
                out.append((f"process tree PSS, {label}",
                            f"{m['ours']:.1f} MB vs floor {m['floor']:.1f} MB: {m['ours'] / m['floor']:.2f}x"
                            f" ({per_process_mb(m)}; main [heap] {m['heap']:.1f} MB)", f"load {m['load']:.1f}"))
        for key, label in (("pss_capture_idle", "idle"), ("pss_capture_20", "after 20 dictations / recordings")):
            if key in ph:
                m = ph[key]
                if "floor_contexts" in m:
                    label += f" (floor's audio contexts alive: {m['floor_contexts']})"
                out.append((f"process tree PSS against the capture floor, {label}",
                            f"{m['ours']:.1f} MB vs capture floor {m['floor']:.1f} MB: {m['ours'] / m['floor']:.2f}x"
                            f" ({per_process_mb(m)})",
                            f"load {m['load']:.1f}"))
    idle_map = res.get("quiet", {}).get("pss_idle", {}).get("main_mappings")
    for key, label in (("pss_20", "after 20 dictations"), ("pss_long", "after the long one")):
        later = res.get("quiet", {}).get(key, {}).get("main_mappings")
        if idle_map and later:
            grown = sorted(((later.get(k, 0) - idle_map.get(k, 0)) / 1024, k) for k in set(idle_map) | set(later))
            top = ", ".join(f"{k} {d:+.1f}" for d, k in grown[::-1][:5] if d > 0.05)
            out.append((f"  main process PSS growth since idle, {label} (MB)", top or "none", ""))
    return out


def print_table(res, before=None):
    now = rows(res)
    old = {label: text for label, text, _ in rows(before)} if before else {}
    width = max(len(label) for label, _, _ in now)
    print(f"\nprogram: {res['program']}" + (f"\nbefore:  {before['program']}" if before else ""))
    for label, text, at in now:
        line = f"{label:<{width}}  {text}"
        if at:
            line += f"  [{at}]"
        if label in old:
            line += f"\n{'':<{width}}  before: {old[label]}"
        print(line)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--program", help="the testing build of the program (default: in --build)")
    p.add_argument("--lengths", default="10,60,115")
    p.add_argument("--short", type=float, default=1.5, help="seconds of each short dictation")
    p.add_argument("--short-count", type=int, default=20)
    p.add_argument("--idle", type=float, default=60, help="seconds of each idle window")
    p.add_argument("--starts", type=int, default=3, help="starts for the start -> tray figure")
    p.add_argument("--busy-starts", action="store_true",
                   help="start -> tray with the busy loops too (a start then takes 10-20 s here)")
    p.add_argument("--native-runs", type=int, default=15)
    p.add_argument("--times", type=int, default=1, help="dictations of each length per round")
    p.add_argument("--stop-only", action="store_true",
                   help="the stop's rows alone (no native, start, idle or memory figures)")
    p.add_argument("--rounds", default="quiet,busy", help="which rounds to run, of quiet,busy")
    p.add_argument("--no-capture-floor", dest="capture_floor", action="store_false",
                   help="leave out the PSS rows against the capture floor")
    p.add_argument("--save", help="write the figures to this JSON file")
    p.add_argument("--before", help="a saved run to print beside this one")
    p.add_argument("--show", help="print a saved run (no measuring)")
    args = p.parse_args()
    if args.show:
        with open(args.show) as f:
            res = json.load(f)
    else:
        args.build = os.path.abspath(args.build)
        args.program = os.path.abspath(args.program or os.path.join(args.build, "src", "app", "tellowisp-testing"))
        args.lengths = [float(n) for n in args.lengths.split(",") if n]
        started = time.monotonic()
        res = measure(args)
        res["minutes"] = (time.monotonic() - started) / 60
        if args.save:
            with open(args.save, "w") as f:
                json.dump(res, f, indent=1)
    before = None
    if args.before:
        with open(args.before) as f:
            before = json.load(f)
    print_table(res, before)
    if "minutes" in res:
        print(f"(measured in {res['minutes']:.1f} min)")


if __name__ == "__main__":
    main()
