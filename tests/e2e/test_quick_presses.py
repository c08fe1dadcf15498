"""A press and its stop in quick succession, right after start-up, before the overlay page can
record: the stop must still reach the page after its start, the too-short recording is dropped
with the page's message, the overlay goes away, and the next dictation works as usual. Once in
toggle mode (press, press 200 ms later) and once in hold mode (a 100 ms tap).

The microphone, the speech stand-in and the receiving text field are those of test_dictation.py.
"""
import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from session import Session  # noqa: E402
from speech_standin import SpeechStandin  # noqa: E402
from test_dictation import wait_for  # noqa: E402

KEY = "gsk_e2e_0123456789abcdef"
OVERLAY = "Tellowisp Dictation"
FIELD_TITLE = "E2E Quick Target"
# Before the page can record, a quick stop used to leave the dictation stuck for good. Its
# end is the page's start, the first opening of the microphone (seconds, in a web view under
# Xvfb on a busy machine) and the 1.8 s of the too-short message: the figures are printed, and
# the bound only tells "ended" from "stuck".
HIDDEN_WITHIN = 30.0
TOO_SHORT_LINE = "[overlay] recording too short"


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


class QuickPresses(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("TELLOWISP_BIN"):
            self.skipTest("TELLOWISP_BIN not set")

    def keys(self, s, *args):
        subprocess.run(["xdotool", *args], env=s.env, check=True, timeout=30)

    def press(self, s, mode):
        """The shortcut's start: a press in toggle mode, the keys going down in hold mode."""
        self.keys(s, "key" if mode == "toggle" else "keydown", "ctrl+alt+space")

    def release(self, s, mode):
        """The shortcut's stop: a second press in toggle mode, the keys coming up in hold mode."""
        if mode == "toggle":
            self.keys(s, "key", "ctrl+alt+space")
        else:
            self.keys(s, "keyup", "space")
            self.keys(s, "keyup", "ctrl+alt")

    def overlay_mapped(self, s):
        w = s.window(OVERLAY)
        return bool(w and w.mapped)

    def quick_press_and_stop(self, s, app, mode, gap):
        """The press, and its stop `gap` seconds later; returns the moment of the stop."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.assertTrue(app.alive(), app.stderr())
            pressed = time.monotonic()
            self.press(s, mode)
            if mode == "hold":
                # A tap: the keys come up after `gap` whether the press was taken or not.
                time.sleep(max(0.0, pressed + gap - time.monotonic()))
                self.release(s, mode)
                stopped = time.monotonic()
                try:
                    wait_for(lambda: self.overlay_mapped(s), "", 0.4, interval=0.02)
                    return stopped
                except AssertionError:
                    continue
            try:
                wait_for(lambda: self.overlay_mapped(s), "", 0.3, interval=0.02)
            except AssertionError:
                continue
            time.sleep(max(0.0, pressed + gap - time.monotonic()))
            self.release(s, mode)
            return time.monotonic()
        raise AssertionError("no quick press was taken:\n" + app.stderr())

    def watch_quick_stop(self, s, app, mode, stopped):
        """Waits for the overlay to go; prints when the page loaded, recorded, dropped the audio
        and the overlay went, counted from the quick stop. Returns the last of these."""
        seen = {}
        marks = {"page loaded": lambda: any(line.startswith("loaded overlay ") for line in s.report()),
                 "recorder started": lambda: "[overlay] recorder started" in app.stderr(),
                 "too short": lambda: TOO_SHORT_LINE in app.stderr(),
                 "overlay hidden": lambda: not self.overlay_mapped(s)}
        deadline = stopped + 60
        while "overlay hidden" not in seen and time.monotonic() < deadline:
            for name, check in marks.items():
                if name not in seen and check():
                    seen[name] = time.monotonic() - stopped
            time.sleep(0.02)
        figures = ", ".join(f"{name} {at:.2f} s" for name, at in seen.items())
        print(f"\n{mode}, after the quick stop: {figures}", file=sys.stderr)
        self.assertIn("overlay hidden", seen, app.stderr())
        return seen["overlay hidden"]

    def run_mode(self, mode, gap):
        with Session(f"quick-{mode}") as s, SpeechStandin(KEY, hold=0.5) as speech:
            s.start_pulse()
            config = os.path.join(s.home, ".config", "tellowisp")
            os.makedirs(config)
            with open(os.path.join(config, "settings.json"), "w") as f:
                json.dump({"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "en",
                           "autostart": False, "usage_prompted": True, "shortcut_mode": mode}, f)
            wav = os.path.join(s.root, "speech.wav")
            raw = os.path.join(s.root, "speech-raw.wav")
            subprocess.run(["espeak-ng", "-s", "140", "-w", raw, "close the window"], check=True, timeout=60)
            subprocess.run(["sox", raw, wav, "pad", "0.5", "0.8"], check=True, timeout=60)

            field_path = os.path.join(s.root, "field.txt")
            s.text_target(FIELD_TITLE, field_path)

            app = s.launch(s.program, env={"GROQ_API_KEY": KEY, "TELLOWISP_SPEECH_URL": speech.url})
            # As soon as the overlay window exists (hidden), long before its page is ready. The
            # shortcut is registered a moment after the window appears; a press before that goes
            # elsewhere, so the quick press is repeated until one is taken (the overlay shows).
            s.wait_window(OVERLAY, timeout=60)
            stopped = self.quick_press_and_stop(s, app, mode, gap)
            hidden_after = self.watch_quick_stop(s, app, mode, stopped)
            loaded = [line for line in s.report() if line.startswith("loaded overlay ")]
            self.assertTrue(loaded, "the page had loaded by then")
            self.assertIn(TOO_SHORT_LINE, app.stderr())
            self.assertEqual(app.stderr().count("[overlay] recorder started"), 1, app.stderr())
            self.assertEqual(speech.requests, [], "a too-short recording is never sent")
            self.assertLessEqual(hidden_after, HIDDEN_WITHIN, app.stderr())

            # The phase is Idle again: the next dictation records, is recognised and pasted
            # (into a field emptied of whatever the presses that went elsewhere typed).
            self.keys(s, "key", "--clearmodifiers", "ctrl+a", "BackSpace")
            self.press(s, mode)
            wait_for(lambda: app.stderr().count("[overlay] recorder started") == 2, "the second recording", 30)
            player = subprocess.Popen(["paplay", "--device=e2e", wav], env=s.env)
            self.assertEqual(player.wait(timeout=60), 0)
            time.sleep(0.4)
            self.release(s, mode)
            self.assertEqual(speech.wait_requests(1)[0].text, "close the window")
            wait_for(lambda: read_text(field_path) == "close the window", "the text pasted", 60)
            wait_for(lambda: not self.overlay_mapped(s), "the overlay hidden after the dictation", 30)
            self.assertEqual(app.stderr().count(TOO_SHORT_LINE), 1)
            self.assertTrue(app.alive(), app.stderr())

    def test_quick_taps_on_a_busy_machine_are_too_short(self):
        """Taps of 150 ms while every core runs a busy loop, the page loaded: each is dropped
        with the page's message, before any question of the streamed recording."""
        with Session("quick-busy") as s, SpeechStandin(KEY) as speech:
            s.start_pulse()
            s.write_settings({"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "en",
                              "autostart": False, "usage_prompted": True, "shortcut_mode": "hold"})
            app = s.launch(s.program, env={"GROQ_API_KEY": KEY, "TELLOWISP_SPEECH_URL": speech.url})
            s.wait_report(r"^loaded overlay ", timeout=90, program=app)
            time.sleep(1.0)
            loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 4)]
            try:
                for n in range(1, 5):
                    self.press(s, "hold")
                    time.sleep(0.15)
                    self.release(s, "hold")
                    wait_for(lambda: app.stderr().count(TOO_SHORT_LINE) == n or not app.alive(),
                             f"tap {n} dropped as too short", 60)
                    wait_for(lambda: not self.overlay_mapped(s), f"the overlay hidden after tap {n}", 30)
            finally:
                for p in loops:
                    p.kill()
                    p.wait()
            self.assertNotIn("pas arrivé en entier", app.stderr())
            self.assertEqual(speech.requests, [], "a too-short recording is never sent")
            self.assertTrue(app.alive(), app.stderr())

    def test_toggle_press_then_stop_200_ms_later(self):
        self.run_mode("toggle", 0.2)

    def test_hold_tap_of_100_ms(self):
        self.run_mode("hold", 0.1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
