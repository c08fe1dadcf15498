#!/usr/bin/python3
"""The idle program's CPU against the floor's, to the nanosecond, and where it goes. Figures only;
asserts nothing. In a loopback-only network namespace, about 4 minutes with the defaults:

    unshare --net -- sh -c 'ip link set lo up && exec /usr/bin/python3 bench/road/idle.py'

table.py's idle rows count clock ticks (10 ms): at a few tenths of a percent over 60 s that is a
handful of ticks per process. Here each process's CPU is the sum of its threads' run time
(/proc/PID/task/*/schedstat, in ns), taken in slices from the page's load on and from the last
dictation on, so that the settling after each shows apart from the steady idle; the busiest
threads of each process are named with their wake-ups per second (voluntary switches, as
table.py counts them). Threads that end within a slice are not counted (their time is lost with them).
"""
import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import road  # noqa: E402
import table  # noqa: E402
from session import Session  # noqa: E402
from speech_standin import SpeechStandin  # noqa: E402


def threads(pid):
    """Thread id -> (name, run time in ns, voluntary context switches)."""
    runs = road.thread_schedstats(pid)
    return {t: (name, runs[t][1], switches) for t, (name, switches) in table.switches(pid).items() if t in runs}


def slice_of(groups, seconds):
    """{group: {process label: (cpu %, [(ms, wake-ups/s, thread)])}} over `seconds`."""
    pids = {g: table.tree(p) for g, p in groups.items()}
    before = {p: threads(p) for ps in pids.values() for p in ps}
    at = time.monotonic()
    time.sleep(seconds)
    span = time.monotonic() - at
    out = {}
    for g, ps in pids.items():
        for p in ps:
            now, was = threads(p), before[p]
            rows = sorted(((ns - was[t][1]) / 1e6, (sw - was[t][2]) / span, f"{name}:{t}")
                          for t, (name, ns, sw) in now.items() if t in was)[::-1]
            ms = sum(r[0] for r in rows)
            out.setdefault(g, {})[f"{table.name_of(p)}:{p}"] = (ms / span / 10, rows[:3])
    return out


def show(label, s, load_avg):
    total = {g: sum(v[0] for v in procs.values()) for g, procs in s.items()}
    ratio = total["ours"] / total["floor"] if total["floor"] else float("inf")
    print(f"{label}: ours {total['ours']:.3f}% vs floor {total['floor']:.3f}%: {ratio:.2f}x  [load {load_avg:.1f}]")
    for g in ("ours", "floor"):
        for proc, (pct, rows) in s[g].items():
            busy = ", ".join(f"{n} {ms:.1f} ms {w:.2f}/s" for ms, w, n in rows if ms > 0.05 or w > 0.05)
            print(f"    {g} {proc.split(':')[0]} {pct:.3f}%" + (f" ({busy})" if busy else ""))
    sys.stdout.flush()


def slices(label, groups, count, seconds):
    for k in range(count):
        show(f"{label}, {k * seconds:.0f}-{(k + 1) * seconds:.0f} s", slice_of(groups, seconds), table.load())


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--program", help="the testing build of the program (default: in --build)")
    p.add_argument("--slices", type=int, default=6, help="slices after the load and after the dictations")
    p.add_argument("--slice", type=float, default=15, help="seconds of each slice")
    p.add_argument("--dictations", type=int, default=10)
    p.add_argument("--seconds", type=float, default=1.5, help="seconds of each dictation")
    args = p.parse_args()
    args.program = os.path.abspath(args.program or os.path.join(args.build, "src", "app", "tellowisp-testing"))
    args.keyring, args.probe = False, None
    with Session("bench-idle", tray_host=False) as s, SpeechStandin(road.KEY) as speech, tempfile.TemporaryDirectory() as workdir:
        s.start_pulse()
        # Without a tray host the settings window stands in for the tray: a second web view.
        tray = table.TimedTray(s.env["DBUS_SESSION_BUS_ADDRESS"])
        s.write_settings({"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "en",
                          "autostart": False, "usage_prompted": True})
        signal, reference = road.Signal(s.env, workdir), road.Reference(s.env)
        try:
            r = road.Road(args, s, speech, reference)
            floor = table.Floor(s)
            r.launch()
            groups = {"ours": r.app.proc.pid, "floor": floor.pid}
            print(f"program: {args.program}")
            slices("from the page's load", groups, args.slices, args.slice)
            for _ in range(args.dictations):
                r.dictate(args.seconds)
            slices(f"after {args.dictations} dictations of {args.seconds:g} s", groups, args.slices, args.slice)
            floor.stop()
            r.app.stop()
        finally:
            signal.stop()
            reference.stop()
            tray.stop()


if __name__ == "__main__":
    main()
