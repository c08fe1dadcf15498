"""The application that receives the paste: one GTK text field with the keyboard focus. Prints
"ready", then "<CLOCK_MONOTONIC seconds> <length>" at each change of the field's text.

    /usr/bin/python3 entry.py TITLE
"""
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title=sys.argv[1])
window.set_default_size(640, 120)
window.move(40, 40)
entry = Gtk.Entry()
entry.connect("changed", lambda e: print(f"{time.monotonic():.6f} {len(e.get_text())}", flush=True))
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
window.present()
print("ready", flush=True)
Gtk.main()
