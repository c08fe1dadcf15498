"""One whole-program test session: a private X server (Xvfb), a private D-Bus session,
temporary HOME and XDG folders, and the program started in them.

    with Session("startup") as s:
        app = s.launch(s.program, script=PAGE_JS)     # TELLOWISP_E2E_SCRIPT in the overlay page
        s.wait_report(r"^loaded overlay ")
        w = s.window("Tellowisp Dictation")          # xwininfo: id, mapped, x, y, width, height
        s.screenshot("overlay.png", crop=(w.x, w.y, w.width, w.height))

Everything is stopped and removed at the end; the screenshots and the program's standard
error are kept in tests/artifacts/e2e/<name>/ of the build folder (E2E_ARTIFACTS).
Nothing the programs started here ask for leaves this machine (support/outside.py): the
speech service, update check and usage report point at loopback, every proxy variable at a
sink that refuses all, and a session whose sink heard anything fails at its end unless the
test took it (`s.outside.take()`).
A session's desktop has a notification area: a StatusNotifier host on its bus
(desktop_tray_host.py), unless the session is made with tray_host=False.
Optional pieces: start_keyring() (an unlocked Secret Service), start_pulse() (a PulseAudio
null sink whose monitor is the default microphone).
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from outside import OutsideSink  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PRELUDE = open(os.path.join(HERE, "page_prelude.js"), encoding="utf-8").read()


def wait_for(predicate, what, timeout=60, interval=0.1):
    """The first true value of `predicate()`, asked every `interval` seconds until `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"{what}: not within {timeout}s")


def read_json(path):
    """The JSON file at `path`, or None while it is missing or half written."""
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def spoken_wav(folder, name, sentence):
    """espeak-ng's `sentence` with silence around it, as a WAV file in `folder`."""
    raw, padded = os.path.join(folder, name + "-raw.wav"), os.path.join(folder, name + ".wav")
    subprocess.run(["espeak-ng", "-s", "140", "-w", raw, sentence], check=True, timeout=60)
    subprocess.run(["sox", raw, padded, "pad", "0.5", "0.8"], check=True, timeout=60)
    return padded


@dataclass
class XWindow:
    id: str
    mapped: bool
    x: int
    y: int
    width: int
    height: int


class Program:
    def __init__(self, proc, stderr_path):
        self.proc = proc
        self.stderr_path = stderr_path

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait(self, timeout):
        return self.proc.wait(timeout=timeout)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Session:
    def __init__(self, name, screen="1280x1024x24", tray_host=True):
        self.name = name
        self.screen = screen
        self.tray_host = tray_host
        self.program = os.environ.get("TELLOWISP_BIN", "")
        self.probe = os.environ.get("TELLOWISP_PROBE_BIN", "")
        self.artifacts = os.path.join(os.environ.get("E2E_ARTIFACTS", os.path.join(tempfile.gettempdir(), "e2e")), name)
        self._procs = []
        self._programs = []

    # ---- set-up and tear-down --------------------------------------------------------------
    def __enter__(self):
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix=f"tellowisp-e2e-{self.name}-")
        self.home = os.path.join(self.root, "home")
        run = os.path.join(self.root, "run")
        for d in (self.home, run):
            os.makedirs(d)
        os.chmod(run, 0o700)
        self.report_path = os.path.join(self.root, "report.txt")
        open(self.report_path, "w").close()
        self.outside = OutsideSink()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "XDG_RUNTIME_DIR": run,
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "LANG": os.environ.get("LANG", "C.UTF-8"),
            "TELLOWISP_E2E_REPORT": self.report_path,
            # Xvfb offers no GL that WebKit's accelerated compositing can draw with (the
            # pages come out black); the non-accelerated path draws the same pages.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        }
        for k in ("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "WEBKIT_DISABLE_COMPOSITING_MODE"):
            if k in os.environ:
                self.env[k] = os.environ[k]
        self.env.update(self.outside.env())
        self._start_x()
        self._start_dbus()
        if self.tray_host:
            self._start_tray_host()
        return self

    def __exit__(self, *exc):
        for p in reversed(self._programs):
            p.stop()
        for p in self._programs:
            try:
                shutil.copy(p.stderr_path, self.artifacts)
            except OSError:
                pass
        shutil.copy(self.report_path, self.artifacts)
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        shutil.rmtree(self.root, ignore_errors=True)
        self.outside.close()
        if exc[0] is None:
            self.outside.check(f"session {self.name}")
        return False

    def _start_x(self):
        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen, "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    raise RuntimeError("Xvfb did not start")
                number += c
        self._procs.append(xvfb)
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def _start_dbus(self):
        dbus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True)
        address = dbus.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self._procs.append(dbus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_tray_host(self):
        # The system interpreter has the GObject bindings (python3-gi); another one on PATH may not.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        host = subprocess.Popen([python, os.path.join(HERE, "..", "desktop_tray_host.py"),
                                 self.env["DBUS_SESSION_BUS_ADDRESS"]],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=self.env, text=True)
        self._procs.append(host)
        with host.stdout:
            if host.stdout.readline().strip() != "ready":
                raise RuntimeError("the tray host did not start")

    def start_keyring(self):
        """An unlocked "login" collection, the default one, served on the session's bus."""
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=self.env, text=True)
        # The login password, without a line break: as a person types it into an unlock prompt.
        keyring.stdin.write("tellowisp-test")
        keyring.stdin.close()
        self._procs.append(keyring)

        def bus_call(*args):
            return subprocess.run(["dbus-send", "--session", "--print-reply", "--reply-timeout=2000", *args],
                                  capture_output=True, text=True, env=self.env).stdout

        def held():
            # Nothing is asked of the service before the daemon holds its name: a call would have
            # the bus start another daemon (a locked one) from its service file.
            return "boolean true" in bus_call("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets")

        # A busy machine can take many seconds to bring the daemon up.
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            if held() and '/collection/login"' in bus_call(
                    "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                    "org.freedesktop.Secret.Service.ReadAlias", "string:default"):
                locked = bus_call("--dest=org.freedesktop.secrets", "/org/freedesktop/secrets/collection/login",
                                  "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.Secret.Collection",
                                  "string:Locked")
                if "boolean false" in locked:
                    return
            if keyring.poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError("the keyring daemon did not come up unlocked"
                           + (f" (it ended with {keyring.returncode})" if keyring.poll() is not None else ""))

    def start_pulse(self):
        """A PulseAudio daemon of this session: a null sink "e2e" (the default output, so sound
        played goes there) whose monitor feeds the default microphone "e2e_mic"."""
        pulse = subprocess.Popen(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                  "-n", "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=e2e",
                                  "--load=module-always-sink"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        self._procs.append(pulse)
        for _ in range(100):
            if subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        # Web views ignore monitor sources, so the microphone is a plain source fed by the monitor.
        subprocess.run(["pactl", "load-module", "module-remap-source", "source_name=e2e_mic", "master=e2e.monitor",
                        "source_properties=device.description=E2E-Microphone"],
                       env=self.env, capture_output=True)
        subprocess.run(["pactl", "set-default-source", "e2e_mic"], env=self.env, capture_output=True)
        subprocess.run(["pactl", "set-default-sink", "e2e"], env=self.env, capture_output=True)

    def write_settings(self, settings):
        """Writes the program's settings file before its start; returns its data folder."""
        config = os.path.join(self.home, ".config", "tellowisp")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump(settings, f)
        return config

    # ---- the program -----------------------------------------------------------------------
    def launch(self, binary, *args, script=None, script_label="overlay", env=None):
        e = dict(self.env)
        if script is not None:
            path = os.path.join(self.root, f"page-{len(self._programs)}.js")
            with open(path, "w", encoding="utf-8") as f:
                f.write(PRELUDE + "\n" + script)
            e["TELLOWISP_E2E_SCRIPT"] = path
            e["TELLOWISP_E2E_SCRIPT_LABEL"] = script_label
        if env:
            e.update(env)
        stderr_path = os.path.join(self.root, f"stderr-{len(self._programs)}.txt")
        with open(stderr_path, "w") as err:
            proc = subprocess.Popen([binary, *args], stdout=subprocess.DEVNULL, stderr=err, env=e, cwd=self.home)
        p = Program(proc, stderr_path)
        self._programs.append(p)
        return p

    def text_target(self, title, out_path):
        """The receiving application of a paste: text_target.py's window titled `title`, its
        field's content written to `out_path`, given the input focus (there is no window
        manager). Stopped with the session."""
        # The system interpreter has the GTK bindings (python3-gi); another one on PATH may not.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        target = subprocess.Popen([python, os.path.join(HERE, "..", "text_target.py"), title, out_path],
                                  env=self.env, stdout=subprocess.PIPE, text=True)
        self._procs.append(target)
        if target.stdout.readline().strip() != "ready":
            raise RuntimeError("the text target did not start")
        win = self.wait_window(title, lambda w: w.mapped)
        subprocess.run(["xdotool", "windowfocus", "--sync", win.id], env=self.env, timeout=30)
        return win

    def run(self, binary, *args, timeout=20, env=None):
        """Runs a program to its end; returns (exit code, seconds, standard error)."""
        e = dict(self.env)
        if env:
            e.update(env)
        start = time.monotonic()
        proc = subprocess.run([binary, *args], capture_output=True, text=True, env=e, timeout=timeout, cwd=self.home)
        return proc.returncode, time.monotonic() - start, proc.stderr

    # ---- observation -----------------------------------------------------------------------
    def report(self):
        with open(self.report_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def wait_report(self, pattern, timeout=30, program=None):
        """The first report line matching `pattern` (a regular expression), waiting for it."""
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern)
        while time.monotonic() < deadline:
            for line in self.report():
                if rx.search(line):
                    return line
            if program is not None and not program.alive():
                raise AssertionError(f"the program ended ({program.proc.returncode}) before {pattern!r}:\n"
                                     + program.stderr())
            time.sleep(0.05)
        raise AssertionError(f"no report line {pattern!r} within {timeout}s; report:\n" + "\n".join(self.report()))

    def messages(self, label="overlay"):
        prefix = f"message {label} "
        return [line[len(prefix):] for line in self.report() if line.startswith(prefix)]

    def windows(self):
        out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, env=self.env).stdout
        return out

    def window(self, name):
        """The top-level window titled `name`, as xwininfo sees it, or None."""
        tree = self.windows()
        m = re.search(r"^\s*(0x[0-9a-f]+) " + re.escape(f'"{name}"'), tree, re.M)
        if not m:
            return None
        info = subprocess.run(["xwininfo", "-id", m.group(1)], capture_output=True, text=True, env=self.env).stdout

        def field(label):
            return int(re.search(label + r":\s+(-?\d+)", info).group(1))

        return XWindow(id=m.group(1), mapped="IsViewable" in info,
                       x=field("Absolute upper-left X"), y=field("Absolute upper-left Y"),
                       width=field("Width"), height=field("Height"))

    def wait_window(self, name, predicate=lambda w: True, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            w = self.window(name)
            if w and predicate(w):
                return w
            time.sleep(0.05)
        raise AssertionError(f"window {name!r} not as expected within {timeout}s: {self.window(name)}")

    def screenshot(self, filename, crop=None):
        """Saves the screen (or the rectangle x, y, width, height) into the artifacts; returns the path."""
        path = os.path.join(self.artifacts, filename)
        cmd = ["import", "-window", "root"]
        if crop:
            x, y, w, h = crop
            cmd += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        subprocess.run(cmd + [path], env=self.env, check=True, timeout=30)
        return path

    def pixel_colours(self, path):
        """The distinct colours of an image, as 'r,g,b' texts with their counts."""
        out = subprocess.run(["convert", path, "-format", "%c", "histogram:info:-"], capture_output=True,
                             text=True).stdout
        colours = {}
        for line in out.splitlines():
            m = re.match(r"\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)", line)
            if m:
                colours[f"{m.group(2)},{m.group(3)},{m.group(4)}"] = int(m.group(1))
        return colours

    def screen_size(self):
        w, h, _ = self.screen.split("x")
        return int(w), int(h)
