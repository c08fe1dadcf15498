"""Whole-program test bench for the desktop integration.

Each Bench gets its own X server (Xvfb, display chosen by the server), its own D-Bus session,
a notification-area host on that bus, and temporary HOME / XDG folders; the program runs with
GSettings' memory backend, so nothing reaches the user's own desktop. A script injected into
one of the program's pages (TELLOWISP_E2E_SCRIPT) reports the events that page receives and
runs the commands the test asks for, through the shell's e2e report file.
"""

import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "support"))
from outside import OutsideSink  # noqa: E402

PROGRAM = os.environ.get("TELLOWISP_BIN") or os.environ.get("TELLOWISP_PROGRAM", "")

# Listens to the page's events and reports each one, then runs the test's steps in order: a
# command ([name, args]) reports its reply; ["wait", event] waits for the next such event, which
# is how the test says "go on". Written against the raw bridge, apart from the page's modules.
PAGE_SCRIPT = r"""
(() => {
  const ipc = (window.__TELLOWISP_IPC__ ||= {});
  const callbacks = (ipc.callbacks ||= new Map());
  ipc.runCallback ||= (id, payload) => { const cb = callbacks.get(id); if (cb) cb(payload); };
  const post = (m) => window.webkit.messageHandlers.tellowispE2e.postMessage(m);
  const invoke = async (cmd, args) => {
    const reply = JSON.parse(await window.webkit.messageHandlers.tellowisp.postMessage(
      JSON.stringify({ cmd, args })));
    if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
    return reply.ok ?? null;
  };
  const STEPS = __STEPS__;
  // A quiet page never ends a dictation by itself (its microphone error would cancel it after a
  // moment): only the test's switches and keys move the phase.
  if (__QUIET__) {
    window.__TELLOWISP_BRIDGE__ = {
      invoke: (cmd, args) =>
        cmd === 'cancel_dictation' || cmd === 'submit_audio' ? Promise.resolve(null) : invoke(cmd, args),
    };
  }
  const waiting = [];
  let next = 900000;
  for (const name of ['start-recording', 'stop-recording', 'cancel-recording',
                      'transcription-error', 'transcription-done', 'settings-changed']) {
    const id = next++;
    callbacks.set(id, (e) => {
      post('event ' + name + ' ' + JSON.stringify(e.payload));
      for (const w of waiting.splice(0)) if (w.name === name) w.resolve(); else waiting.push(w);
    });
    invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler: id })
      .catch((err) => post('listen-failed ' + name + ' ' + err));
  }
  post('script-ready');
  (async () => {
    await new Promise((r) => setTimeout(r, 300));
    for (let i = 0; i < STEPS.length; i++) {
      const [cmd, args] = STEPS[i];
      if (cmd === 'wait') {
        await new Promise((resolve) => waiting.push({ name: args, resolve }));
        post('waited ' + i);
        continue;
      }
      try { post('reply ' + i + ' ok ' + JSON.stringify(await invoke(cmd, args || {}))); }
      catch (err) { post('reply ' + i + ' err ' + JSON.stringify(err)); }
    }
  })();
})();
"""


class Bench:
    def __init__(self, page="overlay", settings=None, steps=(), quiet=None, tray_host=True):
        if quiet is None:
            quiet = page == "overlay"
        if not PROGRAM:
            raise RuntimeError("TELLOWISP_BIN is not set")
        self.tmp = tempfile.mkdtemp(prefix="tellowisp-desktop-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.config = os.path.join(self.tmp, "config")
        self.runtime = os.path.join(self.tmp, "runtime")
        for d in (self.home, self.config, self.runtime):
            os.makedirs(d, mode=0o700)
        self.report = os.path.join(self.tmp, "report.txt")
        self.script = os.path.join(self.tmp, "page.js")
        with open(self.script, "w") as f:
            f.write(PAGE_SCRIPT.replace("__STEPS__", json.dumps(list(steps)))
                    .replace("__QUIET__", "true" if quiet else "false"))
        open(self.report, "w").close()
        if settings is not None:
            self.write_settings(settings)
        self.page = page
        self.procs = []
        # Nothing the program asks for leaves this machine (support/outside.py).
        self.outside = OutsideSink()
        self._start_x()
        self._start_bus()
        # A desktop without a notification area until start_tray_host().
        self.tray = None
        if tray_host:
            self.start_tray_host()
        self.program = None
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")

    # ---- the environment -----------------------------------------------------------------

    def _start_x(self):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-noreset", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()

    def _start_bus(self):
        self.dbus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.bus_address = self.dbus.stdout.readline().decode().strip()
        self.dbus.stdout.close()

    def env(self, **extra):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "GSETTINGS_BACKEND": "memory",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "TELLOWISP_E2E_REPORT": self.report,
            "TELLOWISP_E2E_SCRIPT": self.script,
            "TELLOWISP_E2E_SCRIPT_LABEL": self.page,
            "GROQ_API_KEY": "",
        })
        env.update(self.outside.env())
        env.update(extra)
        return env

    def start_tray_host(self):
        from desktop_tray_host import TrayHost
        self.tray = TrayHost(self.bus_address)
        return self.tray

    # ---- the program ---------------------------------------------------------------------

    def start(self, *args, **env):
        with open(self.stderr_path, "wb") as err:
            self.program = subprocess.Popen([PROGRAM, *args], env=self.env(**env),
                                            stdout=subprocess.DEVNULL, stderr=err)
        return self.program

    def second_launch(self, *args, timeout=60):
        """Runs the program again; returns its exit code."""
        p = subprocess.run([PROGRAM, *args], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stderr_lines(self, prefix):
        return [l for l in self.stderr().splitlines() if l.startswith(prefix)]

    def report_lines(self):
        with open(self.report, encoding="utf-8", errors="replace") as f:
            return [l.rstrip("\n") for l in f]

    def events(self, label=None, name=None, repeats=False):
        """The events the scripted page received, as (name, payload) in order. A start (and its
        stop) sent once more after a late ready report is left out unless `repeats`: the page
        drops it when it heard the first, and the script's own listener hears both."""
        label = label or self.page
        out = []
        for line in self.report_lines():
            prefix = "message %s event " % label
            if line.startswith(prefix):
                ev, _, payload = line[len(prefix):].partition(" ")
                value = json.loads(payload) if payload else None
                if not repeats and isinstance(value, dict) and value.get("again") is True:
                    continue
                if name is None or ev == name:
                    out.append((ev, value))
        return out

    def wait_until(self, predicate, timeout=60, what="condition"):
        end = time.time() + timeout
        while time.time() < end:
            value = predicate()
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %s\nreport:\n%s\nstderr:\n%s" % (
            what, "\n".join(self.report_lines()[-30:]), self.stderr()[-3000:]))

    def wait_for_page(self, label=None, count=1):
        label = label or self.page
        self.wait_until(lambda: sum(1 for l in self.report_lines()
                                    if l == "message %s script-ready" % label) >= count,
                        what="the %s page's script" % label)
        # Let the listeners' registrations reach the native side.
        time.sleep(0.5)

    def wait_for_event(self, name, count=1, label=None, timeout=60):
        return self.wait_until(lambda: len(self.events(label, name)) >= count and self.events(label, name),
                               timeout=timeout, what="%d× %s" % (count, name))

    def reply(self, index, label=None, timeout=60):
        """The reply to step `index` of the page's script: (ok, value)."""
        prefix = "message %s reply %d " % (label or self.page, index)
        line = self.wait_until(lambda: next((l for l in self.report_lines() if l.startswith(prefix)), None),
                               timeout=timeout, what="the reply to step %d" % index)
        status, _, value = line[len(prefix):].partition(" ")
        return status == "ok", json.loads(value)

    # ---- X windows -----------------------------------------------------------------------

    def visible_window_ids(self):
        """(X window id, width, height) of every viewable window of the program."""
        if not self.program:
            return []
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.program.pid)],
                           env=self.env(), capture_output=True, text=True)
        found = []
        for wid in r.stdout.split():
            g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=self.env(),
                               capture_output=True, text=True).stdout
            vals = dict(l.split("=", 1) for l in g.split() if "=" in l)
            if "WIDTH" in vals:
                found.append((int(wid), int(vals["WIDTH"]), int(vals["HEIGHT"])))
        return found

    def visible_windows(self):
        """(width, height) of every viewable window of the program."""
        return [(w, h) for _, w, h in self.visible_window_ids()]

    def overlay_visible(self):
        return (260, 80) in self.visible_windows()

    def settings_windows(self):
        return self.visible_windows().count((620, 720))

    def settings_window_id(self):
        return next((wid for wid, w, h in self.visible_window_ids() if (w, h) == (620, 720)), None)

    def request_close(self, window_id):
        """Asks the window to close as a window manager does for Alt+F4: a WM_DELETE_WINDOW
        message of the WM_PROTOCOLS kind."""
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = x.XOpenDisplay(self.display.encode())
        if not d:
            raise RuntimeError("no X display " + self.display)
        # XClientMessageEvent as longs: type, serial, send_event, display, window, message_type,
        # format, then its data (the protocol atom and a time).
        event = (ctypes.c_long * 24)()
        event[0], event[2], event[3], event[4] = 33, 1, d, window_id  # ClientMessage
        event[5], event[6] = x.XInternAtom(d, b"WM_PROTOCOLS", 0), 32
        event[7], event[8] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0), 0
        x.XSendEvent(d, window_id, 0, 0, event)
        x.XCloseDisplay(d)  # flushes

    def key(self, *args):
        subprocess.run(["xdotool", *args], env=self.env(), check=True)

    # ---- settings.json -------------------------------------------------------------------

    def settings_path(self):
        return os.path.join(self.config, "tellowisp", "settings.json")

    def write_settings(self, values):
        record = {"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "fr",
                  "mic_device_id": None, "autostart": False, "wave_style": "bars",
                  "shortcut_mode": "toggle", "share_usage": False, "usage_prompted": True}
        record.update(values)
        os.makedirs(os.path.dirname(self.settings_path()), exist_ok=True)
        with open(self.settings_path(), "w") as f:
            json.dump(record, f, indent=2)

    def read_settings(self):
        with open(self.settings_path()) as f:
            return json.load(f)

    # ---- the end -------------------------------------------------------------------------

    def wait_exit(self, timeout=60):
        return self.program.wait(timeout)

    def close(self):
        try:
            if self.tray:
                self.tray.stop()
        except Exception:
            pass
        if self.program and self.program.poll() is None:
            self.program.send_signal(signal.SIGTERM)
            try:
                self.program.wait(5)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
        for p in (self.dbus, self.xvfb):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.outside.close()
        self.outside.check()
