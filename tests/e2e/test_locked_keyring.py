"""The key store never freezes the program: a real gnome-keyring, its prompts drawn by the
desktop's own prompter on the session's X server, and nobody there to answer them at first.

- Locked at log-in with a key stored: asking whether a key is there puts up no prompt; a
  dictation puts up one unlock prompt, and every dictation while it is up shares it and fails
  within seconds with a text of its own; second launches answer meanwhile. Once the person types
  the password, the next dictation goes out with the stored key.
- Locked, and the key removed: the removal waits on an unlock prompt; dismissed, it answers the
  store's text, the key is still there (has_groq_key says so), and it reads back once unlocked.
- No keyring yet (the bus starts the daemon): storing a key waits on the "new keyring" prompt
  that nobody answers, and gives up with a clear text; the prompt is withdrawn.

Figures (answer times, prompt counts, the second launch's time) are printed.
"""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from session import Session, wait_for  # noqa: E402
from speech_standin import SpeechStandin  # noqa: E402

KEY = "gsk_locked_e2e_0123456789"
PASSWORD = "tellowisp-test"  # the session keyring's own (Session.start_keyring)
TOO_SLOW = "Le trousseau de clés n'a pas donné la clé API."
CHANGE_TOO_SLOW = "Le trousseau de clés n'a pas répondu à temps ; rien n'a été changé."

# Page helpers: a timed call reported as "<label> <ms> <reply>", and one second of silence as WAV.
HELPERS = r"""
const timed = async (label, cmd, args) => {
  const t0 = performance.now();
  const reply = await __e2e.call(cmd, args);
  __e2e.report(label + ' ' + Math.round(performance.now() - t0) + ' ' + JSON.stringify(reply));
  return reply;
};
const silence = (() => {
  const n = 16000, b = new Uint8Array(44 + 2 * n), v = new DataView(b.buffer);
  const text = (o, s) => [...s].forEach((c, i) => (b[o + i] = c.charCodeAt(0)));
  text(0, 'RIFF'); v.setUint32(4, 36 + 2 * n, true); text(8, 'WAVEfmt ');
  v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 1, true);
  v.setUint32(24, 16000, true); v.setUint32(28, 32000, true); v.setUint16(32, 2, true);
  v.setUint16(34, 16, true); text(36, 'data'); v.setUint32(40, 2 * n, true);
  let s = ''; b.forEach((x) => (s += String.fromCharCode(x)));
  return btoa(s);
})();
const dictate = (label) => timed(label, 'submit_audio', { audioBase64: silence, durationMs: 1000 });
"""

LOCKED_SCRIPT = HELPERS + r"""
__e2e.run(async () => {
  await timed('has', 'has_groq_key', {});
  await dictate('dictation-1');
  await dictate('dictation-2');
  __e2e.report('locked-done');
  // Until the person has typed the password: each try shares the prompt already up.
  for (let i = 0; i < 30; i++) {
    const reply = await dictate('dictation-retry');
    if (!('err' in reply)) break;
    await __e2e.sleep(1000);
  }
});
"""

REMOVE_SCRIPT = HELPERS + r"""
__e2e.run(async () => {
  await timed('clear', 'clear_groq_key', {});
  await timed('has-after', 'has_groq_key', {});
});
"""

STORE_SCRIPT = HELPERS + r"""
__e2e.run(async () => {
  await timed('store', 'set_groq_key', { key: 'gsk_new_0123' });
});
"""


def timed_reply(s, label, timeout):
    """(ms, reply text) of the page's timed call `label`."""
    line = s.wait_report(rf"^message overlay {label} \d+ ", timeout=timeout)
    _, _, _, ms, reply = line.split(" ", 4)
    return int(ms), reply


def prompts(s):
    """The prompter's windows on the screen."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"],
                         capture_output=True, text=True, env=s.env).stdout
    return out.split()


def bus_call(s, *args):
    return subprocess.run(["dbus-send", "--session", "--print-reply", "--reply-timeout=5000", *args],
                          capture_output=True, text=True, env=s.env, timeout=30)


def lock_with_key(s):
    """The session keyring holding KEY, locked as at an auto-login."""
    s.start_keyring()
    subprocess.run(["secret-tool", "store", "--label=Tellowisp", "service", "tellowisp", "username", "groq_api_key"],
                   input=KEY, text=True, env=s.env, check=True, timeout=30)
    locked = bus_call(s, "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                      "org.freedesktop.Secret.Service.Lock",
                      "array:objpath:/org/freedesktop/secrets/collection/login")
    assert locked.returncode == 0, locked.stderr


def answer_prompt(s, password):
    """Types into the prompt on the screen, as a person would (None: dismisses it)."""
    win = wait_for(lambda: prompts(s), "an unlock prompt", timeout=30)[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", win], env=s.env, timeout=30)
    if password is not None:
        subprocess.run(["xdotool", "type", "--delay", "20", password], env=s.env, timeout=30)
    subprocess.run(["xdotool", "key", "Escape" if password is None else "Return"], env=s.env, timeout=30)


def second_launch(test, s):
    """A second launch while a prompt is up: it hands over at once (exit 0, no give-up line)."""
    code, seconds, err = s.run(s.program, "--cancel", timeout=30)
    print(f"  second launch: exit {code} after {seconds * 1000:.0f} ms")
    test.assertEqual(code, 0, err)
    test.assertNotIn("not responding", err, "the running instance's main loop waits")


class LockedKeyring(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("TELLOWISP_BIN"):
            self.skipTest("TELLOWISP_BIN not set")

    def test_a_locked_keyring_prompts_once_and_holds_nothing_up(self):
        with Session("locked-keyring") as s, SpeechStandin(key=KEY) as speech:
            lock_with_key(s)
            app = s.launch(s.program, script=LOCKED_SCRIPT,
                           env={"TELLOWISP_SPEECH_URL": speech.url, "GROQ_API_KEY": ""})
            ms, reply = timed_reply(s, "has", timeout=90)
            print(f"  has_groq_key: {reply} after {ms} ms")
            self.assertEqual(reply, '{"ok":true}')
            self.assertEqual(prompts(s), [], "asking whether a key is there puts up no prompt")

            for label in ("dictation-1", "dictation-2"):
                ms, reply = timed_reply(s, label, timeout=60)
                print(f"  {label}: {reply} after {ms} ms")
                self.assertEqual(reply, '{"err":"%s"}' % TOO_SLOW)
            s.wait_report(r"^message overlay locked-done$", timeout=30)
            self.assertEqual(len(prompts(s)), 1, "one prompt for every read while it is up")
            second_launch(self, s)
            self.assertEqual(len(prompts(s)), 1)
            self.assertTrue(app.alive(), app.stderr())

            answer_prompt(s, PASSWORD)
            speech.wait_requests(1, timeout=60)
            s.wait_report(r"^message overlay (done|failed)", timeout=60)
            self.assertIn("done", s.messages())
            self.assertEqual(prompts(s), [])
            print(f"  after the password: {len(speech.requests)} request(s) with the stored key")

    def test_removing_a_locked_key_fails_and_keeps_it(self):
        with Session("locked-keyring-remove") as s:
            lock_with_key(s)
            app = s.launch(s.program, script=REMOVE_SCRIPT, env={"GROQ_API_KEY": ""})
            # The removal asks to unlock; the person dismisses the prompt.
            wait_for(lambda: prompts(s) or not app.alive(), "the removal's unlock prompt", timeout=90)
            second_launch(self, s)
            answer_prompt(s, None)
            ms, reply = timed_reply(s, "clear", timeout=60)
            print(f"  clear_groq_key: {reply} after {ms} ms")
            self.assertTrue(reply.startswith('{"err":'), reply)
            _, has = timed_reply(s, "has-after", timeout=30)
            self.assertEqual(has, '{"ok":true}')
            # Unlocked at the next log-in, the key is still the one stored.
            lookup = subprocess.Popen(["secret-tool", "lookup", "service", "tellowisp", "username", "groq_api_key"],
                                      stdout=subprocess.PIPE, text=True, env=s.env)
            answer_prompt(s, PASSWORD)
            self.assertEqual(lookup.communicate(timeout=30)[0], KEY)

    def test_no_keyring_yet_gives_up_on_the_new_keyring_prompt(self):
        with Session("no-keyring-yet") as s:
            # No daemon: the bus starts it for the first call, with no keyring to store into.
            app = s.launch(s.program, script=STORE_SCRIPT, env={"GROQ_API_KEY": ""})
            wait_for(lambda: prompts(s) or not app.alive(), "the new keyring prompt", timeout=90)
            second_launch(self, s)
            ms, reply = timed_reply(s, "store", timeout=120)
            print(f"  set_groq_key: {reply} after {ms} ms")
            self.assertEqual(reply, '{"err":"%s"}' % CHANGE_TOO_SLOW)
            wait_for(lambda: not prompts(s), "the prompt withdrawn", timeout=30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
