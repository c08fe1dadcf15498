"""The tray menu of the real program, clicked through its D-Bus menu as a panel would."""

import os
import subprocess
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


# A system tray of the older kind (XEmbed): a client owning the screen's tray selection, which the
# tray library's fallback icon docks into.
XEMBED_TRAY = r"""
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
owner = Gtk.Invisible()
owner.realize()
if not Gdk.selection_owner_set(owner.get_window(), Gdk.Atom.intern("_NET_SYSTEM_TRAY_S0", False),
                               Gdk.CURRENT_TIME, True):
    sys.exit(1)
print("ready", flush=True)
Gtk.main()
"""

NO_HOST_LINE = "tellowisp: no notification area"


class NoTrayHost(unittest.TestCase):
    """Desktops where nothing shows the icon: the settings window is the way in."""

    def bench(self, **kw):
        b = Bench(tray_host=False, **kw)
        self.addCleanup(b.close)
        return b

    def xembed_tray(self, b):
        tray = subprocess.Popen(["/usr/bin/python3", "-c", XEMBED_TRAY], env=b.env(), stdout=subprocess.PIPE,
                                text=True)
        self.addCleanup(lambda: (tray.terminate(), tray.wait()))
        self.assertEqual(tray.stdout.readline().strip(), "ready")

    def test_the_settings_window_opens_where_nothing_shows_the_icon_and_closing_it_quits(self):
        for desktop, way_in in (("no watcher", True), ("a watcher without a host", True),
                                ("only a system tray to fall back on", False)):
            with self.subTest(desktop):
                b = self.bench(page="settings")
                if desktop == "a watcher without a host":
                    b.start_tray_host().host_registered = False
                elif desktop == "only a system tray to fall back on":
                    self.xembed_tray(b)
                b.start()
                if not way_in:
                    b.wait_until(lambda: any(l.startswith("loaded overlay") for l in b.report_lines()),
                                 what="the overlay page")
                    time.sleep(1.0)
                    self.assertEqual(b.settings_windows(), 0)
                    self.assertEqual(b.stderr_lines(NO_HOST_LINE), [])
                    continue
                b.wait_for_page("settings")
                window = b.wait_until(b.settings_window_id, what="the settings window shown")
                self.assertEqual(len(b.stderr_lines(NO_HOST_LINE)), 1, b.stderr())
                time.sleep(1.0)
                self.assertIsNone(b.program.poll(), "it waits for the user")
                b.request_close(window)
                self.assertEqual(b.wait_exit(), 0)

    def test_a_host_that_comes_later_gets_the_icon_and_closing_then_only_closes(self):
        b = self.bench(page="settings", steps=[["wait", "settings-changed"],
                                               ["plugin:window|close", {"label": "settings"}]])
        b.start()
        b.wait_for_page("settings")
        self.assertEqual(b.settings_windows(), 1)
        host = b.start_tray_host()
        item = host.wait_for_item()
        b.wait_until(lambda: len(host.menu_layout(item)) == 5, what="the five items")
        host.click(item, "Transcrire")  # settings-changed: the page closes its window
        b.wait_until(lambda: b.settings_windows() == 0, what="the settings window gone")
        time.sleep(1.0)
        self.assertIsNone(b.program.poll(), "the program lives in the tray now")
        host.click(item, "Quitter")
        self.assertEqual(b.wait_exit(), 0)
        self.assertEqual(len(b.stderr_lines(NO_HOST_LINE)), 1, b.stderr())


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
