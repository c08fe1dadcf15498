"""What keeps a started program on this machine: its three addresses (speech service, update
check, usage report) pointed at loopback through the testing build's hooks, and every proxy
variable pointed at a loopback sink that lets nothing further.

The program's HTTP client never sends to loopback through a proxy, so the test's own stand-ins
are reached directly; any other address it tries (a hook a test forgot, the built-in address of
a build without hooks) lands at the sink as a CONNECT or an absolute URL, before any name is
looked up. The sink answers 403 and keeps the request line: a session whose sink heard anything
fails, unless its test took that attempt as expected.
"""
import socket
import threading

# A loopback port where nothing listens: a request there is refused at once.
NOWHERE = "http://127.0.0.1:9"

HOOKS = {
    "TELLOWISP_SPEECH_URL": NOWHERE + "/openai/v1",
    "TELLOWISP_UPDATE_URL": NOWHERE + "/tellowisp-updates/latest.json",
    "TELLOWISP_REPORT_URL": NOWHERE + "/api/tellowisp/usage",
}

PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


class OutsideSink:
    """A loopback proxy stand-in that refuses everything and remembers each request line."""

    def __init__(self):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self.url = "http://127.0.0.1:%d" % self._listener.getsockname()[1]
        self._lock = threading.Lock()
        self._heard = []
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def env(self):
        """The variables of a program that must reach nothing but this machine."""
        env = dict(HOOKS)
        env.update({name: self.url for name in PROXY_VARIABLES})
        env.update({"no_proxy": "", "NO_PROXY": ""})
        return env

    def take(self):
        """The request lines heard so far, forgotten once given."""
        with self._lock:
            heard, self._heard = self._heard, []
        return heard

    def check(self, what="the program"):
        """Fails when anything reached the sink that no test took."""
        heard = self.take()
        if heard:
            raise AssertionError("%s tried to reach addresses outside this machine: %s" % (what, heard))

    def close(self):
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        self._thread.join(timeout=5)

    def _serve(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._refuse, args=(conn,), daemon=True).start()

    def _refuse(self, conn):
        with conn:
            conn.settimeout(5)
            head = b""
            try:
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    head += chunk
            except OSError:
                pass
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            with self._lock:
                self._heard.append(line or "(a connection that sent nothing)")
            try:
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            except OSError:
                pass
