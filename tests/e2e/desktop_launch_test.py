"""Start-up switches and second launches of the real program."""

import subprocess
import time
import unittest

from desktop_harness import PROGRAM, Bench


class Launch(unittest.TestCase):
    def bench(self, page="overlay", **kw):
        b = Bench(page=page, **kw)
        self.addCleanup(b.close)
        return b

    def test_settings_and_toggle_at_start(self):
        b = self.bench()
        b.start("--settings", "--toggle")
        b.wait_until(lambda: b.settings_windows() == 1, what="the settings window")
        opened = time.time()
        # The toggle comes about 400 ms after setup; the overlay page may still be loading,
        # so its start event can come before the test's listener: the overlay shows it.
        b.wait_until(b.overlay_visible, what="the overlay shown")
        self.assertLess(time.time() - opened, 5)
        # It is recording: the shortcut's press now stops.
        b.wait_for_page("overlay")
        b.key("key", "ctrl+alt+space")
        b.wait_for_event("stop-recording")

    def test_switches_in_another_form_do_nothing_at_start(self):
        b = self.bench()
        b.start("--TOGGLE", "--toggle=1", "--start", "--Settings")
        b.wait_for_page("overlay")
        time.sleep(1.0)
        self.assertEqual(b.events(name="start-recording"), [])
        self.assertEqual(b.settings_windows(), 0)

    def test_second_launches_act_by_the_first_rule_and_exit_zero(self):
        b = self.bench()
        b.start()
        b.wait_for_page("overlay")
        b.tray.wait_for_item()

        def launch(*args):
            self.assertEqual(b.second_launch(*args), 0, args)

        launch()  # no switch: nothing
        launch("--stop")  # Idle: nothing
        launch("--Toggle", "-toggle", "toggle")
        time.sleep(0.5)
        self.assertEqual(b.events(name="start-recording"), [])

        launch("--start", "--stop")  # the earlier one wins: start
        b.wait_for_event("start-recording", 1)
        b.wait_until(b.overlay_visible, what="the overlay shown")
        launch("--cancel", "--settings")  # cancels only
        b.wait_for_event("cancel-recording", 1)
        b.wait_until(lambda: not b.overlay_visible(), what="the overlay hidden")
        time.sleep(0.5)
        self.assertEqual(b.settings_windows(), 0)

        launch("--start", "--toggle")  # --toggle comes first: from Idle it starts
        b.wait_for_event("start-recording", 2)
        launch("--stop", "--start")  # the earlier one wins: stop
        b.wait_for_event("stop-recording", 1)
        launch("--start")  # Busy: nothing
        launch("--toggle")  # Busy: nothing
        time.sleep(0.5)
        self.assertEqual(len(b.events(name="start-recording")), 2)
        self.assertEqual(len(b.events(name="stop-recording")), 1)
        launch("--cancel")  # Busy or not, back to Idle
        b.wait_for_event("cancel-recording", 2)

        launch("--settings")
        b.wait_until(lambda: b.settings_windows() == 1, what="the settings window")
        launch("--settings")
        time.sleep(1.0)
        self.assertEqual(b.settings_windows(), 1)
        self.assertIsNone(b.program.poll())

    def test_a_second_launch_hands_over_without_loading_gtk_or_webkit(self):
        b = self.bench()
        b.start()
        b.wait_for_page("overlay")
        # The dynamic loader names every library it maps.
        p = subprocess.run([PROGRAM, "--settings"], env=b.env(LD_DEBUG="libs"), stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.returncode, 0)
        loaded = p.stderr.decode("utf-8", "replace")
        self.assertTrue("libgio-2.0" in loaded, "no trace of the loader")
        for library in ("libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libayatana"):
            self.assertFalse(library in loaded, f"a second launch loaded {library}")
        b.wait_until(lambda: b.settings_windows() == 1, what="the settings window")


if __name__ == "__main__":
    unittest.main(verbosity=2)
