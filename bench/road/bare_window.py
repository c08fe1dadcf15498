"""The memory floor: a bare GTK window with a WebKitGTK web view on an empty page, set up as the
program's windows are (no compositing under Xvfb). Prints "ready" once the page is loaded and
then waits to be ended; with --mapped, "mapped" first, once the window is on the screen.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402

view = WebKit2.WebView()
window = Gtk.Window()
window.set_default_size(260, 80)
window.add(view)
window.connect("destroy", Gtk.main_quit)
view.connect("load-changed", lambda _v, e: e == WebKit2.LoadEvent.FINISHED and print("ready", flush=True))
view.load_html("<!doctype html><html><body></body></html>", "about:blank")
if "--mapped" in sys.argv:
    window.connect("map-event", lambda *_: print("mapped", flush=True) and False)
window.show_all()
Gtk.main()
