"""A started program reaches nothing but this machine. The session points its update check, its
usage report and its speech service at loopback through the testing build's hooks; whatever
else it asks for lands at the session's sink (support/outside.py), which fails the session."""
import json
import os
import sys
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from session import Session, wait_for  # noqa: E402

SHARING = {
    "shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "fr", "mic_device_id": None,
    "autostart": False, "wave_style": "bars", "shortcut_mode": "toggle", "share_usage": True,
    "usage_prompted": True,
}


class ReportServer:
    """Accepts every POST with 204 and records its path; serves until `close()`."""

    def __init__(self):
        self.requests = []
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                server.requests.append(self.path)
                self.send_response(204)
                self.end_headers()

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/api/tellowisp/usage"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@unittest.skipUnless(os.environ.get("TELLOWISP_BIN"), "TELLOWISP_BIN not set")
class Offline(unittest.TestCase):
    def test_the_start_up_report_goes_to_the_tests_own_server(self):
        reports = ReportServer()
        self.addCleanup(reports.close)
        with Session("offline-report") as s:
            s.write_settings(SHARING)
            app = s.launch(s.program, env={"TELLOWISP_REPORT_URL": reports.url})
            # The start-up run comes a minute after the start.
            wait_for(lambda: reports.requests or not app.alive(), "the start-up usage report", timeout=150)
            self.assertTrue(app.alive(), app.stderr())
            self.assertEqual(reports.requests, ["/api/tellowisp/usage"])
            with open(os.path.join(s.home, ".config", "tellowisp", "usage.json")) as f:
                self.assertIn("last_sent", json.load(f))

    def test_an_address_left_outside_reaches_only_the_sink(self):
        outside = "https://updates.example.org/tellowisp-updates/latest.json"
        with Session("offline-sink") as s:
            s.launch(s.program, env={"TELLOWISP_UPDATE_URL": outside})
            heard = []
            wait_for(lambda: heard.extend(s.outside.take()) or heard, "the update check at the sink", timeout=90)
            self.assertEqual(heard, ["CONNECT updates.example.org:443 HTTP/1.1"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
