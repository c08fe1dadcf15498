"""The program users get (TELLOWISP_PLAIN_BIN) honours no test hook: with the report file, the
injected script, developer tools and the updater's address, key and target all set, it writes
no report, runs no script and asks no update server. The test executable (TELLOWISP_BIN), in
the same settings, does all of that: the control that the variables are the right ones.
"""
import os
import socket
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from session import Session  # noqa: E402
from test_update import ManifestServer  # noqa: E402

SCRIPT = "__e2e.report('script ran')"


def only_built_in_addresses(test, outside):
    """The program users get asks its own built-in addresses, over https; the session's sink kept
    them on this machine."""
    test.assertTrue(all(line.startswith("CONNECT ") and line.endswith(":443 HTTP/1.1") for line in outside),
                    outside)


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def process_tree(root):
    """`root` and every process descended from it (the web engine's processes among them)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    # The name between parentheses may hold spaces; the parent follows the state.
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    tree, grew = {root}, True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return tree


def listening_ports(root):
    """The TCP ports on which a process of `root`'s tree listens."""
    inodes = set()
    for pid in process_tree(root):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            pass
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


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
            # The page's script runs before its load is reported finished: wait for both.
            until(lambda: "message overlay script ran" in s.report()
                  and any(line.startswith("loaded overlay ") for line in s.report()), 10 if asked else 0)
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
        only_built_in_addresses(self, outside)


@unittest.skipUnless(os.environ.get("TELLOWISP_BIN") and os.environ.get("TELLOWISP_PLAIN_BIN"),
                     "TELLOWISP_BIN or TELLOWISP_PLAIN_BIN not set")
class EngineInspector(unittest.TestCase):
    """The web engine's inspector variables open listeners that hand any local process the pages
    and their command bridge: the program users get opens none, whatever its environment says.
    The test executable keeps them, the control that the check sees such a listener."""

    def listeners_with_inspector(self, name, binary, window):
        """The TCP ports on which `binary`'s processes listen, with the inspector variables set,
        `window` seconds after its overlay window appeared (or as soon as an inspector port
        listens); the inspector ports; and the seconds that took."""
        ports = {free_port(), free_port()}
        tcp, http = sorted(ports)
        with Session(name) as s:
            app = s.launch(binary, env={"WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{tcp}",
                                        "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{http}"})
            started = time.monotonic()
            s.wait_window("Tellowisp Dictation", timeout=90)
            until(lambda: listening_ports(app.proc.pid) & ports, window)
            self.assertTrue(app.alive(), app.stderr())
            if binary == os.environ["TELLOWISP_PLAIN_BIN"]:
                only_built_in_addresses(self, s.outside.take())
            else:
                # The testing build's inspector asks for a port of this machine through the
                # proxy variables; anything else is outside.
                self.assertEqual([line for line in s.outside.take() if not line.startswith("CONNECT 127.0.0.1:")], [])
            return listening_ports(app.proc.pid), ports, time.monotonic() - started

    def test_the_program_users_get_opens_no_inspector_listener(self):
        opened, ports, took = self.listeners_with_inspector("inspector-testing", os.environ["TELLOWISP_BIN"], 30)
        self.assertTrue(opened & ports, "the test executable opened no inspector listener: the check sees nothing")
        # No listener at all, the inspector's or any other.
        opened, _, _ = self.listeners_with_inspector("inspector-plain", os.environ["TELLOWISP_PLAIN_BIN"],
                                                     max(10.0, 3 * took))
        self.assertEqual(opened, set())


if __name__ == "__main__":
    unittest.main(verbosity=2)
