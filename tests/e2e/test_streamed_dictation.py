"""A long dictation on the page's PCM path, end to end: the page hands its samples over while the
user speaks, the stop brings only the last of them, and the words spoken in the middle of a minute
of recording are recognised by the speech stand-in and pasted into the focused window.
"""
import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from session import Session, wait_for  # noqa: E402
from speech_standin import SpeechStandin  # noqa: E402

KEY = "gsk_e2e_0123456789abcdef"
TARGET_TITLE = "E2E Text Target"
SECONDS = 60

# Notes, for each submit_audio, how many blocks the page streamed before it and what it sent.
WATCH = """
(() => {
  const native = async (cmd, args) => {
    const reply = JSON.parse(await window.webkit.messageHandlers.tellowisp.postMessage(JSON.stringify({ cmd, args })));
    if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
    return reply.ok ?? null;
  };
  // How the page takes its samples: the worklet's module is one of the program's own assets,
  // loaded under its content-security policy.
  window.__TELLOWISP_ROAD__ = (step) => {
    if (step.startsWith('capture: ')) window.__e2e.report(step);
  };
  let blocks = 0, refused = 0;
  window.__TELLOWISP_BRIDGE__ = {
    invoke(cmd, args) {
      const answer = native(cmd, args);
      if (cmd === 'stream_audio') {
        blocks++;
        answer.catch(() => refused++);
      }
      if (cmd === 'submit_audio') {
        window.__e2e.report({ kind: 'submit', blocks, refused, stream: args.stream ?? null,
                              length: String(args.audioBase64).length, durationMs: args.durationMs });
        blocks = 0;
        refused = 0;
      }
      return answer;
    },
  };
})();
"""


class StreamedDictation(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("TELLOWISP_BIN"):
            self.skipTest("TELLOWISP_BIN not set")

    def test_a_minute_long_dictation_crosses_while_spoken_and_is_pasted(self):
        with Session("streamed-dictation") as s, SpeechStandin(KEY) as speech:
            s.start_pulse()
            s.write_settings({"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "en",
                              "autostart": False, "usage_prompted": True})
            field_path = os.path.join(s.root, "field.txt")
            s.text_target(TARGET_TITLE, field_path)
            field = lambda: open(field_path, encoding="utf-8").read()  # noqa: E731

            # The words come half-way through the minute, with silence on both sides.
            raw, wav = os.path.join(s.root, "raw.wav"), os.path.join(s.root, "speech.wav")
            subprocess.run(["espeak-ng", "-s", "140", "-w", raw, "open the door please"], check=True, timeout=60)
            subprocess.run(["sox", raw, wav, "pad", str(SECONDS / 2), "2"], check=True, timeout=60)

            app = s.launch(s.program, script=WATCH,
                           env={"GROQ_API_KEY": KEY, "TELLOWISP_SPEECH_URL": speech.url})
            s.wait_report(r"^loaded overlay ", timeout=90, program=app)
            time.sleep(1.0)

            subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=s.env, check=True, timeout=30)
            wait_for(lambda: "[overlay] recorder started" in app.stderr() or not app.alive(),
                     "the overlay's recorder started", timeout=60)
            started = time.monotonic()
            player = subprocess.Popen(["paplay", "--device=e2e", wav], env=s.env)
            self.assertEqual(player.wait(timeout=SECONDS + 30), 0)
            time.sleep(max(0.0, started + SECONDS - time.monotonic()))
            subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=s.env, check=True, timeout=30)

            wait_for(lambda: field() == "open the door please", "the text in the field", timeout=120)
            request = speech.wait_requests(1)[0]
            audio = request.parts[0]
            self.assertEqual((audio.filename, audio.content_type), ("audio.ogg", "audio/ogg"))
            self.assertEqual(request.text, "open the door please")

            submit = next(json.loads(m) for m in s.messages() if m.startswith("{") and '"submit"' in m)
            self.assertEqual([m for m in s.messages() if m.startswith("capture: ")], ["capture: worklet"])
            # About four blocks a second crossed while the user spoke; the stop carried the rest,
            # a WAV of well under a block, rather than the whole minute.
            self.assertGreater(submit["blocks"], SECONDS * 3)
            self.assertEqual(submit["refused"], 0)
            self.assertEqual(submit["stream"]["blocks"], submit["blocks"])
            self.assertLess(submit["length"], 12000)
            self.assertGreater(submit["durationMs"], (SECONDS - 1) * 1000)
            # The upload is the Opus of the whole minute, within the bytes a second of speech takes.
            self.assertLess(len(audio.data), 4000 * SECONDS)
            self.assertTrue(app.alive(), app.stderr())
            wait_for(lambda: not s.window("Tellowisp Dictation").mapped, "the overlay hidden", timeout=30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
