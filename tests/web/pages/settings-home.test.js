// The home tab: hero and shortcut capture, usage panel, sharing question, history, dictation card.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser } from '../support/harness.js';
import { openSettings, calls, clearCalls, setReplies, fail, SETTINGS, PREVIEW, WINDOWS_UA } from '../support/settings.js';

let served, browser;
before(async () => {
  served = await serveDist();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  served?.server.close();
});

const NNBSP = '\u202f';
const savedRecords = async (page) => (await calls(page, (c) => c === 'set_settings')).map((c) => c.args.settings);

describe('hero', () => {
  test('caps follow the stored shortcut, large past four letters', async () => {
    const { page, context } = await openSettings(browser, served.origin, {
      replies: { get_settings: { ...SETTINGS, shortcut: 'Super+Enter', shortcut_mode: 'hold' } },
    });
    const caps = await page.locator('.heros__touche').evaluateAll((els) => els.map((e) => [e.textContent, e.classList.contains('is-large')]));
    assert.deepEqual(caps, [['Super', true], ['Entrée', true]]);
    assert.equal(await page.locator('.heros__plus').count(), 1);
    assert.equal(
      await page.locator('.heros__phrase').textContent(),
      'Maintiens le raccourci pour parler, relâche-le pour coller le texte là où est ton curseur.',
    );
    assert.equal(await page.locator('.heros__titre').textContent(), "Parlez. C'est déjà écrit.");
    assert.equal(await page.locator('.heros__titre em').textContent(), "C'est déjà écrit.");
    await context.close();
  });

  test('capture: Shift alone waits, IntlBackslash is refused, Escape saves nothing, Ctrl+Shift+A saves', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    await page.getByRole('button', { name: 'Changer' }).click();
    const capture = page.locator('.shortcut-capture');
    // Entering capture mode shows the stored pieces without listening.
    assert.deepEqual(await page.locator('.shortcut-capture__key').allTextContents(), ['Ctrl', 'Alt', 'Space']);
    assert.equal(await capture.getAttribute('class'), 'shortcut-capture');
    await capture.click();
    assert.equal(await capture.getAttribute('class'), 'shortcut-capture is-capturing');
    assert.equal(await page.locator('.shortcut-capture__prompt').textContent(), 'Appuyez sur la combinaison…');
    await page.keyboard.down('Shift');
    assert.equal(await page.locator('.shortcut-capture__prompt').textContent(), 'Ajoutez une touche…');
    await page.keyboard.up('Shift');
    // The key left of Z on ISO keyboards, which the test keyboard has no name for.
    await page.evaluate(() =>
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { code: 'IntlBackslash', key: '<', bubbles: true })),
    );
    assert.equal(await page.locator('.shortcut-capture__prompt').textContent(), 'Touche non prise en charge.');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.shortcut-capture__prompt').count(), 0);
    assert.equal(await capture.getAttribute('class'), 'shortcut-capture');
    assert.equal(await page.getByRole('button', { name: 'Annuler' }).count(), 1, 'still in capture mode');
    assert.deepEqual(await savedRecords(page), []);

    await capture.click();
    await page.keyboard.press('Control+Shift+KeyA');
    await page.locator('.heros__touches').waitFor();
    assert.deepEqual(await savedRecords(page), [{ ...SETTINGS, shortcut: 'Ctrl+Shift+A' }]);
    assert.deepEqual(await page.locator('.heros__touche').allTextContents(), ['Ctrl', 'Maj', 'A']);
    await context.close();
  });

  test('capture: Tab is a shortcut and moves no focus; a click elsewhere stops listening', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    await page.getByRole('button', { name: 'Changer' }).click();
    const capture = page.locator('.shortcut-capture');
    await capture.click();
    await page.keyboard.press('Tab');
    await page.locator('.heros__touches').waitFor();
    assert.deepEqual((await savedRecords(page)).map((s) => s.shortcut), ['Tab']);
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);

    await page.getByRole('button', { name: 'Changer' }).click();
    await capture.click();
    await page.locator('.heros__titre').click();
    assert.equal(await capture.getAttribute('class'), 'shortcut-capture');
    await page.keyboard.press('KeyB');
    assert.equal((await savedRecords(page)).length, 1, 'no longer listening');
    await page.getByRole('button', { name: 'Annuler' }).click();
    assert.deepEqual(await page.locator('.heros__touche').allTextContents(), ['Tab']);
    await context.close();
  });

  test('capture mode survives a change of tab', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    await page.getByRole('button', { name: 'Changer' }).click();
    await page.getByRole('tab', { name: 'Apparence' }).click();
    await page.getByRole('tab', { name: 'Accueil' }).click();
    assert.equal(await page.locator('.shortcut-capture').count(), 1);
    await context.close();
  });
});

describe('usage panel', () => {
  const cases = [
    {
      summary: { month: '2026-03', dictations: 1, words: 1234, spoken_ms: 59999, cost_usd: 0.004 },
      values: ["moins d'une minute de parole", '1 dictée', `1${NNBSP}234 mots`, '≈ 0,004 $ Groq'],
    },
    {
      summary: { month: '2026-03', dictations: 2, words: 7, spoken_ms: 3540000, cost_usd: 0 },
      values: ['59 min de parole', '2 dictées', '7 mots', '≈ 0,00 $ Groq'],
    },
    {
      summary: { month: '2026-03', dictations: 1500, words: 10, spoken_ms: 3600000, cost_usd: 0.01 },
      values: ['1 h 00 de parole', `1${NNBSP}500 dictées`, '10 mots', '≈ 0,01 $ Groq'],
    },
    {
      summary: { month: '2026-03', dictations: 3, words: 10, spoken_ms: 3900000, cost_usd: 12.5 },
      values: ['1 h 05 de parole', '3 dictées', '10 mots', '≈ 12,50 $ Groq'],
    },
  ];

  test('figures in French, refreshed on "usage-changed"', async () => {
    const { page, context } = await openSettings(browser, served.origin, { replies: { get_usage: cases[0].summary } });
    const panel = page.locator('.conso');
    assert.equal(await panel.getAttribute('aria-live'), 'polite');
    assert.equal(await page.locator('.conso__titre').textContent(), 'En mars');
    assert.equal(await page.locator('.conso__titre').evaluate((e) => getComputedStyle(e).textTransform), 'uppercase');
    for (const c of cases) {
      await setReplies(page, { get_usage: c.summary });
      await page.evaluate(() => window.__standin.fire('usage-changed', null));
      await page.waitForTimeout(80);
      assert.deepEqual(await page.locator('.conso__val').allTextContents(), c.values);
    }
    const cost = page.locator('.conso__val').last();
    assert.equal(await cost.getAttribute('title'), 'Estimation du coût Groq : 10 s minimum par dictée');
    assert.equal(await cost.locator('strong').textContent(), '≈ 12,50 $');
    await setReplies(page, { get_usage: { month: '2026-04', dictations: 0, words: 0, spoken_ms: 0, cost_usd: 0 } });
    await page.evaluate(() => window.__standin.fire('usage-changed', null));
    await page.waitForTimeout(80);
    assert.equal(await page.locator('.conso').innerText(), "EN AVRIL\nAucune dictée pour l'instant.");
    // A later failure keeps the last figures.
    await setReplies(page, { get_usage: fail('x') });
    await page.evaluate(() => window.__standin.fire('usage-changed', null));
    await page.waitForTimeout(80);
    assert.equal(await page.locator('.conso__vide').count(), 1);
    await context.close();
  });

  test('a failed get_usage leaves the panel out', async () => {
    const { page, context } = await openSettings(browser, served.origin, { replies: { get_usage: fail('x') } });
    assert.equal(await page.locator('.conso').count(), 0);
    await context.close();
  });
});

describe('sharing question', () => {
  for (const [button, share] of [["Oui, j'accepte", true], ['Non merci', false]]) {
    test(`"${button}" saves share_usage ${share} with usage_prompted in one save`, async () => {
      const { page, context } = await openSettings(browser, served.origin, {
        replies: { get_settings: { ...SETTINGS, usage_prompted: false } },
      });
      const card = page.locator('.carte.partage');
      await card.locator('summary').click();
      assert.equal(await card.locator('.partage__json').textContent(), JSON.stringify(PREVIEW, null, 2));
      assert.deepEqual(await card.locator('.partage__liste li').allTextContents(), [
        'un identifiant tiré au hasard pour cette installation',
        'les totaux du mois : dictées, mots, temps de parole',
        'la version de Tellowisp et le système (Windows, macOS ou Linux)',
        'la langue et le mode (transcription ou traduction)',
      ]);
      assert.equal((await calls(page, (c) => c === 'usage_report_preview')).length, 1);
      await card.getByRole('button', { name: button }).click();
      assert.equal(await page.locator('.carte.partage').count(), 0);
      assert.deepEqual(await savedRecords(page), [{ ...SETTINGS, usage_prompted: true, share_usage: share }]);
      await context.close();
    });
  }

  test('a failed preview opens on an empty body', async () => {
    const { page, context } = await openSettings(browser, served.origin, {
      replies: { get_settings: { ...SETTINGS, usage_prompted: false }, usage_report_preview: fail('x') },
    });
    await page.locator('.partage summary').click();
    assert.equal(await page.locator('.partage__json').count(), 0);
    await context.close();
  });
});

describe('last dictation and history', () => {
  // The page's clock: 10 March 2026, 15:00 local time.
  const NOW = new Date(2026, 2, 10, 15, 0, 0).getTime();
  const at = (ageSeconds) => NOW / 1000 - ageSeconds;

  async function openAt(replies = {}) {
    const opened = await openSettings(browser, served.origin, { replies });
    await opened.page.clock.install({ time: NOW });
    await opened.page.clock.pauseAt(NOW);
    // Rebuild the tab so its clock starts from the paused time.
    await opened.page.getByRole('tab', { name: 'Avancé' }).click();
    await opened.page.getByRole('tab', { name: 'Accueil' }).click();
    await opened.page.clock.runFor(50);
    return opened;
  }

  test('empty history names the stored shortcut as stored', async () => {
    const { page, context } = await openSettings(browser, served.origin, {
      replies: { get_settings: { ...SETTINGS, shortcut: 'CommandOrControl+Shift+Space' } },
    });
    assert.equal(
      await page.locator('.historique__vide').textContent(),
      "Aucune dictée pour l'instant. Appuie sur CommandOrControl+Shift+Space, parle, puis appuie à nouveau.",
    );
    assert.equal(await page.locator('.historique__vide strong').textContent(), 'CommandOrControl+Shift+Space');
    await context.close();
  });

  test('relative times, word counts and durations of the newest entry', async () => {
    const { page, context } = await openAt();
    const cases = [
      [59, 'deux mots', 0, "À l'instant · 2 mots · 0,0 s"],
      [60, 'un', 3250, 'Il y a 1 min · 1 mots · 3,3 s'],
      [3599, '  trois   mots ici ', null, 'Il y a 59 min · 3 mots'],
      [86399, 'a b', 1000, 'Il y a 23 h · 2 mots · 1,0 s'],
      [-30, 'futur', null, "À l'instant · 1 mots"],
      [86400 * 2, 'vieux', null, '8 mars · 1 mots'],
    ];
    for (const [age, text, duration_ms, meta] of cases) {
      await setReplies(page, { get_history: [{ text, at: at(age), duration_ms }] });
      await page.evaluate(() => window.__standin.fire('history-changed', null));
      await page.clock.runFor(20);
      assert.equal(await page.locator('.historique__meta > span').textContent(), meta, `age ${age}`);
      assert.equal(await page.locator('.historique__texte').textContent(), text);
    }
    await context.close();
  });

  test('older entries show hour or date, and copy marks move without being cut short', async () => {
    const history = [
      { text: 'la plus récente', at: at(10), duration_ms: 1000 },
      { text: 'ce matin', at: new Date(2026, 2, 10, 8, 5).getTime() / 1000, duration_ms: 1000 },
      { text: 'hier soir', at: new Date(2026, 2, 9, 22, 30).getTime() / 1000, duration_ms: null },
      { text: 'la semaine passée', at: new Date(2026, 2, 2, 9, 0).getTime() / 1000, duration_ms: null },
    ];
    const { page, context } = await openAt({ get_history: history });
    const times = () => page.locator('.historique__heure').allTextContents();
    assert.deepEqual(await times(), ['08:05', '9 mars', '2 mars']);
    assert.equal(await page.locator('.historique__liste button').first().getAttribute('title'), 'Copier cette dictée');
    await clearCalls(page);
    await page.getByRole('button', { name: 'hier soir' }).click(); // index 2
    await page.clock.runFor(500);
    assert.deepEqual(await times(), ['08:05', 'Copié', '2 mars']);
    await page.getByRole('button', { name: 'la semaine passée' }).click(); // index 3
    await page.clock.runFor(10);
    assert.deepEqual(await times(), ['08:05', '9 mars', 'Copié']);
    await page.clock.runFor(1100); // the first copy's timer passes: the mark stays on index 3
    assert.deepEqual(await times(), ['08:05', '9 mars', 'Copié']);
    await page.clock.runFor(500);
    assert.deepEqual(await times(), ['08:05', '9 mars', '2 mars']);
    assert.deepEqual((await calls(page, (c) => c === 'copy_history_entry')).map((c) => c.args), [{ index: 2 }, { index: 3 }]);

    await page.getByRole('button', { name: 'Copier', exact: true }).click();
    await page.clock.runFor(10);
    assert.equal(await page.locator('.historique__meta .btn-cerise').textContent(), 'Copié');
    await page.clock.runFor(1500);
    assert.equal(await page.locator('.historique__meta .btn-cerise').textContent(), 'Copier');

    await setReplies(page, { copy_history_entry: fail('dictée introuvable') });
    await page.getByRole('button', { name: 'ce matin' }).click();
    await page.clock.runFor(10);
    assert.deepEqual(await times(), ['08:05', '9 mars', '2 mars']);
    await context.close();
  });
});

describe('dictation card', () => {
  test('language is a disabled select in translation mode; a choice saves the language', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    const row = page.locator('.ligne', { hasText: 'Langue parlée' });
    await row.locator('.brim-select__trigger').click();
    assert.deepEqual(await page.locator('.brim-select__option').allTextContents(), ['Français', 'English', 'Español', 'Deutsch', 'Italiano']);
    await page.getByRole('option', { name: 'Deutsch' }).click();
    assert.equal(await row.locator('.brim-select__value').textContent(), 'Deutsch');
    await page.getByRole('button', { name: 'Traduire' }).click();
    assert.match(await row.innerText(), /La traduction écrit toujours en anglais\./);
    assert.equal(await row.locator('.brim-select').evaluate((e) => getComputedStyle(e).opacity), '0.45');
    await row.locator('.brim-select__trigger').click({ force: true });
    assert.equal(await page.locator('.brim-select__dropdown').count(), 0);
    assert.deepEqual((await savedRecords(page)).map((s) => [s.language, s.mode]), [['de', 'transcribe'], ['de', 'translate']]);
    await context.close();
  });

  test('a stored language or microphone that no option has reads "Choisir…"', async () => {
    const { page, context } = await openSettings(browser, served.origin, {
      replies: { get_settings: { ...SETTINGS, language: 'pt', mic_device_id: 'gone' } },
    });
    assert.deepEqual(await page.locator('.brim-select__value').allTextContents(), ['Choisir…', 'Choisir…']);
    await page.locator('.ligne', { hasText: 'Micro' }).locator('.brim-select__trigger').click();
    await page.getByRole('option', { name: 'Défaut système' }).click();
    assert.equal((await savedRecords(page))[0].mic_device_id, null);
    await context.close();
  });

  test('the shortcut mode hint, and its Linux line only on Linux in hold mode', async () => {
    for (const [ua, linuxLine] of [[undefined, true], [WINDOWS_UA, false]]) {
      const { page, context } = await openSettings(browser, served.origin, { userAgent: ua });
      const row = page.locator('.ligne', { hasText: 'Raccourci' });
      assert.match(await row.innerText(), /Un appui lance la dictée, un second appui colle le texte\./);
      assert.equal(await page.getByRole('button', { name: 'Deux appuis' }).getAttribute('aria-pressed'), 'true');
      await page.getByRole('button', { name: 'Maintenir' }).click();
      assert.match(await row.innerText(), /Tu parles tant que tu maintiens le raccourci\. Le texte se colle quand tu le relâches\./);
      assert.equal(await row.locator('code', { hasText: 'tellowisp --start' }).count(), linuxLine ? 1 : 0);
      await context.close();
    }
  });

  test('key row: pill when a key is stored, else a button to the advanced tab', async () => {
    const withKey = await openSettings(browser, served.origin);
    const row = withKey.page.locator('.ligne', { hasText: 'Clé Groq' });
    assert.equal(await row.locator('.etat').textContent(), 'Active');
    assert.match(await row.innerText(), /Enregistrée dans le trousseau\./);
    await withKey.context.close();
    const without = await openSettings(browser, served.origin, { replies: { has_groq_key: false } });
    assert.match(await without.page.locator('.ligne', { hasText: 'Clé Groq' }).innerText(), /Nécessaire pour dicter\./);
    await without.page.getByRole('button', { name: 'Ajouter une clé' }).click();
    assert.equal(await without.page.getByRole('tab', { selected: true }).textContent(), 'Avancé');
    await without.context.close();
  });

  test('a click anywhere on the start-at-log-on row toggles the switch', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    const row = page.locator('label.ligne', { hasText: 'Lancer au démarrage' });
    assert.equal(await row.evaluate((e) => getComputedStyle(e).borderTopStyle), 'none');
    await row.locator('.ligne-lib__titre').click();
    await page.waitForTimeout(100);
    assert.equal(await row.locator('input').isChecked(), false);
    await row.locator('input').click();
    await page.waitForTimeout(100);
    assert.deepEqual((await savedRecords(page)).map((s) => s.autostart), [false, true]);
    await context.close();
  });
});
