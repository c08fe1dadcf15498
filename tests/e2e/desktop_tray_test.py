"""The tray menu of the real program, clicked through its D-Bus menu as a panel would."""

import os
import time
import unittest

from desktop_harness import Bench


class Tray(unittest.TestCase):
    def bench(self, **kw):
        b = Bench(page="settings", **kw)
        self.addCleanup(b.close)
        return b

    def marks(self, b, item):
        return {e["label"]: e.get("toggle-state") for e in b.tray.menu_layout(item)
                if e.get("toggle-type") == "checkmark"}

    def test_menu_items_and_marks_from_the_saved_mode(self):
        b = self.bench(settings={"mode": "translate"})
        b.start()
        item = b.tray.wait_for_item()
        b.wait_until(lambda: len(b.tray.menu_layout(item)) == 5, what="the five items")
        entries = b.tray.menu_layout(item)
        self.assertEqual([e.get("label") for e in entries],
                         ["Transcrire", "Traduire (EN)", None, "Réglages", "Quitter"])
        self.assertEqual(entries[2].get("type"), "separator")
        self.assertEqual(self.marks(b, item), {"Transcrire": 0, "Traduire (EN)": 1})

    def test_translate_saves_moves_both_marks_and_reaches_the_open_page(self):
        b = self.bench(settings={"mode": "transcribe"})
        b.start("--settings")
        item = b.tray.wait_for_item()
        b.wait_for_page("settings")
        self.assertEqual(self.marks(b, item), {"Transcrire": 1, "Traduire (EN)": 0})
        b.tray.click(item, "Traduire (EN)")
        (_, payload), = b.wait_for_event("settings-changed")
        self.assertEqual(payload["mode"], "translate")
        self.assertEqual(list(payload), ["shortcut", "mode", "language", "mic_device_id", "autostart",
                                         "wave_style", "shortcut_mode", "share_usage", "usage_prompted"])
        self.assertEqual(b.read_settings()["mode"], "translate")
        b.wait_until(lambda: self.marks(b, item) == {"Transcrire": 0, "Traduire (EN)": 1},
                     what="the marks moved")
        # Transcrire while it carries the mark: stays marked, saved and announced again.
        b.tray.click(item, "Transcrire")
        b.wait_for_event("settings-changed", 2)
        b.tray.click(item, "Transcrire")
        b.wait_for_event("settings-changed", 3)
        b.wait_until(lambda: self.marks(b, item) == {"Transcrire": 1, "Traduire (EN)": 0},
                     what="the marks back")
        self.assertEqual(b.read_settings()["mode"], "transcribe")

    def test_settings_twice_gives_one_window_and_closing_destroys_it(self):
        # The page's script closes its own window once the test says so (a settings-changed).
        b = self.bench(steps=[["wait", "settings-changed"],
                              ["plugin:window|close", {"label": "settings"}]])
        b.start()
        item = b.tray.wait_for_item()
        b.tray.click(item, "Réglages")
        b.wait_for_page("settings", 1)
        b.tray.click(item, "Réglages")
        time.sleep(1.0)
        self.assertEqual(b.settings_windows(), 1)
        loads = [l for l in b.report_lines() if l.startswith("loaded settings")]
        self.assertEqual(len(loads), 1)

        b.tray.click(item, "Transcrire")  # settings-changed: the page closes its window
        b.wait_until(lambda: b.settings_windows() == 0, what="the settings window gone")
        self.assertIsNone(b.program.poll(), "closing the settings window does not end the program")
        b.tray.click(item, "Réglages")
        b.wait_for_page("settings", 2)  # a fresh page
        self.assertEqual(b.settings_windows(), 1)

    def test_quit_exits_zero(self):
        b = self.bench()
        b.start("--toggle")
        item = b.tray.wait_for_item()
        time.sleep(1.0)
        b.tray.click(item, "Quitter")
        self.assertEqual(b.wait_exit(), 0)

    def test_an_icon_file_that_cannot_be_written_leaves_a_tray_without_image(self):
        b = self.bench()
        # A file where the icon folder would go: no user, root included, can write the image.
        with open(os.path.join(b.runtime, "tellowisp"), "w") as f:
            f.write("in the way")
        b.start()
        item = b.tray.wait_for_item()
        b.wait_until(lambda: len(b.tray.menu_layout(item)) == 5, what="the five items")
        self.assertEqual(b.tray.item_property(item, "IconName"), "")
        self.assertIn("the tray icon has no image", b.stderr())
        b.tray.click(item, "Réglages")
        b.wait_for_page("settings")
        self.assertIsNone(b.program.poll(), "the program runs on")


class AutostartAndGnome(unittest.TestCase):
    def test_autostart_commands_against_a_temporary_config_home(self):
        b = Bench(page="settings", steps=[
            ["plugin:autostart|is_enabled"],
            ["plugin:autostart|enable"],
            ["plugin:autostart|is_enabled"],
            ["wait", "settings-changed"],
            ["plugin:autostart|disable"],
            ["plugin:autostart|is_enabled"],
        ])
        self.addCleanup(b.close)
        b.start("--settings")
        entry = os.path.join(b.config, "autostart", "tellowisp.desktop")
        self.assertEqual(b.reply(0), (True, False))
        self.assertEqual(b.reply(1), (True, None))
        self.assertEqual(b.reply(2), (True, True))
        with open(entry) as f:
            text = f.read()
        self.assertIn("\nExec=%s\n" % os.path.realpath(b.program.args[0]), text)
        item = b.tray.wait_for_item()
        b.tray.click(item, "Transcrire")
        self.assertEqual(b.reply(4), (True, None))
        self.assertEqual(b.reply(5), (True, False))
        self.assertFalse(os.path.exists(entry))

    def test_gnome_shortcut_commands_on_the_memory_backend(self):
        b = Bench(page="settings", steps=[
            ["gnome_shortcut_status"],
            ["install_gnome_shortcut", {"accelerator": "Ctrl+Alt+Space"}],
            ["gnome_shortcut_status"],
            ["install_gnome_shortcut", {"accelerator": "Ctrl+Foo"}],
            ["remove_gnome_shortcut"],
            ["gnome_shortcut_status"],
        ])
        self.addCleanup(b.close)
        b.start("--settings")
        self.assertEqual(b.reply(0), (True, None))
        self.assertEqual(b.reply(1), (True, None))
        self.assertEqual(b.reply(2), (True, "Ctrl+Alt+Space"))
        self.assertEqual(b.reply(3), (False, 'Raccourci illisible : unknown key "Foo" in shortcut "Ctrl+Foo"'))
        self.assertEqual(b.reply(4), (True, None))
        self.assertEqual(b.reply(5), (True, None))


if __name__ == "__main__":
    unittest.main(verbosity=2)
