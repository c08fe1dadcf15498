"""A loopback stand-in of the speech service: checks each request as the real service would
(path, bearer key, multipart parts and their order, model names) and recognises the audio with
pocketsphinx, restricted to a few English phrases (WAV as it is, Ogg/Opus through opusdec).

    with SpeechStandin(key="gsk_test", hold=1.5) as speech:
        env["TELLOWISP_SPEECH_URL"] = speech.url          # http://127.0.0.1:PORT/openai/v1
        ...
        speech.requests                                   # what each request carried

By hand: python3 speech_standin.py KEY (prints the base URL, serves until interrupted).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# What the recogniser can hear: whole phrases, so that a sentence is told from the others reliably.
PHRASES = ("hello world", "open the door please", "close the window", "good morning", "one two three")

MODELS = {"transcriptions": "whisper-large-v3-turbo", "translations": "whisper-large-v3"}


@dataclass
class Part:
    name: str
    filename: str | None
    content_type: str | None
    data: bytes


@dataclass
class Request:
    endpoint: str
    status: int
    parts: list = field(default_factory=list)
    text: str | None = None

    def part(self, name):
        return next((p for p in self.parts if p.name == name), None)


class BadRequest(Exception):
    def __init__(self, status, message, kind="invalid_request_error"):
        super().__init__(message)
        self.status = status
        self.kind = kind


def parse_multipart(content_type, body):
    m = re.match(r'multipart/form-data;\s*boundary="?([^";]+)"?', content_type or "")
    if not m:
        raise BadRequest(400, "request Content-Type isn't multipart/form-data")
    delimiter = b"--" + m.group(1).encode()
    chunks = body.split(delimiter)
    if len(chunks) < 3 or not chunks[-1].startswith(b"--"):
        raise BadRequest(400, "malformed multipart body")
    parts = []
    for chunk in chunks[1:-1]:
        if not chunk.startswith(b"\r\n") or not chunk.endswith(b"\r\n"):
            raise BadRequest(400, "malformed multipart body")
        head, sep, data = chunk[2:-2].partition(b"\r\n\r\n")
        if not sep:
            raise BadRequest(400, "malformed multipart part")
        headers = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        disp = headers.get("content-disposition", "")
        name = re.search(r'\bname="([^"]*)"', disp)
        filename = re.search(r'\bfilename="([^"]*)"', disp)
        if not disp.startswith("form-data") or not name:
            raise BadRequest(400, "multipart part without a form-data name")
        parts.append(Part(name.group(1), filename.group(1) if filename else None,
                          headers.get("content-type"), data))
    return parts


def recognise(audio, filename, grammar_path):
    """The words pocketsphinx hears in a WAV or Ogg/Opus recording (converted to 16 kHz mono)."""
    is_wav = filename.endswith(".wav") and audio[:4] == b"RIFF" and audio[8:12] == b"WAVE"
    is_ogg = filename.endswith(".ogg") and audio[:4] == b"OggS"
    if not (is_wav or is_ogg):
        raise BadRequest(400, "could not process file - is it a valid media file?")
    with tempfile.TemporaryDirectory(prefix="speech-standin-") as d:
        src, wav = os.path.join(d, "in.ogg" if is_ogg else "in.wav"), os.path.join(d, "16k.wav")
        with open(src, "wb") as f:
            f.write(audio)
        if is_ogg:
            # A stream opusdec cannot read is refused, as the service refuses it.
            decoded = os.path.join(d, "decoded.wav")
            if subprocess.run(["opusdec", "--quiet", "--rate", "16000", src, decoded],
                              capture_output=True, timeout=60).returncode != 0:
                raise BadRequest(400, "could not process file - is it a valid media file?")
            src = decoded
        conv = subprocess.run(["sox", src, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", wav],
                              capture_output=True, timeout=60)
        if conv.returncode != 0:
            raise BadRequest(400, "could not process file - is it a valid media file?")
        # One phrase per request: the recogniser's own silence detection, made for a live
        # microphone, drops whole phrases of decoded Opus, whose pauses are cleaner than a WAV's.
        out = subprocess.run(["pocketsphinx_continuous", "-infile", wav, "-jsgf", grammar_path, "-logfn", os.devnull,
                              "-remove_silence", "no"],
                             capture_output=True, text=True, timeout=120)
        if out.returncode != 0:
            raise BadRequest(500, "recogniser failed: " + out.stderr[-300:], kind="internal_server_error")
    return " ".join(line.strip() for line in out.stdout.splitlines() if line.strip())


class SpeechStandin:
    def __init__(self, key, hold=0.0, phrases=PHRASES):
        self.key = key
        self.hold = hold            # seconds the answer is held back (to see the "transcribing" look)
        self.requests = []
        self.answering = threading.Event()   # set while a request is being held back
        self._dir = tempfile.mkdtemp(prefix="speech-standin-")
        self.grammar = os.path.join(self._dir, "words.jsgf")
        with open(self.grammar, "w") as f:
            f.write("#JSGF V1.0;\ngrammar standin;\npublic <s> = " + " | ".join(phrases) + ";\n")
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}/openai/v1"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        shutil.rmtree(self._dir, ignore_errors=True)
        return False

    def wait_requests(self, count, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if len(self.requests) >= count:
                return self.requests
            time.sleep(0.05)
        raise AssertionError(f"the speech stand-in got {len(self.requests)} request(s), not {count}, in {timeout}s")

    def check(self, endpoint, headers, body):
        if headers.get("Authorization") != f"Bearer {self.key}":
            raise BadRequest(401, "Invalid API Key", kind="invalid_api_key")
        parts = parse_multipart(headers.get("Content-Type"), body)
        names = [p.name for p in parts]
        expected = ["file", "model"] + (["language"] if endpoint == "transcriptions" else [])
        if names[:len(expected)] != expected or names[len(expected):] not in ([], ["prompt"]):
            raise BadRequest(400, f"unexpected form fields {names}")
        audio = parts[0]
        if (audio.filename, audio.content_type) not in (("audio.wav", "audio/wav"), ("audio.ogg", "audio/ogg"),
                                                         ("audio.webm", "audio/webm")):
            raise BadRequest(400, f"file {audio.filename!r} of type {audio.content_type!r}")
        model = parts[1].data.decode("utf-8", "replace")
        if model != MODELS[endpoint]:
            raise BadRequest(404 if model not in MODELS.values() else 400,
                             f"The model `{model}` does not support {endpoint}", kind="model_not_found")
        return parts

    def _handler(self):
        standin = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, value):
                data = json.dumps(value).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                m = re.fullmatch(r"/openai/v1/audio/(transcriptions|translations)", self.path)
                if not m:
                    return self.answer(404, {"error": {"message": "Unknown request URL", "type": "invalid_request_error"}})
                req = Request(endpoint=m.group(1), status=0)
                try:
                    req.parts = standin.check(req.endpoint, self.headers, body)
                    standin.answering.set()
                    started = time.monotonic()
                    req.text = recognise(req.parts[0].data, req.parts[0].filename, standin.grammar)
                    time.sleep(max(0.0, standin.hold - (time.monotonic() - started)))
                    req.status = 200
                    standin.requests.append(req)
                    self.answer(200, {"text": " " + req.text, "x_groq": {"id": "req_standin"}})
                except BadRequest as e:
                    req.status = e.status
                    standin.requests.append(req)
                    self.answer(e.status, {"error": {"message": str(e), "type": e.kind}})
                finally:
                    standin.answering.clear()

            def do_GET(self):
                self.answer(405, {"error": {"message": "Method not allowed", "type": "invalid_request_error"}})

        return Handler


if __name__ == "__main__":
    with SpeechStandin(sys.argv[1] if len(sys.argv) > 1 else "gsk_test") as s:
        print(s.url, flush=True)
        try:
            while True:
                time.sleep(3600)
        except KeyboardInterrupt:
            pass
