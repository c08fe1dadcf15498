#!/usr/bin/python3
"""Start → tray registered: how long the program takes from its start until a notification-area
host holds its icon, side by side with the floor, a bare GTK + WebKitGTK window
(bench/road/bare_window.py) from its start until its window is on the X server.

    /usr/bin/python3 bench/launch/startup.py --program build/src/app/tellowisp-testing \\
        [--program OTHER_BUILD ...] [--runs 15]

Each start gets a fresh e2e session (private X server and D-Bus session, temporary HOME) with a
StatusNotifier host of the bench's own; the programs and the floor take turns, so that a busy
machine weighs on every figure alike. Also printed: start → the overlay's page loaded (the shell's
report line, read every 5 ms), and start → the floor's page loaded. Each figure comes with the
one-minute load average of the machine during its runs: the figures only compare when that is low.
Prints median and min–max in milliseconds; asserts nothing.
"""
import argparse
import ctypes
import os
import re
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "support"))
from desktop_tray_host import TrayHost  # noqa: E402
from session import Session  # noqa: E402

BARE_WINDOW = os.path.join(HERE, "..", "road", "bare_window.py")
LIMIT_S = 60


class TimedHost(TrayHost):
    """The test's host, noting when the first item registers."""

    def __init__(self, address):
        self.registered_at = None
        super().__init__(address)

    def _method(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem" and self.registered_at is None:
            self.registered_at = time.monotonic()
        super()._method(conn, sender, path, iface, method, params, invocation)


class MapWatch:
    """The moment the first top-level window is mapped on the session's X server, seen from a
    connection of its own (SubstructureNotify on the root window)."""

    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError("no X display " + display)
        self.x.XSelectInput(self.d, self.x.XDefaultRootWindow(self.d), self.SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.d, 0)
        self.mapped_at = None
        threading.Thread(target=self._wait, daemon=True).start()

    def _wait(self):
        event = (ctypes.c_long * 24)()
        while True:
            self.x.XNextEvent(self.d, event)
            if ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0] == self.MAP_NOTIFY:
                self.mapped_at = time.monotonic()
                return


def wait_for(what, predicate, proc):
    deadline = time.monotonic() + LIMIT_S
    while time.monotonic() < deadline:
        value = predicate()
        if value is not None:
            return value
        if proc.poll() is not None:
            raise SystemExit(f"{what}: the process ended with {proc.returncode}")
        time.sleep(0.005)
    raise SystemExit(f"{what}: not within {LIMIT_S} s")


def report_line_at(path, pattern):
    """Polls the report file; the moment `pattern` is first seen there."""
    rx = re.compile(pattern, re.M)
    with open(path, encoding="utf-8", errors="replace") as f:
        return time.monotonic() if rx.search(f.read()) else None


def start_program(program):
    """One start of the program: (start → tray registered, start → overlay page loaded) in ms."""
    with Session("bench-startup", tray_host=False) as s:
        host = TimedHost(s.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            started = time.monotonic()
            app = s.launch(program)
            wait_for("the tray", lambda: host.registered_at, app.proc)
            loaded = wait_for("the overlay page", lambda: report_line_at(s.report_path, r"^loaded overlay "), app.proc)
            return (host.registered_at - started) * 1000, (loaded - started) * 1000
        finally:
            s._programs and s._programs[-1].stop()
            host.stop()


def start_floor():
    """One start of the floor: (start → window mapped, start → page loaded) in ms."""
    with Session("bench-startup-floor", tray_host=False) as s:
        watch = MapWatch(s.env["DISPLAY"])
        started = time.monotonic()
        bare = subprocess.Popen(["/usr/bin/python3", BARE_WINDOW], env=s.env, stdout=subprocess.PIPE, text=True)
        try:
            if bare.stdout.readline().strip() != "ready":
                raise SystemExit("the bare window did not load")
            loaded = time.monotonic()
            mapped = wait_for("the bare window", lambda: watch.mapped_at, bare)
            return (mapped - started) * 1000, (loaded - started) * 1000
        finally:
            bare.terminate()
            bare.wait()


def spread(values):
    return f"{statistics.median(values):6.0f} ms ({min(values):.0f}–{max(values):.0f})"


def load_text(loads):
    return f"load {statistics.median(loads):.1f} ({min(loads):.1f}–{max(loads):.1f})"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", action="append", required=True,
                   help="a build of the program (testing build); give several to compare them")
    p.add_argument("--runs", type=int, default=15)
    args = p.parse_args()
    programs = [os.path.abspath(x) for x in args.program]

    # One untimed start of each, so that every timed one finds the files in the page cache.
    for program in programs:
        start_program(program)
    start_floor()

    tray = {x: [] for x in programs}
    page = {x: [] for x in programs}
    loads = {x: [] for x in programs}
    floor_window, floor_page, floor_loads = [], [], []
    for i in range(args.runs):
        for program in programs:
            loads[program].append(os.getloadavg()[0])
            registered, loaded = start_program(program)
            tray[program].append(registered)
            page[program].append(loaded)
        floor_loads.append(os.getloadavg()[0])
        mapped, loaded = start_floor()
        floor_window.append(mapped)
        floor_page.append(loaded)
        print(f"  run {i + 1}/{args.runs}", file=sys.stderr, flush=True)

    print(f"start-up under Xvfb, {args.runs} starts each (median, min–max), {os.cpu_count()} CPUs:")
    window = statistics.median(floor_window)
    print(f"  floor, bare GTK + WebKitGTK window: start → window mapped {spread(floor_window)};"
          f" → page loaded {spread(floor_page)}; {load_text(floor_loads)}")
    for program in programs:
        ratio = statistics.median(tray[program]) / window
        print(f"  {program}:")
        print(f"    start → tray registered {spread(tray[program])}, {ratio:.2f}× the floor's window;"
              f" {load_text(loads[program])}")
        print(f"    start → overlay page loaded {spread(page[program])}")


if __name__ == "__main__":
    main()
