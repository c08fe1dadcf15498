// The home tab: last dictation with the history list, and the dictation card.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser } from '../support/harness.js';
import { openSettings, calls, clearCalls, setReplies, fail, SETTINGS, PREVIEW, WINDOWS_UA, settle, pageErrors } from '../support/settings.js';

let served, browser;
before(async () => {
  served = await serveDist();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  served?.server.close();
});

const savedRecords = async (page) => (await calls(page, (c) => c === 'set_settings')).map((c) => c.args.settings);

describe('last dictation and history', () => {
  // The page's clock: 10 March 2026, 15:00 local time.
  const NOW = new Date(2026, 2, 10, 15, 0, 0).getTime();
  const at = (ageSeconds) => NOW / 1000 - ageSeconds;

  async function openAt(replies = {}) {
    const opened = await openSettings(browser, served.origin, { replies });
    // Started a minute early so that a slow machine cannot pass NOW before the pause.
    await opened.page.clock.install({ time: NOW - 60000 });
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
    await settle(page);
    assert.equal(await row.locator('input').isChecked(), false);
    await row.locator('input').click();
    await settle(page);
    assert.deepEqual((await savedRecords(page)).map((s) => s.autostart), [false, true]);
    await context.close();
  });
});

describe('odd history records', () => {
  // Stored values that differ from the page's initial record, so a page left on it shows.
  const STORED = { ...SETTINGS, language: 'de', autostart: false, shortcut_mode: 'hold' };
  const TAB_CARDS = [
    ['Dictionnaire', ['Mots à préférer', 'Corrections']],
    ['Apparence', ['Visualisation']],
    ['Avancé', ['Clé API Groq', 'Raccourci système', 'Statistiques anonymes', 'Mises à jour']],
  ];
  const cardTitles = (page) => page.locator('.carte-tete__titre').allTextContents();

  // The dictation card and every tab show the stored record, whatever the history card holds.
  async function assertPageWhole(page, label, homeTitles = ['Dernière dictée', 'Dictée']) {
    assert.deepEqual(await page.locator('.brim-select__value').allTextContents(), ['Deutsch', 'Défaut système'], label);
    assert.equal(await page.locator('label.ligne', { hasText: 'Lancer au démarrage' }).locator('input').isChecked(), false, label);
    assert.equal(await page.getByRole('button', { name: 'Maintenir' }).getAttribute('aria-pressed'), 'true', label);
    for (const [tab, titles] of TAB_CARDS) {
      await page.getByRole('tab', { name: tab }).click();
      await settle(page);
      assert.deepEqual(await cardTitles(page), titles, `${label}: ${tab}`);
    }
    await page.getByRole('tab', { name: 'Accueil' }).click();
    await settle(page);
    assert.deepEqual(await cardTitles(page), homeTitles, label);
  }

  test('a time beyond the date range reads "Date inconnue" and the page stays whole', async () => {
    // Two hours old: "Il y a 2 h" on any machine that opens the page within the hour.
    const normal = { text: 'une dictée normale', at: Math.round(Date.now() / 1000) - 7200, duration_ms: 1000 };
    const far = (text, at) => ({ text, at, duration_ms: null });
    const cases = [
      ['odd older entries', [normal, far('futur', 1e13), far('passé', -1e13)], 'Il y a 2 h · 3 mots · 1,0 s', ['Date inconnue', 'Date inconnue']],
      ['odd newest, past', [far('passé lointain', -1e13), normal], 'Date inconnue · 2 mots', null],
      ['odd newest, future', [far('futur lointain', 1e13)], 'Date inconnue · 2 mots', []],
      ['signed 64-bit ends', [far('max', 9223372036854775807), far('min', -9223372036854775808)], 'Date inconnue · 1 mots', ['Date inconnue']],
    ];
    for (const [label, history, meta, olderTimes] of cases) {
      const { page, context } = await openSettings(browser, served.origin, { replies: { get_settings: STORED, get_history: history } });
      assert.deepEqual(await page.locator('.historique__texte').allTextContents(), [history[0].text], label);
      assert.equal(await page.locator('.historique__meta > span').textContent(), meta, label);
      const times = await page.locator('.historique__heure').allTextContents();
      if (olderTimes) assert.deepEqual(times, olderTimes, label);
      else assert.equal(times.length, history.length - 1, label);
      await assertPageWhole(page, label);
      assert.equal(await page.locator('.historique__meta > span').textContent(), meta, `${label}, shown again`);
      assert.deepEqual(await pageErrors(page), [], label);
      await context.close();
    }
  });

  test('a card that fails to draw shows a line of its own; the rest of the page and the tabs work', async () => {
    // An older entry that is not an object: the history card cannot draw its list.
    const { page, context } = await openSettings(browser, served.origin, {
      replies: { get_settings: STORED, get_history: [{ text: 'la plus récente', at: 1_700_000_000, duration_ms: null }, null] },
    });
    const failed = page.locator('.carte', { hasText: "Cette partie n'a pas pu s'afficher." });
    assert.equal(await failed.count(), 1);
    assert.deepEqual(await cardTitles(page), ['Dictée']);
    await assertPageWhole(page, 'failed history card', ['Dictée']);
    assert.equal(await failed.count(), 1, 'drawn again, it fails alone again');
    // A later good list is drawn once the tab is shown again.
    await setReplies(page, { get_history: [{ text: 'réparée', at: 1_700_000_000, duration_ms: null }] });
    await page.getByRole('tab', { name: 'Apparence' }).click();
    await page.getByRole('tab', { name: 'Accueil' }).click();
    await settle(page);
    assert.equal(await page.locator('.historique__texte').textContent(), 'réparée');
    assert.deepEqual(await pageErrors(page), []);
    await context.close();
  });
});
