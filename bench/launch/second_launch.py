#!/usr/bin/env python3
"""Second launch → exit: how long `tellowisp --toggle` takes to hand its arguments to the
running instance and end, next to the floor of a GIO-only hand-over to the same instance.

    bench/launch/second_launch.py PROGRAM GIO_FLOOR [RUNS]

The running instance lives on a private X server and D-Bus session (the e2e Session). Each
timed `--toggle` starts a recording; an untimed `--cancel` then brings it back to Idle, so
every timed launch meets the same state. The floor sends the same switches. A launch without
a switch, which the running instance ignores, shows the hand-over alone. Prints median and min–max in milliseconds.
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "support"))
from session import Session  # noqa: E402

IDENTIFIER = "app.tellowisp.Tellowisp"


def timed(command, env):
    started = time.perf_counter()
    code = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    elapsed = (time.perf_counter() - started) * 1000
    if code != 0:
        raise SystemExit(f"{command[0]} ended with {code}")
    return elapsed


def name_has_owner(env):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                          "org.freedesktop.DBus.NameHasOwner", f"string:{IDENTIFIER}"],
                         env=env, capture_output=True, text=True).stdout
    return "boolean true" in out


def figure(name, values):
    return f"{name}: median {statistics.median(values):.1f} ms ({min(values):.1f}–{max(values):.1f}), {len(values)} runs"


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    program, floor = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    with Session("bench-second-launch") as s:
        s.start_pulse()
        app = s.launch(program)
        deadline = time.monotonic() + 90
        while not name_has_owner(s.env):
            if time.monotonic() > deadline or not app.alive():
                raise SystemExit("the first instance did not come up:\n" + app.stderr())
            time.sleep(0.1)
        time.sleep(3.0)  # let the first instance finish its start-up work
        env = dict(s.env)
        toggles, floors, plain, plain_floors = [], [], [], []
        for _ in range(runs):
            toggles.append(timed([program, "--toggle"], env))
            timed([program, "--cancel"], env)
            floors.append(timed([floor, IDENTIFIER, "--toggle"], env))
            timed([floor, IDENTIFIER, "--cancel"], env)
            plain.append(timed([program], env))
            plain_floors.append(timed([floor, IDENTIFIER], env))
        if not app.alive():
            raise SystemExit("the first instance ended during the bench:\n" + app.stderr())
    print(figure("second launch --toggle → exit", toggles))
    print(figure("GIO-only hand-over --toggle (floor)", floors))
    print(f"ratio to the floor (medians): {statistics.median(toggles) / statistics.median(floors):.2f}")
    # Without a switch the running instance does nothing: the hand-over alone.
    print(figure("second launch without a switch → exit", plain))
    print(figure("GIO-only hand-over without a switch (floor)", plain_floors))
    print(f"ratio to the floor (medians): {statistics.median(plain) / statistics.median(plain_floors):.2f}")


if __name__ == "__main__":
    main()
