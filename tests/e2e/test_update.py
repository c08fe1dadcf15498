"""The silent self-update at start: the overlay page's check finds a newer signed version on a
loopback manifest server and the package replaces the installed program, with no window shown;
a package altered by one byte leaves the installed program as it was."""
import json
import os
import re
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


class ManifestServer:
    """Serves /tellowisp-updates/latest.json and the package; records each request's path."""

    def __init__(self, package, signature):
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
                    self.send(200, json.dumps(server.manifest).encode(), "application/json")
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
    def signed_package(self, s):
        """A package, its signature and the public-key setting, from a key pair made here."""
        env = {**s.env, "TELLOWISP_SIGN_PASSWORD": "e2e passphrase"}
        secret = os.path.join(s.root, "update.key")
        keygen = subprocess.run([SIGN, "keygen", secret], capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(keygen.returncode, 0, keygen.stderr)
        package_path = os.path.join(s.root, PACKAGE_NAME)
        package = b"#!/bin/sh\necho tellowisp " + NEW_VERSION.encode() + b"\n" + os.urandom(150_000)
        with open(package_path, "wb") as f:
            f.write(package)
        sign = subprocess.run([SIGN, "sign", secret, package_path, NEW_VERSION], capture_output=True, text=True,
                              env=env, timeout=120)
        self.assertEqual(sign.returncode, 0, sign.stderr)
        pubkey = keygen.stdout.strip()
        return package, sign.stdout.strip(), pubkey

    def run_program(self, s, server, pubkey, target, until):
        """Starts the program against the server; waits for `until()` while watching that no
        window of the session is ever mapped. Returns the program."""
        app = s.launch(s.program, env={"TELLOWISP_UPDATE_URL": server.url, "TELLOWISP_UPDATE_PUBKEY": pubkey,
                                       "TELLOWISP_UPDATE_TARGET": target})
        s.wait_report(r"^loaded overlay ", timeout=90, program=app)
        deadline = time.monotonic() + 90
        while not until():
            self.assertTrue(app.alive(), app.stderr())
            self.assertEqual(self.mapped_windows(s), [], "a window appeared during the silent update")
            self.assertLess(time.monotonic(), deadline, f"the update did not go through; requests {server.requests}")
            time.sleep(0.1)
        time.sleep(1.5)  # what the page does after the install (its refused restart) shows no window either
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

    def test_newer_signed_package_replaces_the_installed_program_silently(self):
        with Session("update-installed") as s:
            package, signature, pubkey = self.signed_package(s)
            target = self.installed_program(s)
            with ManifestServer(package, signature) as server:

                def installed():
                    with open(target, "rb") as f:
                        return f.read() == package

                self.run_program(s, server, pubkey, target, installed)
                self.assertEqual(server.requests[0], "/tellowisp-updates/latest.json")
                self.assertIn("/packages/" + PACKAGE_NAME, server.requests)
                self.assertTrue(os.access(target, os.X_OK))
                self.assertEqual(os.listdir(os.path.dirname(target)), ["tellowisp"])  # no temporary file left
                s.screenshot("screen.png")

    def test_package_altered_by_one_byte_leaves_the_installed_program_untouched(self):
        with Session("update-altered") as s:
            package, signature, pubkey = self.signed_package(s)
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
                s.screenshot("screen.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
