"""Dictation end to end, as a user does it: the shortcut, a spoken sentence into the microphone,
the shortcut again, and the recognised text pasted into the window that has the focus.

The microphone is PulseAudio's "e2e_mic" (fed by the "e2e" sink into which espeak-ng's speech is
played), the speech service a loopback stand-in that checks the request and recognises the audio
with pocketsphinx, the receiving application a GTK window with one text field (text_target.py).
"""
import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from session import Session, read_json, spoken_wav, wait_for  # noqa: E402
from speech_standin import SpeechStandin  # noqa: E402

KEY = "gsk_e2e_0123456789abcdef"
TARGET_TITLE = "E2E Text Target"


class Dictation(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("TELLOWISP_BIN"):
            self.skipTest("TELLOWISP_BIN not set")

    def speech(self, s, name, sentence):
        """espeak-ng's sentence with half a second of silence around it, as a WAV file."""
        return spoken_wav(s.root, name, sentence)

    def dictate(self, s, app, speech, wav, shot_prefix):
        """One dictation: shortcut, speech, shortcut; screenshots of the recording and transcribing looks."""
        started = s.stderr_count = getattr(s, "stderr_count", 0) + 1
        subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=s.env, check=True, timeout=30)
        wait_for(lambda: app.stderr().count("[overlay] recorder started") >= started or not app.alive(),
                 "the overlay's recorder started", timeout=60)
        self.assertTrue(app.alive(), app.stderr())
        overlay = s.wait_window("Tellowisp Dictation", lambda w: w.mapped, timeout=30)

        # The speech goes into the sink whose monitor feeds the microphone.
        player = subprocess.Popen(["paplay", "--device=e2e", wav], env=s.env)
        time.sleep(1.2)  # into the sentence, so the waveform moves
        self.shot(s, shot_prefix + "-recording.png", overlay)
        self.assertEqual(player.wait(timeout=60), 0)
        time.sleep(0.4)
        subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=s.env, check=True, timeout=30)

        # The stand-in holds its answer back, so the transcribing look stays on screen a while.
        wait_for(speech.answering.is_set, "the speech request", timeout=60, interval=0.02)
        time.sleep(1.5)  # a busy machine repaints the web view late
        self.shot(s, shot_prefix + "-transcribing.png", overlay)

    def shot(self, s, name, overlay):
        """The overlay's rectangle, once the web view has painted something into it."""
        crop = (overlay.x, overlay.y, overlay.width, overlay.height)
        deadline = time.monotonic() + 15
        path = s.screenshot(name, crop=crop)
        while len(s.pixel_colours(path)) < 20 and time.monotonic() < deadline:
            time.sleep(0.3)
            path = s.screenshot(name, crop=crop)
        return path

    def test_spoken_sentence_is_pasted_recorded_and_corrected(self):
        with Session("dictation") as s, SpeechStandin(KEY, hold=4.0) as speech:
            s.start_pulse()
            config = s.write_settings({"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "en",
                                       "autostart": False, "usage_prompted": True})

            field_path = os.path.join(s.root, "field.txt")
            s.text_target(TARGET_TITLE, field_path)
            field = lambda: open(field_path, encoding="utf-8").read()  # noqa: E731

            app = s.launch(s.program, env={"GROQ_API_KEY": KEY, "TELLOWISP_SPEECH_URL": speech.url})
            s.wait_report(r"^loaded overlay ", timeout=90, program=app)
            time.sleep(1.0)

            # First dictation: recognised text pasted as it is.
            self.dictate(s, app, speech, self.speech(s, "first", "open the door please"), "first")
            first = speech.wait_requests(1)[0]
            self.assertEqual(first.status, 200, "the stand-in refused the request")
            self.assertEqual([p.name for p in first.parts], ["file", "model", "language"])
            # The page records WAV here; the upload is that WAV as Ogg/Opus, which the stand-in
            # decoded to the spoken words.
            audio = first.parts[0]
            self.assertEqual((audio.filename, audio.content_type), ("audio.ogg", "audio/ogg"))
            self.assertEqual(audio.data[:4], b"OggS")
            self.assertEqual(first.part("model").data, b"whisper-large-v3-turbo")
            self.assertEqual(first.part("language").data, b"en")
            self.assertEqual(first.text, "open the door please")

            wait_for(lambda: field() == "open the door please", "the first text in the field", timeout=60)
            history = wait_for(lambda: read_json(os.path.join(config, "history.json")), "history.json")
            self.assertEqual(history["entries"][0]["text"], "open the door please")
            self.assertGreater(history["entries"][0]["duration_ms"], 1500)
            # A tenth of the WAV's 32,000 bytes a second, give or take the container.
            self.assertLess(len(audio.data), 6000 * history["entries"][0]["duration_ms"] / 1000)
            usage = read_json(os.path.join(config, "usage.json"))
            month = usage["months"][0]
            self.assertEqual((month["dictations"], month["words"]), (1, 4))
            self.assertEqual(month["spoken_ms"], history["entries"][0]["duration_ms"])
            self.assertGreater(month["billed_transcribe_ms"], 0)
            clip = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=s.env, capture_output=True,
                                  text=True, timeout=30)
            self.assertEqual(clip.stdout, "open the door please")

            # Second dictation with a correction and a preferred word in the dictionary.
            with open(os.path.join(config, "dictionary.json"), "w") as f:
                json.dump({"words": ["Tellowisp"],
                           "corrections": [{"heard": "hello world", "written": "Hello Tellowisp"}]}, f)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"], env=s.env, timeout=30)
            wait_for(lambda: field() == "", "the field cleared")
            self.dictate(s, app, speech, self.speech(s, "second", "hello world"), "second")
            second = speech.wait_requests(2)[1]
            self.assertEqual(second.text, "hello world")
            self.assertEqual([p.name for p in second.parts], ["file", "model", "language", "prompt"])
            self.assertIn(b"Tellowisp", second.part("prompt").data)

            wait_for(lambda: field() == "Hello Tellowisp", "the corrected text in the field", timeout=60)
            history = read_json(os.path.join(config, "history.json"))
            self.assertEqual([e["text"] for e in history["entries"]], ["Hello Tellowisp", "open the door please"])
            month = read_json(os.path.join(config, "usage.json"))["months"][0]
            self.assertEqual((month["dictations"], month["words"]), (2, 6))
            clip = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=s.env, capture_output=True,
                                  text=True, timeout=30)
            self.assertEqual(clip.stdout, "Hello Tellowisp")
            self.assertTrue(app.alive(), app.stderr())
            self.assertNotIn("paste failed", app.stderr())
            wait_for(lambda: not s.window("Tellowisp Dictation").mapped, "the overlay hidden", timeout=30)
            s.screenshot("after.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
