"""A dictation's paste lands whatever the keyboard layout: US, French (AZERTY) and Russian, which
has no Latin letter at all. Each layout gets one paste into a GTK entry (text_target.py) and one
into a Chromium textarea, and the keyboard map, as xkbcomp prints the whole of it, is the same
after each paste as before it.

The overlay page submits the dictation itself (submit_audio with a spoken WAV, which the loopback
speech stand-in recognises), each time the test puts a new word into the dictionary. Chromium
shows a local file and reaches nothing: no background services, and every host name fails.
"""
import base64
import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from session import Session, wait_for  # noqa: E402
from speech_standin import SpeechStandin  # noqa: E402

KEY = "gsk_e2e_layouts_0123456789"
PHRASE = "hello world"
GTK_TITLE = "E2E Layout Target"
LAYOUTS = ("us", "fr", "ru")

# The textarea's content is shown in the window's title, where the test reads it.
TEXTAREA_PAGE = """<!doctype html><meta charset="utf-8"><title>PASTE:</title>
<textarea id="t" autofocus style="width: 90%; height: 200px"></textarea>
<script>
  const t = document.getElementById('t');
  t.addEventListener('input', () => { document.title = 'PASTE:' + t.value; });
  t.focus();
</script>
"""

CHROMIUM_FLAGS = [
    "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", "--no-default-browser-check", "--password-store=basic",
    "--host-resolver-rules=MAP * ~NOTFOUND", "--window-position=40,300", "--window-size=700,400",
]

# Each new first word of the dictionary is one dictation of the same speech.
PAGE_SCRIPT = """
const AUDIO = '%s';
(async () => {
  let last = null;
  __e2e.report('waiting');
  for (;;) {
    const view = await __e2e.call('get_dictionary');
    const word = view.ok && view.ok.words && view.ok.words[0];
    if (word && word !== last) {
      last = word;
      const reply = await __e2e.call('submit_audio', { audioBase64: AUDIO, durationMs: 2300 });
      __e2e.report('pasted ' + word + ' ' + JSON.stringify(reply));
    }
    await __e2e.sleep(100);
  }
})();
"""


class PasteOnEveryLayout(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("TELLOWISP_BIN"):
            self.skipTest("TELLOWISP_BIN not set")

    def test_paste_lands_in_gtk_and_chromium_on_every_layout(self):
        with Session("paste_layouts") as s, SpeechStandin(KEY) as speech:
            raw, wav = os.path.join(s.root, "raw.wav"), os.path.join(s.root, "speech.wav")
            subprocess.run(["espeak-ng", "-s", "140", "-w", raw, PHRASE], check=True, timeout=60)
            subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", wav, "pad", "0.5", "0.8"],
                           check=True, timeout=60)
            with open(wav, "rb") as f:
                audio = base64.b64encode(f.read()).decode()
            config = s.write_settings({"shortcut": "Ctrl+Alt+Space", "mode": "transcribe", "language": "en",
                                       "autostart": False, "usage_prompted": True})

            def ask_for_a_dictation(word):
                with open(os.path.join(config, "dictionary.json"), "w") as f:
                    f.write('{"words": ["%s"], "corrections": []}' % word)

            field_path = os.path.join(s.root, "field.txt")
            gtk = s.text_target(GTK_TITLE, field_path)
            gtk_text = lambda: open(field_path, encoding="utf-8").read()  # noqa: E731

            page = os.path.join(s.root, "textarea.html")
            with open(page, "w", encoding="utf-8") as f:
                f.write(TEXTAREA_PAGE)
            s.launch("/usr/bin/chromium", *CHROMIUM_FLAGS, "--user-data-dir=" + os.path.join(s.root, "chromium"),
                     "file://" + page)
            chromium = s.wait_window("PASTE: - Chromium", lambda w: w.mapped, timeout=120)

            def chromium_text():
                m = re.search(r'"PASTE:(.*) - Chromium"', s.windows())
                return m.group(1) if m else None

            def keyboard_map():
                return subprocess.run(["xkbcomp", "-xkb", s.env["DISPLAY"], "-"], capture_output=True,
                                      text=True, env=s.env, timeout=30, check=True).stdout

            app = s.launch(s.program, script=PAGE_SCRIPT % audio,
                           env={"GROQ_API_KEY": KEY, "TELLOWISP_SPEECH_URL": speech.url})
            s.wait_report(r"^message overlay waiting$", timeout=90, program=app)

            targets = (("GTK entry", gtk, gtk_text), ("Chromium textarea", chromium, chromium_text))
            n = 0
            for layout_number, layout in enumerate(LAYOUTS, 1):
                subprocess.run(["setxkbmap", layout], env=s.env, check=True, timeout=30)
                for name, window, text in targets:
                    with self.subTest(layout=layout, target=name):
                        subprocess.run(["xdotool", "windowfocus", "--sync", window.id], env=s.env, timeout=30)
                        time.sleep(0.3)
                        before = keyboard_map()
                        n += 1
                        ask_for_a_dictation(f"go{n}")
                        reply = s.wait_report(rf"^message overlay pasted go{n} ", timeout=90, program=app)
                        self.assertTrue(reply.endswith('{"ok":null}'), reply)
                        try:
                            wait_for(lambda: text() == PHRASE * layout_number, f"{layout}: the text in the {name}",
                                     timeout=15)
                        finally:
                            s.screenshot(f"{layout}-{name.split()[0].lower()}.png")
                        self.assertEqual(keyboard_map(), before, "the keyboard map changed")
            self.assertEqual(len(speech.wait_requests(n)), n)
            self.assertNotIn("paste failed", app.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
