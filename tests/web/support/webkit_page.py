#!/usr/bin/python3
"""Opens a page of web/dist in a WebKitGTK web view set up as the program's windows are (media
capture on, no gesture needed, microphone requests granted), with the bridge stand-in installed,
runs a scenario script and prints the JSON text the scenario leaves in window.__result.

usage: webkit_page.py QUERY SCENARIO_FILE [TIMEOUT_S [INIT_FILE]]

INIT_FILE: a script run before the page's own, after the stand-in.
"""
import functools
import http.server
import os
import sys
import threading

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DIST = os.path.normpath(os.path.join(HERE, '..', '..', '..', 'web', 'dist'))


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    query, scenario_file = sys.argv[1], sys.argv[2]
    timeout_s = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    scenario = open(scenario_file, encoding='utf-8').read()
    standin = open(os.path.join(HERE, 'standin.js'), encoding='utf-8').read()
    if len(sys.argv) > 4:
        standin += '\n' + open(sys.argv[4], encoding='utf-8').read()

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Quiet, directory=DIST))
    threading.Thread(target=server.serve_forever, daemon=True).start()

    content = WebKit2.UserContentManager()
    content.add_script(WebKit2.UserScript.new(
        standin, WebKit2.UserContentInjectedFrames.TOP_FRAME,
        WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(content)
    settings = view.get_settings()
    settings.set_enable_media_stream(True)
    settings.set_enable_webrtc(True)
    settings.set_enable_mediasource(True)
    settings.set_media_playback_requires_user_gesture(False)

    def on_permission(_view, request):
        if isinstance(request, WebKit2.UserMediaPermissionRequest):
            request.allow()
        else:
            request.deny()
        return True

    view.connect('permission-request', on_permission)
    window = Gtk.Window()
    window.set_default_size(260, 80)
    window.add(view)
    window.show_all()
    outcome = {'code': 2}

    def finish(text, code):
        print(text, flush=True)
        outcome['code'] = code
        Gtk.main_quit()

    def poll():
        def done(v, res, _data=None):
            try:
                value = v.run_javascript_finish(res).get_js_value()
            except GLib.Error as e:
                finish(f'scenario failed: {e.message}', 1)
                return
            if value.is_string():
                finish(value.to_string(), 0)
            else:
                GLib.timeout_add(200, poll)
        view.run_javascript('window.__result ?? null', None, done, None)
        return False

    def on_load(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            view.run_javascript(scenario, None, None, None)
            GLib.timeout_add(200, poll)

    view.connect('load-changed', on_load)
    view.load_uri(f'http://127.0.0.1:{server.server_address[1]}/{query}')
    GLib.timeout_add(int(timeout_s * 1000), lambda: finish('timed out', 3))
    Gtk.main()
    server.shutdown()
    sys.exit(outcome['code'])


if __name__ == '__main__':
    main()
