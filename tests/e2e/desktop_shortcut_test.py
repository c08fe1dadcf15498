"""The global shortcut in the real program, pressed with xdotool on a private X server."""

import subprocess
import time
import unittest

from desktop_harness import Bench, HERE
import os

HOLDER = os.environ.get("TELLOWISP_GRAB_HOLDER", "")


class Shortcut(unittest.TestCase):
    def bench(self, **kw):
        b = Bench(page="overlay", **kw)
        self.addCleanup(b.close)
        return b

    def started(self, b, *args):
        b.start(*args)
        b.wait_for_page("overlay")
        b.tray.wait_for_item()
        return b

    def test_toggle_press_starts_and_second_press_stops(self):
        b = self.started(self.bench(settings={"shortcut_mode": "toggle"}))
        self.assertFalse(b.overlay_visible())
        b.key("key", "ctrl+alt+space")
        b.wait_for_event("start-recording")
        b.wait_until(b.overlay_visible, what="the overlay shown")
        b.key("key", "ctrl+alt+space")
        b.wait_for_event("stop-recording")
        self.assertEqual(len(b.events(name="start-recording")), 1)
        self.assertEqual(b.stderr_lines("shortcut register failed"), [])

    def test_hold_mode_release_stops(self):
        b = self.started(self.bench(settings={"shortcut_mode": "hold"}))
        b.key("keydown", "ctrl+alt+space")
        b.wait_for_event("start-recording")
        b.wait_until(b.overlay_visible, what="the overlay shown")
        self.assertEqual(b.events(name="stop-recording"), [])
        b.key("keyup", "space")
        b.key("keyup", "ctrl+alt")
        b.wait_for_event("stop-recording")

    def test_holding_the_keys_down_gives_one_press(self):
        b = self.started(self.bench(settings={"shortcut_mode": "toggle"}))
        b.key("keydown", "ctrl+alt+space")
        time.sleep(2.0)  # well past the server's auto-repeat delay
        b.key("keyup", "space")
        b.key("keyup", "ctrl+alt")
        b.wait_for_event("start-recording")
        time.sleep(0.5)
        self.assertEqual(len(b.events(name="start-recording")), 1)
        self.assertEqual(b.events(name="stop-recording"), [])

    @unittest.skipUnless(HOLDER, "TELLOWISP_GRAB_HOLDER not set")
    def test_combination_held_elsewhere_fails_once_then_settings_changed_reregisters(self):
        b = self.bench(settings={"shortcut_mode": "toggle"})
        holder = subprocess.Popen([HOLDER, "Ctrl+Alt+Space"], env=b.env(), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        self.started(b)
        expected = ['shortcut register failed: shortcut "Ctrl+Alt+Space" is already taken by '
                    'another application']
        self.assertEqual(b.stderr_lines("shortcut register failed"), expected)
        b.key("key", "ctrl+alt+space")
        time.sleep(0.7)
        self.assertEqual(b.events(name="start-recording"), [])

        # The other application lets go; a "settings-changed" (here from the tray) registers
        # the shortcut again, silently.
        holder.stdin.close()
        holder.wait(5)
        item = b.tray.wait_for_item()
        b.tray.click(item, "Transcrire")
        b.wait_for_event("settings-changed")
        b.key("key", "ctrl+alt+space")
        b.wait_for_event("start-recording")
        self.assertEqual(b.stderr_lines("shortcut register failed"), expected)

    def test_settings_changed_registers_the_saved_shortcut(self):
        b = self.started(self.bench(settings={"shortcut": "Ctrl+Alt+Space"}))
        b.write_settings({"shortcut": "Super+F9", "shortcut_mode": "hold"})
        item = b.tray.wait_for_item()
        b.tray.click(item, "Transcrire")
        b.wait_for_event("settings-changed")
        b.key("key", "ctrl+alt+space")
        time.sleep(0.7)
        self.assertEqual(b.events(name="start-recording"), [])
        b.key("keydown", "super+F9")
        b.wait_for_event("start-recording")
        b.key("keyup", "F9")
        b.key("keyup", "super")
        b.wait_for_event("stop-recording")


if __name__ == "__main__":
    unittest.main(verbosity=2)
