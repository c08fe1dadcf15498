"""The shell on its own, through the shell probe: the configured overlay window, the command
bridge's admission and transport, events both ways, channels, the clipboard from a worker,
navigation and permission rules, single instance, and a start without a display."""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from session import Session  # noqa: E402

PAGE = r"""
__e2e.run(async () => {
  const ipc = window.__TELLOWISP_IPC__;
  const got = [];
  ipc.callbacks.set(9001, (p) => got.push(p));
  const r = (name, value) => __e2e.report(name + ' ' + JSON.stringify(value));
  r('label', ipc.label);
  r('csp', (await fetch('/?window=overlay')).headers.get('content-security-policy'));
  r('script_type', (await fetch(document.querySelector('script[type=module]').src)).headers.get('content-type'));
  try { r('eval', String(eval('1 + 1'))); } catch (e) { r('eval', e.name); }
  try { await fetch('https://example.org/'); r('fetch_foreign', 'allowed'); } catch (e) { r('fetch_foreign', e.name); }
  r('echo', await __e2e.call('probe_echo', { a: 1, s: 'é"\n' }));
  r('version', await __e2e.call('plugin:app|version'));
  r('restart', await __e2e.call('plugin:process|restart'));
  r('maximize', await __e2e.call('plugin:window|maximize', { label: 'overlay' }));
  r('set_size', await __e2e.call('plugin:window|set_size', { label: 'overlay' }));
  r('unknown', await __e2e.call('get_settings '));
  r('unknown_nul', await __e2e.call('probe_echo\u0000'));
  r('minimize_nul', await __e2e.call('plugin:window|minimize\u0000'));
  r('open_newline', await __e2e.call('plugin:opener|open_url', { url: 'http://127.0.0.1:1/\nfile:///etc/passwd' }));
  r('later', await __e2e.call('probe_later'));
  r('throw', await __e2e.call('probe_throw'));
  r('drop', await __e2e.call('probe_drop'));
  r('listener_throws', await __e2e.call('plugin:event|emit', { event: 'probe-throw', payload: 1 }));
  r('open_file', await __e2e.call('plugin:opener|open_url', { url: 'file:///etc/passwd' }));
  r('open_js', await __e2e.call('plugin:opener|open_url', { url: 'javascript:alert(1)' }));
  r('clipboard', await __e2e.call('probe_clipboard', { text: 'héllo ✓' }));
  r('visible', await __e2e.call('plugin:window|is_visible', { label: 'overlay' }));
  r('malformed', JSON.parse(await window.webkit.messageHandlers.tellowisp.postMessage('not json')));
  const listened = await __e2e.call('plugin:event|listen', { event: 'probe-native', target: { kind: 'Any' }, handler: 9001 });
  r('listen', listened);
  r('emit', await __e2e.call('plugin:event|emit', { event: 'probe-native', payload: { from: 'page' } }));
  r('emit_to_absent', await __e2e.call('plugin:event|emit_to', { target: { kind: 'WebviewWindow', label: 'settings' }, event: 'probe-native', payload: 2 }));
  r('emit_to_overlay', await __e2e.call('plugin:event|emit_to', { target: { kind: 'WebviewWindow', label: 'overlay' }, event: 'probe-native', payload: 3 }));
  r('native_emit', await __e2e.call('probe_emit', { event: 'probe-native', payload: 'native' }));
  r('bad_event', await __e2e.call('plugin:event|emit', { event: 'no spaces', payload: 1 }));
  await __e2e.sleep(300);
  r('deliveries', got);
  await __e2e.call('plugin:event|unlisten', { event: 'probe-native', eventId: listened.ok });
  await __e2e.call('probe_emit', { event: 'probe-native', payload: 'after' });
  ipc.callbacks.set(9002, (p) => got.push({ channel: p }));
  r('channel', await __e2e.call('probe_channel', { channel: '__CHANNEL__:9002' }));
  r('bad_channel', await __e2e.call('probe_channel', { channel: '__CHANNEL__:x' }));
  await __e2e.sleep(300);
  r('after_unlisten', got.slice(3));
  r('shown', await __e2e.call('probe_show_overlay'));
  await __e2e.sleep(500);
  try {
    const stream = await Promise.race([
      navigator.mediaDevices.getUserMedia({ audio: true }),
      __e2e.sleep(15000).then(() => { throw { name: 'Timeout' }; }),
    ]);
    r('microphone', 'granted ' + stream.getAudioTracks().length);
    stream.getTracks().forEach((t) => t.stop());
  } catch (e) {
    r('microphone', 'refused ' + e.name);
  }
  location.href = 'https://example.org/';
  await __e2e.sleep(1500);
  r('location', location.href);
});
"""


def message(s, name):
    for m in s.messages():
        if m.startswith(name + " "):
            return json.loads(m[len(name) + 1:])
    raise AssertionError(f"no message {name!r}: {s.messages()}")


class ShellBridge(unittest.TestCase):
    def test_bridge_windows_and_second_launch(self):
        with Session("shell-bridge") as s:
            s.start_pulse()
            probe = s.launch(s.probe, script=PAGE)
            s.wait_report(r"^loaded overlay tellowisp://localhost/\?window=overlay$", program=probe)

            # Hidden at start, with its configured size; the page runs all the same.
            w = s.wait_window("Tellowisp Dictation")
            self.assertFalse(w.mapped)
            self.assertEqual((w.width, w.height), (320, 100))

            s.wait_report(r"^message overlay (done|failed)", timeout=60, program=probe)
            self.assertIn("done", s.messages())
            self.assertEqual(message(s, "label"), "overlay")
            csp = message(s, "csp")
            self.assertRegex(csp, r"^default-src 'self' tellowisp:; script-src 'self' tellowisp: 'sha256-[A-Za-z0-9+/]{43}='; "
                                  r"style-src 'self' tellowisp: 'unsafe-inline'; ")
            self.assertEqual(message(s, "script_type"), "text/javascript")
            self.assertEqual(message(s, "eval"), "EvalError")  # the policy is in force
            self.assertEqual(message(s, "fetch_foreign"), "TypeError")
            self.assertEqual(message(s, "echo"), {"ok": {"label": "overlay", "args": {"a": 1, "s": 'é"\n'}}})
            self.assertEqual(message(s, "version"), {"ok": "0.2.2"})
            self.assertEqual(message(s, "restart"), {"err": "Command plugin:process|restart not allowed by ACL"})
            self.assertEqual(message(s, "maximize"), {"err": "Command plugin:window|maximize not allowed by ACL"})
            self.assertEqual(message(s, "set_size"), {"err": "Command plugin:window|set_size not allowed by ACL"})
            self.assertEqual(message(s, "unknown"), {"err": "Command get_settings  not found"})
            # A NUL is part of the name, and a line break no way past the opener's scope.
            self.assertEqual(message(s, "unknown_nul"), {"err": "Command probe_echo\x00 not found"})
            self.assertEqual(message(s, "minimize_nul"),
                             {"err": "Command plugin:window|minimize\x00 not allowed by ACL"})
            self.assertEqual(message(s, "open_newline"),
                             {"err": "the address http://127.0.0.1:1/\nfile:///etc/passwd is not allowed by the opener's scope"})
            self.assertEqual(message(s, "later"), {"ok": "from a worker"})
            # What a command body, a task or a native listener throws: answered once, logged,
            # and the program goes on (the calls after these still ran).
            self.assertEqual(message(s, "throw"), {"err": "probe_throw failed: the probe's body threw"})
            self.assertEqual(message(s, "drop"), {"err": "command probe_drop ended without an answer"})
            self.assertEqual(message(s, "listener_throws"), {"ok": None})
            self.assertIn("[worker task] failed: the probe's task threw", probe.stderr())
            self.assertIn("[event listener] failed: the probe's listener threw", probe.stderr())
            for name, url in (("open_file", "file:///etc/passwd"), ("open_js", "javascript:alert(1)")):
                self.assertEqual(message(s, name), {"err": f"the address {url} is not allowed by the opener's scope"})
            self.assertEqual(message(s, "clipboard"), {"ok": "héllo ✓"})
            self.assertEqual(message(s, "visible"), {"ok": False})
            self.assertIn("err", message(s, "malformed"))
            self.assertIsInstance(message(s, "listen")["ok"], int)
            self.assertEqual(message(s, "emit"), {"ok": None})
            self.assertEqual(message(s, "emit_to_absent"), {"ok": None})
            self.assertIn("err", message(s, "bad_event"))
            # The page's listener gets every emission of its name addressed to it or to all.
            deliveries = message(s, "deliveries")
            self.assertEqual([d["payload"] for d in deliveries], [{"from": "page"}, 3, "native"])
            self.assertTrue(all(d["event"] == "probe-native" for d in deliveries))
            self.assertEqual(message(s, "channel"), {"ok": None})
            self.assertIn("err", message(s, "bad_channel"))
            self.assertEqual(message(s, "after_unlisten"), [{"channel": {"progress": 1}}])
            self.assertTrue(message(s, "microphone").startswith("granted"), message(s, "microphone"))
            # Navigation to any other origin is refused: the page stays.
            self.assertEqual(message(s, "location"), "tellowisp://localhost/?window=overlay")
            self.assertEqual(len([l for l in s.report() if l.startswith("loaded ")]), 1)
            # Native listeners saw every emission, whatever its target, with its payload.
            err = probe.stderr()
            self.assertIn("[probe] native listener: probe-native {\"from\":\"page\"} to ''", err)
            self.assertIn("[probe] native listener: probe-native 2 to 'settings'", err)
            self.assertIn("[probe] native listener: probe-native 3 to 'overlay'", err)
            self.assertIn("[probe] setup, overlay exists", err)

            # A second launch hands over its arguments and working folder, and ends at once.
            code, seconds, second_err = s.run(s.probe, "--toggle", "two words")
            self.assertEqual(code, 0, second_err)
            self.assertLess(seconds, 5)
            time.sleep(0.3)
            self.assertIn(f"[probe] second instance in {s.home}: {s.probe} --toggle two words", probe.stderr())
            self.assertTrue(probe.alive())
            code, _, second_err = s.run(s.probe, "--throw")
            self.assertEqual(code, 0, second_err)
            wait_for_text = time.monotonic() + 10
            while "[second launch] failed" not in probe.stderr() and time.monotonic() < wait_for_text:
                time.sleep(0.05)
            self.assertIn("[second launch] failed: the probe's second launch threw", probe.stderr())
            self.assertTrue(probe.alive())

            # Shown where the core puts it: 260 x 80 at ((W - 260) / 2, H - 180).
            self.assertEqual(message(s, "shown"), {"ok": None})
            width, height = s.screen_size()
            w = s.wait_window("Tellowisp Dictation", lambda w: w.mapped)
            self.assertEqual((w.x, w.y, w.width, w.height), ((width - 260) // 2, height - 180, 260, 80))
            s.screenshot("overlay-shown.png", crop=(w.x, w.y, w.width, w.height))

    def test_closing_the_last_window_ends_the_run(self):
        with Session("shell-close") as s:
            probe = s.launch(s.probe, script="__e2e.run(() => __e2e.call('plugin:window|close', { label: 'overlay' }))")
            self.assertEqual(probe.wait(timeout=60), 0)
            self.assertIn("[probe] close requested: overlay", probe.stderr())

    def test_without_display(self):
        with Session("shell-no-display") as s:
            code, seconds, err = s.run(s.probe, env={"DISPLAY": ""})
            self.assertEqual(code, 1)
            self.assertIn("no graphical display", err)
            self.assertIn("DISPLAY is not set", err)
            code, _, err = s.run(s.probe, env={"DISPLAY": ":9999"})
            self.assertEqual(code, 1)
            self.assertIn("cannot open DISPLAY=:9999", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
