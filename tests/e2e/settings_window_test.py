"""The settings page in the real settings window: each tab as WebKitGTK draws it, and one
change clicked in the page and saved through the real bridge, reaching settings.json and the
tray's check marks."""

import json
import os
import subprocess
import time
import unittest

from desktop_harness import Bench

ARTIFACTS = os.environ.get("E2E_ARTIFACTS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "artifacts", "e2e")

# Once the page has drawn its home tab, reports where its tabs and the "Traduire" choice lie, and
# again every half second: fonts and figures arriving late on a busy machine can move them.
LOCATE = r"""
(() => {
  const post = (m) => window.webkit.messageHandlers.tellowispE2e.postMessage(m);
  const find = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  const report = () => {
    if (!find('Traduire')) return setTimeout(report, 100);
    const out = {};
    for (const t of ['Accueil', 'Dictionnaire', 'Apparence', 'Avancé', 'Traduire']) {
      const r = find(t).getBoundingClientRect();
      out[t] = [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
    }
    post('rects ' + JSON.stringify(out));
    setTimeout(report, 500);
  };
  setTimeout(report, 500);
})();
"""


class SettingsWindow(unittest.TestCase):
    def test_tabs_and_a_saved_change(self):
        b = Bench(page="settings", settings={"autostart": False})
        self.addCleanup(b.close)
        with open(b.script, "a") as f:
            f.write(LOCATE)
        b.start("--settings")
        b.wait_until(lambda: b.settings_windows() == 1, timeout=30, what="the settings window")
        line = b.wait_until(lambda: next((l for l in b.report_lines() if l.startswith("message settings rects ")), None),
                            timeout=30, what="the page's layout")
        rects = json.loads(line.split(" ", 3)[3])
        wid, x0, y0 = self.window(b)
        item = b.tray.wait_for_item()
        os.makedirs(ARTIFACTS, exist_ok=True)
        time.sleep(1.0)  # fonts and the usage figures
        self.shot(b, wid, "settings-webkit-accueil.png")

        # A real click on "Traduire": the page saves, announces and the native side follows.
        # Choosing it again changes nothing, so a click that a loaded machine lost is repeated.
        saved_translate = lambda: os.path.exists(b.settings_path()) and b.read_settings()["mode"] == "translate"  # noqa: E731
        for attempt in range(3):
            wid, x0, y0 = self.window(b)
            rects = self.latest_rects(b)
            self.click(b, x0, y0, rects["Traduire"])
            try:
                b.wait_until(saved_translate, timeout=8, what="mode translate in settings.json")
                break
            except AssertionError:
                if attempt == 2:
                    raise
        saved = b.read_settings()
        self.assertEqual(saved["shortcut"], "Ctrl+Alt+Space")
        self.assertEqual(saved["autostart"], False)
        marks = lambda: {e.get("label"): e.get("toggle-state") for e in b.tray.menu_layout(item)
                         if e.get("toggle-type") == "checkmark"}
        b.wait_until(lambda: marks() == {"Transcrire": 0, "Traduire (EN)": 1}, what="the tray's marks")
        b.wait_for_event("settings-changed")
        self.assertEqual(b.events(name="settings-changed")[-1][1]["mode"], "translate")

        for tab, name in (("Dictionnaire", "dictionnaire"), ("Apparence", "apparence"), ("Avancé", "avance")):
            self.click(b, x0, y0, rects[tab])
            time.sleep(1.0)
            self.shot(b, wid, "settings-webkit-%s.png" % name)

    def latest_rects(self, b):
        lines = [l for l in b.report_lines() if l.startswith("message settings rects ")]
        return json.loads(lines[-1].split(" ", 3)[3])

    def window(self, b):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(b.program.pid)],
                           env=b.env(), capture_output=True, text=True)
        for wid in r.stdout.split():
            g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=b.env(),
                               capture_output=True, text=True).stdout
            vals = dict(l.split("=", 1) for l in g.split() if "=" in l)
            if (int(vals.get("WIDTH", 0)), int(vals.get("HEIGHT", 0))) == (620, 720):
                return wid, int(vals["X"]), int(vals["Y"])
        raise AssertionError("no settings window")

    def click(self, b, x0, y0, at):
        b.key("mousemove", str(x0 + at[0]), str(y0 + at[1]))
        time.sleep(0.2)
        b.key("click", "1")

    def shot(self, b, wid, name):
        subprocess.run(["import", "-window", wid, os.path.join(ARTIFACTS, name)], env=b.env(), check=True)


if __name__ == "__main__":
    unittest.main()
