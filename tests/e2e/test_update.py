"""The silent self-update at start: the overlay page's check finds a newer signed version on a
loopback manifest server, the package replaces the installed program with no window shown, and
the new program is started in the old one's place, as the single instance; a package altered by
one byte leaves the installed program as it was, and the program running. A package whose
download ends while a dictation is recording, transcribing or pasting is installed at once, but
the new program starts only once that dictation is pasted and recorded."""
import fcntl
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from session import Session, read_json, spoken_wav, wait_for  # noqa: E402
from speech_standin import SpeechStandin  # noqa: E402

SIGN = os.environ.get("TELLOWISP_SIGN_BIN", "")
NEW_VERSION = "9.9.9"
PACKAGE_NAME = f"tellowisp-{NEW_VERSION}"
IDENTIFIER = "app.tellowisp.Tellowisp"
KEY = "gsk_e2e_0123456789abcdef"
TARGET_TITLE = "E2E Text Target"
SENTENCE = "open the door please"


class ManifestServer:
    """Serves /tellowisp-updates/latest.json and the package; records each request's path."""

    def __init__(self, package, signature, hold_package=False):
        """Once the package has been sent, the manifest names the running version: the program
        that the package starts finds nothing newer. With `hold_package`, the package's body
        trickles (fast enough for the client's low-speed limit) until `release_package` is set,
        and the rest then comes at once: the test chooses when the download ends."""
        self.package = package
        self.requests = []
        self.package_sent = threading.Event()
        self.package_asked = threading.Event()
        self.release_package = threading.Event()
        if not hold_package:
            self.release_package.set()
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send(self, status, body, kind):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                server.requests.append(self.path)
                if self.path == "/tellowisp-updates/latest.json":
                    manifest = dict(server.manifest, version="0.2.2") if server.package_sent.is_set() else server.manifest
                    self.send(200, json.dumps(manifest).encode(), "application/json")
                elif self.path == "/packages/" + PACKAGE_NAME:
                    server.package_asked.set()
                    body = server.package
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    sent = 0
                    while not server.release_package.wait(0.25) and sent < len(body) - 4096:
                        self.wfile.write(body[sent:sent + 2048])
                        self.wfile.flush()
                        sent += 2048
                    self.wfile.write(body[sent:])
                    server.package_sent.set()
                else:
                    self.send(404, b"not found", "text/plain")

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.url = base + "/tellowisp-updates/latest.json"
        self.manifest = {
            "version": NEW_VERSION, "notes": "Corrections", "pub_date": "2026-12-01T00:00:00Z",
            "platforms": {"linux-x86_64": {"url": f"{base}/packages/{PACKAGE_NAME}", "signature": signature}},
        }

    def __enter__(self):
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        return False


class UpdateCase(unittest.TestCase):
    """What the update tests share: a signed package, the new program, the installed one."""

    def signed_package(self, s, body, padding=150_000):
        """The package `body`, its signature and the public-key setting, from a key pair made here."""
        env = {**s.env, "TELLOWISP_SIGN_PASSWORD": "e2e passphrase"}
        secret = os.path.join(s.root, "update.key")
        keygen = subprocess.run([SIGN, "keygen", secret], capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(keygen.returncode, 0, keygen.stderr)
        package_path = os.path.join(s.root, PACKAGE_NAME)
        package = body + b"\n" + os.urandom(padding)
        with open(package_path, "wb") as f:
            f.write(package)
        sign = subprocess.run([SIGN, "sign", secret, package_path, NEW_VERSION], capture_output=True, text=True,
                              env=env, timeout=120)
        self.assertEqual(sign.returncode, 0, sign.stderr)
        pubkey = keygen.stdout.strip()
        return package, sign.stdout.strip(), pubkey

    def new_program(self, s):
        """The new version: it writes its version, process id and arguments to a file, then goes on
        as the program (the same executable: the version a test build reports cannot change)."""
        started = os.path.join(s.root, "new-version-started.txt")
        body = (f'#!/bin/sh\necho "{NEW_VERSION} $$ $*" >> "{started}"\n'
                f'exec "{s.program}" "$@"\n').encode()
        return body, started

    def env_for(self, server, pubkey, target):
        return {"TELLOWISP_UPDATE_URL": server.url, "TELLOWISP_UPDATE_PUBKEY": pubkey,
                "TELLOWISP_UPDATE_TARGET": target}

    def name_owner_pid(self, s):
        """The process that holds the single-instance name on the session bus, or None."""
        out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                              IDENTIFIER], env=s.env, capture_output=True, text=True, timeout=30)
        m = re.match(r"\(uint32 (\d+),\)", out.stdout.strip())
        return int(m.group(1)) if m else None

    def run_program(self, s, server, pubkey, target, until):
        """Starts the program against the server; waits for `until()` while watching that no
        window of the session is ever mapped. Returns the program."""
        app = s.launch(s.program, env=self.env_for(server, pubkey, target))
        s.wait_report(r"^loaded overlay ", timeout=90, program=app)
        deadline = time.monotonic() + 90
        while not until():
            self.assertTrue(app.alive(), app.stderr())
            self.assertEqual(self.mapped_windows(s), [], "a window appeared during the silent update")
            self.assertLess(time.monotonic(), deadline, f"the update did not go through; requests {server.requests}")
            time.sleep(0.1)
        time.sleep(1.5)  # the page's quiet end of the flow shows no window either
        self.assertEqual(self.mapped_windows(s), [])
        self.assertTrue(app.alive(), app.stderr())
        return app

    def mapped_windows(self, s):
        """The viewable top-level windows of the X server (no window manager: the root's children)."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", ""],
                             env=s.env, capture_output=True, text=True, timeout=30).stdout
        root = subprocess.run(["xwininfo", "-root"], env=s.env, capture_output=True, text=True, timeout=30).stdout
        root_id = int(re.search(r"Window id: (0x[0-9a-f]+)", root).group(1), 16)
        return [w for w in out.split() if int(w) != root_id]

    def stop_new_program(self, pid):
        """The new version runs on its own once the old process has ended: the test stops it."""
        if pid is not None:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def installed_program(self, s):
        target = os.path.join(s.root, "installed", "tellowisp")
        os.makedirs(os.path.dirname(target))
        with open(target, "wb") as f:
            f.write(b"#!/bin/sh\necho tellowisp 0.2.2\n")
        os.chmod(target, 0o755)
        return target


@unittest.skipUnless(os.environ.get("TELLOWISP_BIN") and SIGN, "TELLOWISP_BIN or TELLOWISP_SIGN_BIN not set")
class SilentUpdate(UpdateCase):
    def test_newer_signed_package_replaces_the_installed_program_and_runs_in_its_place(self):
        with Session("update-installed") as s:
            body, started = self.new_program(s)
            package, signature, pubkey = self.signed_package(s, body)
            target = self.installed_program(s)
            new_pid = None
            with ManifestServer(package, signature) as server:
                try:
                    old = s.launch(s.program, "--kept-switch", env=self.env_for(server, pubkey, target))
                    s.wait_report(r"^loaded overlay ", timeout=90, program=old)
                    self.assertEqual(self.name_owner_pid(s), old.proc.pid)
                    deadline = time.monotonic() + 90
                    while not os.path.exists(started):
                        self.assertEqual(self.mapped_windows(s), [], "a window appeared during the silent update")
                        self.assertLess(time.monotonic(), deadline,
                                        f"the new version was not started; requests {server.requests}\n{old.stderr()}")
                        time.sleep(0.1)
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), package)
                    self.assertTrue(os.access(target, os.X_OK))
                    self.assertEqual(os.listdir(os.path.dirname(target)), ["tellowisp"])  # no temporary file left
                    with open(started) as f:
                        version, pid, args = (f.read().strip().split(" ", 2) + [""])[:3]
                    new_pid = int(pid)
                    self.assertEqual(version, NEW_VERSION)
                    self.assertEqual(args, "--kept-switch", "the new program got other arguments")
                    self.assertEqual(old.wait(timeout=30), 0, old.stderr())

                    # The new program is the instance: it loads its overlay, holds the name, and a
                    # second launch (here "--cancel", which shows nothing) hands over to it.
                    wait_for_lines = time.monotonic() + 90
                    while len([l for l in s.report() if l.startswith("loaded overlay ")]) < 2:
                        self.assertTrue(os.path.exists(f"/proc/{new_pid}"), "the new program ended\n" + old.stderr())
                        self.assertLess(time.monotonic(), wait_for_lines, "the new program loaded no overlay")
                        time.sleep(0.1)
                    self.assertEqual(self.name_owner_pid(s), new_pid)
                    self.assertEqual(self.mapped_windows(s), [])
                    code, _, err = s.run(s.program, "--cancel", env=self.env_for(server, pubkey, target))
                    self.assertEqual(code, 0, err)
                    self.assertTrue(os.path.exists(f"/proc/{new_pid}"))
                    self.assertEqual(self.name_owner_pid(s), new_pid)
                    self.assertEqual(server.requests.count("/packages/" + PACKAGE_NAME), 1)
                    s.screenshot("screen.png")
                finally:
                    self.stop_new_program(new_pid)

    def test_package_altered_by_one_byte_leaves_the_installed_program_untouched(self):
        with Session("update-altered") as s:
            body, started = self.new_program(s)
            package, signature, pubkey = self.signed_package(s, body)
            target = self.installed_program(s)
            with open(target, "rb") as f:
                before = f.read()
            altered = bytearray(package)
            altered[len(altered) // 2] ^= 0x01
            with ManifestServer(bytes(altered), signature) as server:
                self.run_program(s, server, pubkey, target, server.package_sent.is_set)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(os.listdir(os.path.dirname(target)), ["tellowisp"])
                self.assertFalse(os.path.exists(started))
                s.screenshot("screen.png")


@unittest.skipUnless(os.environ.get("TELLOWISP_BIN") and SIGN, "TELLOWISP_BIN or TELLOWISP_SIGN_BIN not set")
class UpdateDuringDictation(UpdateCase):
    """The user dictates while the silent update downloads; the download ends at one step of the
    dictation. The words are pasted and recorded, then the new version runs."""

    def test_package_arrives_while_recording(self):
        self.dictate_through_update("update-while-recording", "recording")

    def test_package_arrives_while_transcribing(self):
        self.dictate_through_update("update-while-busy", "transcribing")

    def test_package_arrives_while_the_paste_waits(self):
        self.dictate_through_update("update-while-pasting", "pasting")

    def clipboard(self, s):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=s.env, capture_output=True,
                              text=True, timeout=30).stdout

    def package_arrives(self, server, target, package, old):
        """Lets the download end, waits until the package is the installed program, then gives the
        old process the time it would take to restart (the old behaviour)."""
        server.release_package.set()
        wait_for(server.package_sent.is_set, "the package sent", timeout=60, interval=0.02)

        def installed():
            with open(target, "rb") as f:
                return f.read() == package
        wait_for(installed, "the package installed", timeout=60, interval=0.02)
        time.sleep(0.3)
        return old.alive()

    def dictate_through_update(self, name, arrives_while):
        # Held back long enough for the package to arrive while the request waits.
        with Session(name) as s, SpeechStandin(KEY, hold=8.0 if arrives_while == "transcribing" else 0.0) as speech:
            s.start_pulse()
            config = s.write_settings({"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "en",
                                       "autostart": False, "usage_prompted": True})
            field_path = os.path.join(s.root, "field.txt")
            s.text_target(TARGET_TITLE, field_path)

            def field():
                with open(field_path, encoding="utf-8") as f:
                    return f.read()
            history = lambda: [e["text"] for e in (read_json(os.path.join(config, "history.json")) or {}).get("entries", [])]  # noqa: E731,E501
            wav = spoken_wav(s.root, "speech", SENTENCE)
            body, started = self.new_program(s)
            package, signature, pubkey = self.signed_package(s, body, padding=1_500_000)
            target = self.installed_program(s)
            new_pid = None
            lock = None
            with ManifestServer(package, signature, hold_package=True) as server:
                try:
                    env = {**self.env_for(server, pubkey, target), "GROQ_API_KEY": KEY,
                           "TELLOWISP_SPEECH_URL": speech.url}
                    old = s.launch(s.program, env=env)
                    s.wait_report(r"^loaded overlay ", timeout=90, program=old)
                    wait_for(server.package_asked.is_set, "the package asked for", timeout=90)
                    if arrives_while == "pasting":
                        # The history's lock held by another process: once the text is on the clipboard
                        # the dictation still waits for its save (the keystroke only a moment), and the
                        # package lands then.
                        lock = open(os.path.join(config, ".history.json.lock"), "a")
                        fcntl.flock(lock, fcntl.LOCK_EX)

                    subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=s.env, check=True, timeout=30)
                    wait_for(lambda: "[overlay] recorder started" in old.stderr() or not old.alive(),
                             "the overlay's recorder started", timeout=60)
                    if arrives_while == "recording":
                        self.assertTrue(self.package_arrives(server, target, package, old),
                                        "the update ended the recording\n" + old.stderr())
                    player = subprocess.Popen(["paplay", "--device=e2e", wav], env=s.env)
                    self.assertEqual(player.wait(timeout=60), 0)
                    time.sleep(0.4)
                    subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=s.env, check=True, timeout=30)
                    if arrives_while == "transcribing":
                        wait_for(speech.answering.is_set, "the speech request", timeout=60, interval=0.02)
                        self.assertTrue(self.package_arrives(server, target, package, old),
                                        "the update ended the transcription\n" + old.stderr())
                    if arrives_while == "pasting":
                        wait_for(lambda: self.clipboard(s) == SENTENCE, "the text on the clipboard", timeout=60,
                                 interval=0.05)
                        alive = self.package_arrives(server, target, package, old)
                        fcntl.flock(lock, fcntl.LOCK_UN)
                        self.assertTrue(alive, "the update ended the paste\n" + old.stderr())

                    # Pasted and recorded, and only then the new version.
                    wait_for(lambda: field() == SENTENCE or os.path.exists(started), "the text in the field",
                             timeout=60)
                    self.assertEqual(field(), SENTENCE, "the update came before the paste\n" + old.stderr())
                    # The records may still be waiting for the lock when the text lands.
                    wait_for(lambda: history() == [SENTENCE] or os.path.exists(started), "the history entry",
                             timeout=60)
                    self.assertEqual(history(), [SENTENCE], "the update came before the history entry")
                    wait_for(lambda: os.path.exists(started), "the new version started", timeout=60)
                    with open(started) as f:
                        new_pid = int(f.read().split()[1])
                    self.assertEqual(old.wait(timeout=30), 0, old.stderr())
                    self.assertNotIn("paste failed", old.stderr())
                    self.assertNotIn("verrouillé", old.stderr())
                    wait_for(lambda: len([l for l in s.report() if l.startswith("loaded overlay ")]) >= 2,
                             "the new version's overlay", timeout=90)
                    self.assertEqual(self.name_owner_pid(s), new_pid)
                    self.assertEqual(history(), [SENTENCE])
                    s.screenshot("screen.png")
                finally:
                    if lock is not None:
                        lock.close()
                    self.stop_new_program(new_pid)


if __name__ == "__main__":
    unittest.main(verbosity=2)
