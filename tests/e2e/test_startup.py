"""The real program under Xvfb: it starts, its overlay window exists hidden with its page
loaded, a page script reaches the core through the real bridge, the framework commands the
grant leaves out are refused, toggle_dictation shows the overlay at its place, and a second
launch ends at once."""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from session import Session  # noqa: E402

PAGE = r"""
__e2e.run(async () => {
  const r = (name, value) => __e2e.report(name + ' ' + JSON.stringify(value));
  r('settings', await __e2e.call('get_settings'));
  r('restart', await __e2e.call('plugin:process|restart'));
  r('unknown', await __e2e.call('Get_settings'));
  r('visible_before', await __e2e.call('plugin:window|is_visible', { label: 'overlay' }));
  r('waiting', null);
  // The test changes settings.json once it has looked at the hidden window.
  for (;;) {
    const s = await __e2e.call('get_settings');
    if (s.ok && s.ok.mode === 'translate') { r('settings_again', s); break; }
    await __e2e.sleep(100);
  }
  r('toggle', await __e2e.call('toggle_dictation'));
  await __e2e.sleep(300);
  r('visible_after', await __e2e.call('plugin:window|is_visible', { label: 'overlay' }));
});
"""

DEFAULTS = {
    "shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "fr", "mic_device_id": None,
    "autostart": True, "wave_style": "bars", "shortcut_mode": "toggle", "share_usage": False,
    "usage_prompted": False,
}


def message(s, name):
    for m in s.messages():
        if m.startswith(name + " "):
            return json.loads(m[len(name) + 1:])
    raise AssertionError(f"no message {name!r}: {s.messages()}")


class Startup(unittest.TestCase):
    def test_start_bridge_toggle_and_second_launch(self):
        with Session("startup") as s:
            s.start_pulse()
            app = s.launch(s.program, script=PAGE)
            s.wait_report(r"^loaded overlay tellowisp://localhost/\?window=overlay$", program=app)
            s.wait_report(r"^message overlay waiting", program=app)

            # The overlay exists for the X server, unmapped, with its configured size.
            w = s.window("Tellowisp Dictation")
            self.assertIsNotNone(w, s.windows())
            self.assertFalse(w.mapped)
            self.assertEqual((w.width, w.height), (320, 100))
            self.assertEqual(message(s, "visible_before"), {"ok": False})

            settings = message(s, "settings")["ok"]
            self.assertEqual(settings, DEFAULTS)
            self.assertEqual(list(settings), list(DEFAULTS))  # the record's key order
            self.assertEqual(message(s, "restart"), {"err": "Command plugin:process|restart not allowed by ACL"})
            self.assertEqual(message(s, "unknown"), {"err": "Command Get_settings not found"})

            folder = os.path.join(s.home, ".config", "tellowisp")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "settings.json"), "w") as f:
                json.dump({"shortcut": "Ctrl+Alt+Space", "mode": "translate", "language": "en", "autostart": False},
                          f, indent=2)
            s.wait_report(r"^message overlay (done|failed)", program=app)
            self.assertIn("done", s.messages())
            again = message(s, "settings_again")["ok"]
            self.assertEqual(again, dict(DEFAULTS, mode="translate", language="en", autostart=False))

            # toggle_dictation: shown, 260 x 80 at ((W - 260) / 2, H - 180).
            self.assertEqual(message(s, "toggle"), {"ok": None})
            self.assertEqual(message(s, "visible_after"), {"ok": True})
            width, height = s.screen_size()
            w = s.wait_window("Tellowisp Dictation", lambda w: w.mapped)
            self.assertEqual((w.x, w.y, w.width, w.height), ((width - 260) // 2, height - 180, 260, 80))
            time.sleep(1.0)  # let the page draw its recording look
            shot = s.screenshot("overlay-shown.png", crop=(w.x, w.y, w.width, w.height))
            s.screenshot("screen.png")
            # The page painted its pill: far more than the black of an empty window.
            self.assertGreater(len(s.pixel_colours(shot)), 20)

            # A second launch ends at once with exit code 0; the first instance goes on.
            before = s.windows().count('"Tellowisp')
            code, seconds, err = s.run(s.program)
            self.assertEqual(code, 0, err)
            self.assertLess(seconds, 5)
            self.assertTrue(app.alive())
            self.assertEqual(s.windows().count('"Tellowisp'), before)

    def test_each_start_puts_the_overlay_back_after_another_client_moved_it(self):
        title = "Tellowisp Dictation"
        with Session("overlay-moved") as s:
            s.start_pulse()
            app = s.launch(s.program)
            s.wait_report(r"^loaded overlay ", program=app)
            width, height = s.screen_size()
            place = ((width - 260) // 2, height - 180, 260, 80)
            at = lambda w: (w.x, w.y, w.width, w.height)  # noqa: E731

            def switch(name, mapped):
                code, _, err = s.run(s.program, name)
                self.assertEqual(code, 0, err)
                return s.wait_window(title, lambda w: w.mapped == mapped)

            self.assertEqual(at(switch("--start", True)), place)
            for other in (("windowsize", "300", "120"), ("windowmove", "40", "50")):
                with self.subTest(other[0]):
                    # Another client moves (or resizes) the shown overlay; a cancel, a new start.
                    subprocess.run(["xdotool", other[0], str(int(s.window(title).id, 16)), *other[1:]],
                                   env=s.env, check=True, timeout=30)
                    s.wait_window(title, lambda w: at(w) != place)
                    switch("--cancel", False)
                    switch("--start", True)
                    s.wait_window(title, lambda w: w.mapped and at(w) == place, timeout=5)
            self.assertTrue(app.alive())

    def test_without_display(self):
        with Session("startup-no-display") as s:
            code, _, err = s.run(s.program, env={"DISPLAY": ""})
            self.assertEqual(code, 1)
            self.assertIn("no graphical display", err)
            self.assertEqual(len(err.strip().splitlines()), 1, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
