"""The paste lands whatever keys the user's hand still holds when the text is ready: Control and
Alt of the shortcut after its stop (toggle mode: the second press, Space let go first; hold mode:
Space let go first, which is the stop), or Shift. The keys are held through XTest (xdotool
keydown), as a keyboard holds them, until the text is in the GTK entry (text_target.py); once
the hand lets go, no key is left logically down.

The microphone, the speech stand-in and the receiving text field are those of test_dictation.py.

    python3 test_held_keys.py                      # the test
    python3 test_held_keys.py measure RUNS         # pasted or not over RUNS runs of each case, the
                                                   # hand letting go 0.2, 0.6, 1.5 s after the answer
"""
import ctypes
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
from test_quick_presses import read_text  # noqa: E402

KEY = "gsk_e2e_held_0123456789abcdef"
FIELD_TITLE = "E2E Held Keys Target"
PHRASE = "good morning"
# How long the hand may keep its keys down waiting for the text: past it, the paste was lost.
PASTED_WITHIN = 20.0


def keys_down(display):
    """The keycodes the core keyboard has logically down (XQueryKeymap)."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(display.encode())
    if not d:
        raise RuntimeError("no display " + display)
    keys = ctypes.create_string_buffer(32)
    x.XQueryKeymap(d, keys)
    x.XCloseDisplay(d)
    return [code for code in range(256) if keys.raw[code // 8] >> (code % 8) & 1]


class Desk:
    """One program run in a session: the shortcut in `mode`, a GTK entry with the focus."""

    def __init__(self, s, speech, mode):
        self.s, self.speech, self.mode = s, speech, mode
        s.write_settings({"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "en",
                          "autostart": False, "usage_prompted": True, "shortcut_mode": mode})
        raw, self.wav = os.path.join(s.root, "speech-raw.wav"), os.path.join(s.root, "speech.wav")
        if not os.path.exists(self.wav):
            subprocess.run(["espeak-ng", "-s", "140", "-w", raw, PHRASE], check=True, timeout=60)
            subprocess.run(["sox", raw, self.wav, "pad", "0.5", "0.8"], check=True, timeout=60)
        self.field_path = os.path.join(s.root, f"field-{mode}.txt")
        self.field = s.text_target(FIELD_TITLE + " " + mode, self.field_path)
        self.app = s.launch(s.program, env={"GROQ_API_KEY": KEY, "TELLOWISP_SPEECH_URL": speech.url})
        s.wait_report(r"^loaded overlay ", timeout=90, program=self.app)
        self.dictations = 0

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.s.env, check=True, timeout=30)

    def dictate(self, hand, let_go_after=None):
        """One dictation whose stop leaves `hand` down ("ctrl+alt" of the shortcut, or "shift"
        pressed right after it); the hand lets go `let_go_after` seconds after the stop, or once
        the text is in the field. Returns whether the text was pasted, and the field's text."""
        s = self.s
        self.xdotool("key", "--clearmodifiers", "ctrl+a", "BackSpace")
        wait_for(lambda: read_text(self.field_path) == "", "the field emptied", timeout=15)
        self.dictations += 1
        self.xdotool("key" if self.mode == "toggle" else "keydown", "ctrl+alt+space")
        wait_for(lambda: self.app.stderr().count("[overlay] recorder started") >= self.dictations
                 or not self.app.alive(), "the recorder started", timeout=60)
        player = subprocess.Popen(["paplay", "--device=e2e", self.wav], env=s.env)
        if player.wait(timeout=60) != 0:
            raise RuntimeError("paplay failed")
        time.sleep(0.4)
        if hand == "ctrl+alt":
            if self.mode == "toggle":
                self.xdotool("keydown", "ctrl+alt+space")
            self.xdotool("keyup", "space")  # the stop in hold mode
        else:
            if self.mode == "toggle":
                self.xdotool("key", "ctrl+alt+space")
            else:
                self.xdotool("keyup", "space", "keyup", "alt", "keyup", "ctrl")
            self.xdotool("keydown", "shift")
        stopped = time.monotonic()

        def pasted():  # what the stand-in heard (it may mishear the phrase) is in the field
            heard = self.speech.requests
            return len(heard) >= self.dictations and read_text(self.field_path) == heard[self.dictations - 1].text

        # The hand lets go `let_go_after` seconds after the speech service's answer (on a quick
        # service the stop and the answer are close), or once the text is there.
        let_go = stopped + PASTED_WITHIN
        while time.monotonic() < let_go and not (let_go_after is None and pasted()):
            if let_go_after is not None and len(self.speech.requests) >= self.dictations:
                let_go = min(let_go, time.monotonic() + let_go_after)
            time.sleep(0.01)
        self.xdotool("keyup", *(("alt", "keyup", "ctrl") if hand == "ctrl+alt" else ("shift",)))
        # A paste that comes after the hand let go (a slow answer) still counts.
        self.speech.wait_requests(self.dictations)
        try:
            wait_for(pasted, "the text in the field", timeout=8, interval=0.05)
        except AssertionError:
            pass
        return pasted(), read_text(self.field_path)


class HeldKeys(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("TELLOWISP_BIN"):
            self.skipTest("TELLOWISP_BIN not set")

    def check(self, desk, hand):
        pasted, text = desk.dictate(hand)
        self.assertTrue(pasted, f"with {hand} held the field holds {text!r}:\n" + desk.app.stderr())
        self.assertEqual(keys_down(desk.s.env["DISPLAY"]), [], "a key was left down")
        self.assertNotIn("paste failed", desk.app.stderr())

    def test_toggle_mode_with_ctrl_alt_kept_down_then_shift_held(self):
        with Session("held_keys_toggle") as s, SpeechStandin(KEY) as speech:
            s.start_pulse()
            desk = Desk(s, speech, "toggle")
            with self.subTest(hand="ctrl+alt"):
                self.check(desk, "ctrl+alt")
            with self.subTest(hand="shift"):
                self.check(desk, "shift")
            self.assertTrue(desk.app.alive(), desk.app.stderr())

    def test_hold_mode_space_let_go_first(self):
        with Session("held_keys_hold") as s, SpeechStandin(KEY) as speech:
            s.start_pulse()
            desk = Desk(s, speech, "hold")
            self.check(desk, "ctrl+alt")
            self.assertTrue(desk.app.alive(), desk.app.stderr())


def measure(runs):
    """Pasted or not, over `runs` runs of each case; printed one line a case. The hand lets go
    after the speech service's answer: the stroke is due 180 ms after it."""
    cases = [("toggle", "ctrl+alt", 0.2), ("toggle", "ctrl+alt", 0.6), ("toggle", "ctrl+alt", 1.5),
             ("hold", "ctrl+alt", 1.5), ("toggle", "shift", 1.5)]
    for mode in ("toggle", "hold"):
        with Session(f"held_keys_measure_{mode}") as s, SpeechStandin(KEY) as speech:
            s.start_pulse()
            desk = Desk(s, speech, mode)
            for case_mode, hand, after in cases:
                if case_mode != mode:
                    continue
                pasted = sum(desk.dictate(hand, after)[0] for _ in range(runs))
                failed = desk.app.stderr().count("[submit] paste failed")
                print(json.dumps({"mode": mode, "hand": hand, "let_go_after_s": after, "runs": runs,
                                  "pasted": pasted,
                                  "paste_failed_lines_so_far": failed}), flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "measure":
        measure(int(sys.argv[2]))
    else:
        unittest.main(verbosity=2)
