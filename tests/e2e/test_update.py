"""The silent self-update at start: the overlay page's check finds a newer signed version on a
loopback manifest server, the package replaces the installed program with no window shown, and
the new program is started in the old one's place, as the single instance; a package altered by
one byte leaves the installed program as it was, and the program running."""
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
from session import Session  # noqa: E402

SIGN = os.environ.get("TELLOWISP_SIGN_BIN", "")
NEW_VERSION = "9.9.9"
PACKAGE_NAME = f"tellowisp-{NEW_VERSION}"
IDENTIFIER = "app.tellowisp.Tellowisp"


class ManifestServer:
    """Serves /tellowisp-updates/latest.json and the package; records each request's path."""

    def __init__(self, package, signature):
        """Once the package has been sent, the manifest names the running version: the program
        that the package starts finds nothing newer."""
        self.package = package
        self.requests = []
        self.package_sent = threading.Event()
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
                    self.send(200, server.package, "application/octet-stream")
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


@unittest.skipUnless(os.environ.get("TELLOWISP_BIN") and SIGN, "TELLOWISP_BIN or TELLOWISP_SIGN_BIN not set")
class SilentUpdate(unittest.TestCase):
    def signed_package(self, s, body):
        """The package `body`, its signature and the public-key setting, from a key pair made here."""
        env = {**s.env, "TELLOWISP_SIGN_PASSWORD": "e2e passphrase"}
        secret = os.path.join(s.root, "update.key")
        keygen = subprocess.run([SIGN, "keygen", secret], capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(keygen.returncode, 0, keygen.stderr)
        package_path = os.path.join(s.root, PACKAGE_NAME)
        package = body + b"\n" + os.urandom(150_000)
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

    def installed_program(self, s):
        target = os.path.join(s.root, "installed", "tellowisp")
        os.makedirs(os.path.dirname(target))
        with open(target, "wb") as f:
            f.write(b"#!/bin/sh\necho tellowisp 0.2.2\n")
        os.chmod(target, 0o755)
        return target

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
                    if new_pid is not None:
                        try:
                            os.kill(new_pid, signal.SIGTERM)
                        except ProcessLookupError:
                            pass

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
