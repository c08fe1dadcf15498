"""A distinctive key, stored in the Secret Service, never leaks: dictations against a loopback
speech service that fails in every way it can (support/failing_speech.py) and echoes the key
back each time. Afterwards the key is in no line of the program's standard error, no file under
the session's HOME, nothing delivered to a page (events, callbacks, command replies) and no
text the overlay showed; the redirect's target never got a request.

A key cut by a line break still shows whole to whoever reads it, so each text is also searched
with its line breaks (raw and escaped) taken out.
"""
import json
import os
import re
import secrets
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from failing_speech import MODES, FailingSpeech  # noqa: E402
from session import Session, wait_for  # noqa: E402

KEY = "gsk_CANARY_" + secrets.token_hex(12)

# Before the page's own code: every callback native code runs in the page (events, channel
# messages) and every command reply is reported, and so is each text the page shows.
WATCH = r"""
(() => {
  const ipc = (window.__TELLOWISP_IPC__ ||= {});
  const hook = () => {
    const inner = ipc.runCallback;
    if (typeof inner !== 'function' || inner.watched) return false;
    const watched = (id, payload) => {
      __e2e.report('delivered ' + JSON.stringify(payload));
      return inner(id, payload);
    };
    watched.watched = true;
    ipc.runCallback = watched;
    return true;
  };
  // The page's framework may set its own runCallback after this runs: hooked again then.
  let told = false;
  setInterval(() => hook() && !told && ((told = true), __e2e.report('watching')), 20);
  window.__TELLOWISP_BRIDGE__ = {
    async invoke(cmd, args) {
      const reply = await __e2e.call(cmd, args);
      __e2e.report('reply ' + cmd + ' ' + JSON.stringify(reply));
      if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
      return reply.ok ?? null;
    },
  };
  let last = '';
  new MutationObserver(() => {
    const text = document.body ? document.body.innerText : '';
    if (text !== last) __e2e.report('shown ' + (last = text));
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
})();
"""

BREAKS = re.compile(rb"\r|\n|\\r|\\n|\\u000[aAdD]")


def leaks(data):
    """True when `data` (bytes) holds the key, whole or cut by line breaks."""
    key = KEY.encode()
    return key in data or key in BREAKS.sub(b"", data)


class CanaryKey(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("TELLOWISP_BIN"):
            self.skipTest("TELLOWISP_BIN not set")

    def test_the_key_leaks_nowhere_whatever_the_service_answers(self):
        with Session("canary") as s, FailingSpeech(MODES) as speech:
            s.start_keyring()
            s.start_pulse()
            subprocess.run(["secret-tool", "store", "--label=Tellowisp", "service", "tellowisp",
                            "username", "groq_api_key"], input=KEY, text=True, env=s.env, check=True, timeout=30)
            config = os.path.join(s.home, ".config", "tellowisp")
            os.makedirs(config)
            with open(os.path.join(config, "settings.json"), "w") as f:
                json.dump({"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "en",
                           "autostart": False, "share_usage": False, "usage_prompted": True}, f)

            app = s.launch(s.program, script=WATCH,
                           env={"TELLOWISP_SPEECH_URL": speech.url, "GROQ_API_KEY": ""})
            s.wait_report(r"^message overlay watching$", timeout=90, program=app)
            time.sleep(1.0)

            for n, mode in enumerate(MODES, 1):
                subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=s.env, check=True, timeout=30)
                wait_for(lambda: app.stderr().count("[overlay] recorder started") >= n or not app.alive(),
                         f"{mode}: the recorder started", timeout=60)
                self.assertTrue(app.alive(), app.stderr())
                time.sleep(1.0)
                subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=s.env, check=True, timeout=30)
                speech.wait_requests(n)
                # The failure has come back to the page: the overlay's error event.
                wait_for(lambda: sum('"transcription-error"' in m for m in s.messages()) >= n,
                         f"{mode}: the error reached the overlay", timeout=150)
                self.assertTrue(app.alive(), f"{mode}: {app.stderr()}")
                time.sleep(0.5)

            # The key did go out, to the stand-in only, so every answer had it to echo.
            self.assertEqual([m for m, _ in speech.requests], list(MODES))
            self.assertEqual({a for _, a in speech.requests}, {"Bearer " + KEY})
            self.assertEqual(speech.elsewhere, [], "the redirect was followed")

            for line in app.stderr().splitlines():
                self.assertFalse(leaks(line.encode()), f"stderr: {line[:300]}")
            self.assertFalse(leaks(app.stderr().encode()), "stderr, across lines")

            seen = s.messages()
            self.assertTrue(any(m.startswith("delivered ") for m in seen))
            self.assertTrue(any(m.startswith("shown ") for m in seen))
            for m in seen:
                self.assertFalse(leaks(m.encode()), f"page: {m[:300]}")

            for folder, _, files in os.walk(s.home):
                for name in files:
                    path = os.path.join(folder, name)
                    try:
                        with open(path, "rb") as f:
                            data = f.read()
                    except OSError:
                        continue
                    self.assertFalse(leaks(data), f"file {path}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
