"""A small X window with one text field, the application that receives a dictation's paste.

    python3 text_target.py TITLE OUT_FILE

The field takes the keyboard focus; each change of its content rewrites OUT_FILE with the whole
text (UTF-8), and "focus in"/"focus out" lines go to standard output.
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

title, out_path = sys.argv[1], sys.argv[2]


def save(entry):
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(entry.get_text())
    os.replace(tmp, out_path)


def focus(_widget, event, state):
    print("focus " + state, flush=True)
    return False


window = Gtk.Window(title=title)
window.set_default_size(640, 120)
window.move(40, 40)
entry = Gtk.Entry()
entry.connect("changed", save)
entry.connect("focus-in-event", focus, "in")
entry.connect("focus-out-event", focus, "out")
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
window.present()
save(entry)
print("ready", flush=True)
Gtk.main()
