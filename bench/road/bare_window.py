"""The memory floor: a bare GTK window with a WebKitGTK web view on an empty page, set up as the
program's windows are (no compositing under Xvfb). Prints "ready" once the page is loaded and
then waits to be ended; with --mapped, "mapped" first, once the window is on the screen.

With --capture, the page is the least a page that records needs, with no framework, no style
and no bridge: an audio context made ahead with a capture worklet loaded. It prints "ready" once
loaded; then each line "record N" on standard input makes N recordings of --seconds each
(microphone -> worklet -> blocks of 4096 samples kept by the page, the context closed and the next
one made ahead after each, as the program's overlay does them), and prints "recorded" after them.
"""
import argparse
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

WORKLET = """
class Capture extends AudioWorkletProcessor {
  constructor() { super(); this.block = new Float32Array(4096); this.at = 0; this.ended = false;
    this.port.onmessage = () => { this.ended = true; this.port.postMessage(this.block.slice(0, this.at)); this.port.postMessage('ended'); }; }
  process(inputs) {
    if (this.ended) return false;
    const ch = inputs[0]?.[0];
    if (!ch) return true;
    for (let i = 0; i < ch.length; i++) {
      this.block[this.at++] = ch[i];
      if (this.at === this.block.length) { this.port.postMessage(this.block, [this.block.buffer]); this.block = new Float32Array(4096); this.at = 0; }
    }
    return true;
  }
}
registerProcessor('capture', Capture);
"""

PAGE = """<!doctype html><html><body><canvas width="8" height="8"></canvas><script>
const workletUrl = URL.createObjectURL(new Blob([%r], { type: 'text/javascript' }));
const say = (t) => { document.title = t; };
let spare = null;
function ahead() { const ctx = new AudioContext(); spare = { ctx, ready: ctx.audioWorklet.addModule(workletUrl) }; ctx.suspend(); }
async function record(ms) {
  const { ctx, ready } = spare; spare = null;
  const stream = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true } });
  await ready; await ctx.resume();
  const node = new AudioWorkletNode(ctx, 'capture');
  const blocks = [];
  const ended = new Promise((done) => { node.port.onmessage = (e) => (e.data === 'ended' ? done() : blocks.push(e.data)); });
  const source = ctx.createMediaStreamSource(stream);
  source.connect(node);
  node.connect(ctx.destination); // pulled as long as it leads somewhere; it writes silence
  await new Promise((r) => setTimeout(r, ms));
  node.port.postMessage('end'); await ended;
  const n = blocks.reduce((a, b) => a + b.length, 0), pcm = new Int16Array(n);
  let at = 0;
  for (const b of blocks) for (let i = 0; i < b.length; i++) pcm[at++] = Math.max(-1, Math.min(1, b[i])) * 32767;
  // A port still listening, or a node left connected, keeps the closed context and its worklet
  // thread alive in the web process.
  node.port.onmessage = null;
  source.disconnect(); node.disconnect(); stream.getTracks().forEach((t) => t.stop()); ctx.close(); ahead();
  return pcm.length;
}
ahead();
let runs = 0;
// A second between recordings, as between the bench's dictations.
window.runRecordings = async (count, ms) => {
  for (let k = 1; k <= count; k++) { await record(ms); await new Promise((r) => setTimeout(r, 1000)); }
  say('recorded ' + (++runs));
};
// The engine frees a closed context at a garbage collection, which a page this small may not
// cause for minutes; short-lived buffers bring one on.
window.collect = () => { for (let i = 0; i < 64; i++) new Uint8Array(1 << 20).fill(1); };
</script></body></html>""" % WORKLET


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mapped", action="store_true")
    p.add_argument("--capture", action="store_true")
    p.add_argument("--seconds", type=float, default=2.0)
    args = p.parse_args()
    view = WebKit2.WebView()
    window = Gtk.Window()
    window.set_default_size(260, 80)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    if not args.capture:
        view.connect("load-changed", lambda _v, e: e == WebKit2.LoadEvent.FINISHED and print("ready", flush=True))
        view.load_html("<!doctype html><html><body></body></html>", "about:blank")
    else:
        settings = view.get_settings()
        settings.set_enable_media_stream(True)
        settings.set_enable_webaudio(True)
        settings.set_media_playback_requires_user_gesture(False)
        view.connect("permission-request", lambda _v, request: request.allow() or True)

        def command(source, _condition):
            words = source.readline().split()
            if not words:
                Gtk.main_quit()
                return False
            if words[0] == "collect":
                view.evaluate_javascript("collect()", -1, None, None, None, None, None)
            if words[0] == "record":
                view.evaluate_javascript(f"runRecordings({int(words[1])}, {args.seconds * 1000:.0f})", -1,
                                         None, None, None, None, None)
            return True

        def titled(*_):
            if (view.get_title() or "").startswith("recorded "):
                print("recorded", flush=True)

        view.connect("load-changed", lambda _v, e: e == WebKit2.LoadEvent.FINISHED and print("ready", flush=True))
        view.connect("notify::title", titled)
        GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
        # localhost is a secure origin: the microphone and the worklet are offered there.
        view.load_html(PAGE, "http://localhost/")
    if args.mapped:
        window.connect("map-event", lambda *_: print("mapped", flush=True) and False)
    window.show_all()
    Gtk.main()


main()
