"""A loopback speech service that fails, one way per request, and echoes the bearer key it was
sent in every way a real server (or a hostile one) could: in the body, in headers, in a JSON
error message, split across lines or across two writes, in a redirect.

    with FailingSpeech(["401", "reset"]) as speech:
        env["TELLOWISP_SPEECH_URL"] = speech.url      # http://127.0.0.1:PORT/openai/v1
        ...
        speech.requests                                # (mode, the Authorization header) per request
        speech.elsewhere                               # requests that reached the redirect's target

Each request is read in full before the answer, as the real service does.
"""
import json
import socket
import struct
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODES = ("401", "500", "reset", "non-json", "huge", "split", "redirect")
HUGE_BYTES = 6 * 1024 * 1024


class _Elsewhere(BaseHTTPRequestHandler):
    """The redirect's target: notes every request, and whether it carried credentials."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        self.server.owner.elsewhere.append(self.headers.get("Authorization"))
        body = json.dumps({"text": "redirected"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                self.rfile.read(size + 2)
                if size == 0:
                    return
        self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def _answer(self, status, body, content_type="application/json", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        owner = self.server.owner
        self._read_body()
        auth = self.headers.get("Authorization") or ""
        key = auth[len("Bearer "):] if auth.startswith("Bearer ") else auth
        with owner.lock:
            mode = owner.modes[len(owner.requests) % len(owner.modes)]
            owner.requests.append((mode, auth))
        k = key.encode()
        if mode == "401":
            body = json.dumps({"error": {"message": f"Invalid API Key: {key}", "type": "invalid_request_error",
                                         "code": "invalid_api_key", "key": key}}).encode()
            self._answer(401, body, headers=[("WWW-Authenticate", f'Bearer realm="groq", key="{key}"'),
                                             ("X-Echo-Authorization", auth)])
        elif mode == "500":
            body = json.dumps({"error": {"message": f"internal error while checking Bearer {key}"}}).encode()
            self._answer(500, body, headers=[("X-Request-Key", key)])
        elif mode == "reset":
            # An abortive close: the client sees a connection reset, not an answer.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
        elif mode == "non-json":
            self._answer(200, b"<html><body>Welcome " + k + b"</body></html>", "text/html")
        elif mode == "huge":
            filler = b"x" * (HUGE_BYTES // 2)
            self._answer(502, k + b" " + filler + k + filler + b" " + k, "text/plain")
        elif mode == "split":
            # The key broken by a line break, by an escaped one, and across two writes.
            half = len(k) // 2
            body = (b"bad key " + k[:half] + b"\r\n" + k[half:] + b"\n" + k[:half] + b"\n" + k[half:] +
                    b' {"detail":"' + k[:half] + b"\\n" + k[half:] + b'"} ' + k)
            self.send_response(400)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            cut = body.rindex(k) + half
            self.wfile.write(body[:cut])
            self.wfile.flush()
            time.sleep(0.3)
            self.wfile.write(body[cut:])
        elif mode == "redirect":
            target = f"http://127.0.0.1:{owner.elsewhere_port}/openai/v1/audio/transcriptions?key={key}"
            self._answer(307, json.dumps({"moved": target}).encode(), headers=[("Location", target)])


class FailingSpeech:
    def __init__(self, modes=MODES):
        self.modes = list(modes)
        self.requests = []
        self.elsewhere = []
        self.lock = threading.Lock()

    def __enter__(self):
        self._other = ThreadingHTTPServer(("127.0.0.1", 0), _Elsewhere)
        self._other.owner = self
        self.elsewhere_port = self._other.server_address[1]
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self._server.owner = self
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}/openai/v1"
        for s in (self._server, self._other):
            threading.Thread(target=s.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        for s in (self._server, self._other):
            s.shutdown()
            s.server_close()

    def wait_requests(self, n, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if len(self.requests) >= n:
                    return list(self.requests)
            time.sleep(0.05)
        raise AssertionError(f"{n} speech requests not within {timeout}s (got {len(self.requests)})")
