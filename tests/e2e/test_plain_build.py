"""The program users get (TELLOWISP_PLAIN_BIN) honours no test hook: with the report file, the
injected script, developer tools and the updater's address, key and target all set, it writes
no report, runs no script and asks no update server. The test executable (TELLOWISP_BIN), in
the same settings, does all of that: the control that the variables are the right ones.
"""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from session import Session  # noqa: E402
from test_update import ManifestServer  # noqa: E402

SCRIPT = "__e2e.report('script ran')"


def until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


@unittest.skipUnless(os.environ.get("TELLOWISP_BIN") and os.environ.get("TELLOWISP_PLAIN_BIN"),
                     "TELLOWISP_BIN or TELLOWISP_PLAIN_BIN not set")
class PlainBuild(unittest.TestCase):
    def run_with_hooks(self, name, binary):
        """Runs `binary` with every hook set; gives (report lines, update requests, target
        intact, seconds until the first update request or None, standard error, what reached
        the session's sink in place of the outside world)."""
        with Session(name) as s, ManifestServer(b"", "x") as server:
            target = os.path.join(s.root, "installed-program")
            with open(target, "w") as f:
                f.write("installed")
            app = s.launch(binary, script=SCRIPT, env={
                "TELLOWISP_UPDATE_URL": server.url, "TELLOWISP_UPDATE_PUBKEY": "x",
                "TELLOWISP_UPDATE_TARGET": target, "TELLOWISP_DEVTOOLS": "1"})
            started = time.monotonic()
            s.wait_window("Tellowisp Dictation", timeout=90)
            asked = until(lambda: server.requests, self.window)
            first = time.monotonic() - started if asked else None
            until(lambda: "message overlay script ran" in s.report(), 10 if asked else 0)
            self.assertTrue(app.alive(), app.stderr())
            with open(target) as f:
                intact = f.read() == "installed"
            return s.report(), list(server.requests), intact, first, app.stderr(), s.outside.take()

    def test_the_program_users_get_ignores_every_hook(self):
        self.window = 90
        report, requests, intact, first, _, outside = self.run_with_hooks("hooks-testing", os.environ["TELLOWISP_BIN"])
        self.assertIn("message overlay script ran", report)
        self.assertTrue(any(line.startswith("loaded overlay ") for line in report), report)
        self.assertEqual(requests, ["/tellowisp-updates/latest.json"])
        self.assertEqual(outside, [])

        # Well past the moment the test executable asked its server.
        self.window = max(10.0, 3 * first)
        report, requests, intact, _, stderr, outside = self.run_with_hooks("hooks-plain", os.environ["TELLOWISP_PLAIN_BIN"])
        self.assertEqual(report, [])
        self.assertEqual(requests, [])
        self.assertTrue(intact)
        self.assertNotIn("script ran", stderr)
        # Its own built-in addresses it does ask, over https: the sink kept them on this machine.
        self.assertTrue(all(line.startswith("CONNECT ") and line.endswith(":443 HTTP/1.1") for line in outside),
                        outside)


if __name__ == "__main__":
    unittest.main(verbosity=2)
