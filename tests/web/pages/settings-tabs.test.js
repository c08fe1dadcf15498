// The dictionary, appearance and advanced tabs.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser } from '../support/harness.js';
import { openSettings, calls, clearCalls, setReplies, fail, PENDING, SETTINGS, WINDOWS_UA } from '../support/settings.js';

let served, browser;
before(async () => {
  served = await serveDist();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  served?.server.close();
});

const openTab = async (name, options) => {
  const opened = await openSettings(browser, served.origin, options);
  await opened.page.getByRole('tab', { name }).click();
  await opened.page.waitForTimeout(80);
  return opened;
};

// Answers set_dictionary like the program: keeps what it is sent, drops corrections whose heard
// part has no word or more than five, and sends only the first `budget` words.
async function nativeDictionary(page, budget) {
  await page.evaluate((budget) => {
    window.__standin.reply('set_dictionary', ({ dictionary }) => {
      const corrections = dictionary.corrections.filter((c) => {
        const n = c.heard.split(/\s+/).filter(Boolean).length;
        return n >= 1 && n <= 5;
      });
      return { words: dictionary.words, sent_words: Math.min(budget, dictionary.words.length), corrections };
    });
  }, budget);
}

const dictionaryWrites = async (page) => (await calls(page, (c) => c === 'set_dictionary')).map((c) => c.args.dictionary);

describe('dictionary tab', () => {
  test('a word is tidied before it is sent; the same word in other case is a duplicate', async () => {
    const { page, context } = await openTab('Dictionnaire', {
      replies: { get_dictionary: { words: ['Stellaris'], sent_words: 1, corrections: [] } },
    });
    await nativeDictionary(page, 10);
    const field = page.getByPlaceholder('Stellaris');
    const add = page.locator('.carte', { hasText: 'Mots à préférer' }).getByRole('button', { name: 'Ajouter' });
    assert.equal(await add.isDisabled(), true, 'empty candidate');
    await field.fill('   ');
    assert.equal(await add.isDisabled(), true, 'blank candidate');
    await field.fill('  Jean   Dupont ');
    await add.click();
    assert.equal(await field.inputValue(), '');
    await page.locator('.settings__chip', { hasText: 'Jean Dupont' }).waitFor();
    assert.deepEqual(await dictionaryWrites(page), [{ words: ['Stellaris', 'Jean Dupont'], corrections: [] }]);

    await field.fill('jean dupont');
    assert.equal(await add.isDisabled(), true);
    assert.equal(await page.locator('.settings__status', { hasText: 'Ce mot est déjà dans le dictionnaire.' }).count(), 1);
    await field.press('Enter');
    assert.equal((await dictionaryWrites(page)).length, 1, 'Enter obeys the same rule');
    await field.fill('Kubernetes');
    assert.equal(await page.locator('.settings__status', { hasText: 'déjà' }).count(), 0);
    await field.press('Enter');
    await page.locator('.settings__chip', { hasText: 'Kubernetes' }).waitFor();
    assert.deepEqual((await dictionaryWrites(page))[1].words, ['Stellaris', 'Jean Dupont', 'Kubernetes']);
    await context.close();
  });

  test('chips past sent_words are greyed and the long-list line names the count', async () => {
    const { page, context } = await openTab('Dictionnaire', {
      replies: { get_dictionary: { words: ['un', 'deux', 'trois'], sent_words: 1, corrections: [] } },
    });
    const greyed = () => page.locator('.settings__chip').evaluateAll((els) => els.map((e) => e.classList.contains('settings__chip--unsent')));
    assert.deepEqual(await greyed(), [false, true, true]);
    assert.equal(
      await page.locator('.settings__status').textContent(),
      'Liste trop longue : seuls les 1 premiers mots sont transmis. Les mots grisés ne le sont pas.',
    );
    assert.equal(
      await page.locator('.settings__chip--unsent').first().evaluate((e) => getComputedStyle(e).color),
      'rgb(185, 190, 170)',
    );
    await nativeDictionary(page, 0);
    await page.getByPlaceholder('Stellaris').fill('quatre');
    await page.getByPlaceholder('Stellaris').press('Enter');
    await page.waitForTimeout(80);
    assert.deepEqual(await greyed(), [true, true, true, true]);
    assert.match(await page.locator('.settings__status').textContent(), /seuls les 0 premiers mots/);
    await context.close();
  });

  test('removing a word removes every entry written exactly like it', async () => {
    const { page, context } = await openTab('Dictionnaire', {
      replies: { get_dictionary: { words: ['Paris', 'Lyon', 'Paris', 'paris'], sent_words: 4, corrections: [] } },
    });
    await nativeDictionary(page, 10);
    await page.getByRole('button', { name: 'Supprimer Paris' }).first().click();
    await page.waitForTimeout(80);
    assert.deepEqual(await dictionaryWrites(page), [{ words: ['Lyon', 'paris'], corrections: [] }]);
    assert.deepEqual(await page.locator('.settings__chip').allTextContents(), ['Lyon', 'paris']);
    await context.close();
  });

  test('corrections: tidied pair, duplicate heard, removal by position, dropped by the program without a message', async () => {
    const start = { words: [], sent_words: 0, corrections: [{ heard: 'tello wisp', written: 'Tellowisp' }, { heard: 'cube', written: 'kube' }, { heard: 'cube', written: 'Kube' }] };
    const { page, context } = await openTab('Dictionnaire', { replies: { get_dictionary: start } });
    await nativeDictionary(page, 10);
    const heard = page.getByPlaceholder('Entendu : tello wisp');
    const written = page.getByPlaceholder('Écrit : Tellowisp');
    const add = page.locator('.carte', { hasText: 'Corrections' }).getByRole('button', { name: 'Ajouter' });
    await heard.fill(' Tello   Wisp ');
    await written.fill('X');
    assert.equal(await add.isDisabled(), true);
    assert.equal(await page.locator('.settings__status').textContent(), 'Une correction existe déjà pour ce mot.');
    await heard.fill('  post gré ');
    assert.equal(await add.isDisabled(), false);
    await written.fill('');
    assert.equal(await add.isDisabled(), true, 'written is needed');
    await written.fill(' PostgreSQL ');
    await written.press('Enter');
    await page.waitForTimeout(80);
    assert.deepEqual([await heard.inputValue(), await written.inputValue()], ['', '']);
    assert.deepEqual((await dictionaryWrites(page))[0].corrections.at(-1), { heard: 'post gré', written: 'PostgreSQL' });
    const chip = page.locator('.settings__chip', { hasText: 'PostgreSQL' });
    assert.equal(await chip.locator('.settings__chip-heard').textContent(), 'post gré');
    assert.equal(await chip.locator('[aria-hidden="true"]').first().textContent(), '→');

    // The second "cube" goes, by its position.
    await page.getByRole('button', { name: 'Supprimer la correction cube' }).nth(1).click();
    await page.waitForTimeout(80);
    assert.deepEqual((await dictionaryWrites(page))[1].corrections.map((c) => c.written), ['Tellowisp', 'kube', 'PostgreSQL']);

    await heard.fill('un deux trois quatre cinq six');
    await written.fill('trop');
    await add.click();
    await page.waitForTimeout(80);
    assert.equal(await page.locator('.settings__chip', { hasText: 'trop' }).count(), 0);
    assert.equal(await page.locator('.settings__status').count(), 0);
    await context.close();
  });

  test('a failed write shows its text as the last line and keeps the view', async () => {
    const { page, context } = await openTab('Dictionnaire', {
      replies: { get_dictionary: { words: ['un'], sent_words: 1, corrections: [] }, set_dictionary: fail('Disque plein.') },
    });
    await page.getByPlaceholder('Stellaris').fill('deux');
    await page.getByPlaceholder('Stellaris').press('Enter');
    const last = page.locator('.carte', { hasText: 'Corrections' }).locator('.settings__status').last();
    await last.waitFor();
    assert.equal(await last.textContent(), 'Disque plein.');
    assert.deepEqual(await page.locator('.settings__chip').allTextContents(), ['un']);
    assert.equal(await page.getByPlaceholder('Stellaris').inputValue(), '');
    await nativeDictionary(page, 10);
    await page.getByPlaceholder('Stellaris').fill('trois');
    await page.getByPlaceholder('Stellaris').press('Enter');
    await page.waitForTimeout(80);
    assert.equal(await page.locator('.settings__status').count(), 0, 'a successful write clears the error');
    await context.close();
  });
});

describe('appearance tab', () => {
  test('four live previews; the stored style is checked and a click saves again', async () => {
    const { page, context } = await openTab('Apparence', { replies: { get_settings: { ...SETTINGS, wave_style: 'curve' } } });
    const group = page.getByRole('radiogroup', { name: 'Style de visualisation' });
    const radios = group.getByRole('radio');
    assert.deepEqual(await radios.allTextContents(), ['Barres', 'Points', 'Courbe', 'Zone pleine']);
    assert.equal(await group.getByRole('radio', { checked: true }).textContent(), 'Courbe');
    assert.equal(await page.locator('.settings__style--on').textContent(), 'Courbe');
    assert.equal(await page.locator('.settings__style canvas.overlay__wave').count(), 8);
    assert.equal(await page.locator('.settings__style .settings__style-mic').count(), 4);
    // The previews move: the canvases change between two moments.
    const snap = () => page.locator('canvas.overlay__wave--left').first().evaluate((c) => c.toDataURL());
    const a = await snap();
    await page.waitForTimeout(400);
    assert.notEqual(await snap(), a);
    await clearCalls(page);
    await group.getByRole('radio', { name: 'Courbe' }).click();
    await page.locator('.settings__saved', { hasText: 'Enregistré.' }).waitFor();
    await group.getByRole('radio', { name: 'Zone pleine' }).click();
    await page.waitForTimeout(80);
    assert.deepEqual((await calls(page, (c) => c === 'set_settings')).map((c) => c.args.settings.wave_style), ['curve', 'filled']);
    assert.equal(await group.getByRole('radio', { checked: true }).textContent(), 'Zone pleine');
    await context.close();
  });
});

describe('advanced tab', () => {
  test('key card: save, test, remove, and their messages; the pill follows at once', async () => {
    const { page, context } = await openTab('Avancé', { replies: { has_groq_key: false } });
    const card = page.locator('.carte', { hasText: 'Clé API Groq' });
    const field = card.locator('input[type="password"]');
    const store = card.getByRole('button', { name: 'Enregistrer' });
    assert.match(await card.innerText(), /Aucune clé enregistrée\. Obtenir une clé/);
    const link = card.getByRole('link', { name: 'Obtenir une clé' });
    assert.equal(await link.getAttribute('href'), 'https://console.groq.com/keys');
    assert.equal(await link.getAttribute('target'), '_blank');
    assert.equal(await link.getAttribute('rel'), 'noreferrer');
    assert.equal(await field.getAttribute('placeholder'), 'gsk_...');
    assert.equal(await card.getByRole('button', { name: 'Supprimer' }).count(), 0);

    await field.fill('   ');
    assert.equal(await store.isDisabled(), true);
    await card.getByRole('button', { name: 'Tester' }).click();
    assert.equal(await card.locator('.settings__status').textContent(), 'Aucune clé.');

    await setReplies(page, { set_groq_key: fail('Le trousseau est verrouillé.') });
    await field.fill(' gsk_abc ');
    await store.click();
    await page.waitForTimeout(50);
    assert.equal(await card.locator('.settings__status').textContent(), 'Le trousseau est verrouillé.');
    assert.equal(await field.inputValue(), ' gsk_abc ');
    assert.equal(await page.locator('.titlebar .etat').textContent(), 'Clé absente');

    await setReplies(page, { set_groq_key: null });
    await store.click();
    await page.waitForTimeout(50);
    assert.deepEqual((await calls(page, (c) => c === 'set_groq_key')).map((c) => c.args), [{ key: ' gsk_abc ' }, { key: ' gsk_abc ' }]);
    assert.equal(await card.locator('.settings__status').textContent(), 'Clé enregistrée.');
    assert.equal(await field.inputValue(), '');
    assert.equal(await page.locator('.titlebar .etat').textContent(), 'Prêt');
    assert.match(await card.innerText(), /Une clé est enregistrée dans le trousseau du système\./);
    await card.getByRole('button', { name: 'Tester' }).click();
    assert.equal(await card.locator('.settings__status').textContent(), 'Clé présente (test réel à la 1re dictée).');

    await setReplies(page, { clear_groq_key: fail('Accès refusé.') });
    await card.getByRole('button', { name: 'Supprimer' }).click();
    await page.waitForTimeout(50);
    assert.equal(await card.locator('.settings__status').textContent(), 'Accès refusé.');
    assert.equal(await page.locator('.titlebar .etat').textContent(), 'Prêt');
    await setReplies(page, { clear_groq_key: null });
    await card.getByRole('button', { name: 'Supprimer' }).click();
    await page.waitForTimeout(50);
    assert.equal(await card.locator('.settings__status').textContent(), 'Clé supprimée.');
    assert.equal(await page.locator('.titlebar .etat').textContent(), 'Clé absente');

    // The field and the message belong to the page, so they survive a change of tab.
    await field.fill('gsk_new');
    await page.getByRole('tab', { name: 'Accueil' }).click();
    await page.getByRole('tab', { name: 'Avancé' }).click();
    assert.equal(await card.locator('input[type="password"]').inputValue(), 'gsk_new');
    assert.equal(await card.locator('.settings__status').textContent(), 'Clé supprimée.');
    await context.close();
  });

  test('system-shortcut card on Linux: install, status, remove, failures, keyboard settings', async () => {
    const { page, context } = await openTab('Avancé', {
      replies: { get_settings: { ...SETTINGS, shortcut: 'Ctrl+Alt+D' }, gnome_shortcut_status: null },
    });
    const card = page.locator('.carte', { hasText: 'Raccourci système' });
    assert.match(await card.innerText(), /Sous Wayland, le raccourci doit être enregistré au niveau du système\./);
    assert.equal(await card.locator('.settings__status').first().textContent(), 'Aucun raccourci système actif.');
    assert.equal(await card.getByRole('button', { name: 'Désactiver' }).count(), 0);

    await setReplies(page, { install_gnome_shortcut: fail("Le schéma GNOME des raccourcis est absent.") });
    await card.getByRole('button', { name: 'Activer le raccourci système' }).click();
    await page.waitForTimeout(50);
    assert.equal(await card.locator('.settings__status').last().textContent(), 'Le schéma GNOME des raccourcis est absent.');

    await setReplies(page, { install_gnome_shortcut: null, gnome_shortcut_status: 'Ctrl+Alt+D' });
    await clearCalls(page);
    await card.getByRole('button', { name: 'Activer le raccourci système' }).click();
    await page.waitForTimeout(50);
    assert.deepEqual(await calls(page, (c) => c.includes('gnome')), [
      { cmd: 'install_gnome_shortcut', args: { accelerator: 'Ctrl+Alt+D' } },
      { cmd: 'gnome_shortcut_status', args: {} },
    ]);
    assert.equal(await card.locator('.settings__status').first().textContent(), 'Raccourci système actif : Ctrl+Alt+D');
    assert.equal(await card.locator('.settings__status code').textContent(), 'Ctrl+Alt+D');
    assert.equal(await card.locator('.settings__status').last().textContent(), 'Raccourci système activé.');
    assert.equal(await card.getByRole('button', { name: 'Mettre à jour' }).count(), 1);

    await card.getByRole('button', { name: 'Désactiver' }).click();
    await page.waitForTimeout(50);
    assert.equal(await card.locator('.settings__status').first().textContent(), 'Aucun raccourci système actif.');
    assert.equal(await card.locator('.settings__status').last().textContent(), 'Raccourci système désactivé.');

    assert.equal(
      await card.locator('.settings__field-hint').textContent(),
      "En cas d'échec, crée-le à la main : ouvrir les paramètres clavier et pointer un raccourci personnalisé vers tellowisp --toggle.",
    );
    await setReplies(page, { open_keyboard_settings: fail('x') });
    await card.getByRole('button', { name: 'ouvrir les paramètres clavier' }).click();
    await page.waitForTimeout(50);
    assert.equal((await calls(page, (c) => c === 'open_keyboard_settings')).length, 1);
    assert.equal(await card.locator('.settings__status').last().textContent(), 'Raccourci système désactivé.');
    await context.close();
  });

  test('no system-shortcut card off Linux', async () => {
    const { page, context } = await openTab('Avancé', { userAgent: WINDOWS_UA });
    assert.equal(await page.locator('.carte', { hasText: 'Raccourci système' }).count(), 0);
    await context.close();
  });

  test('the sharing switch saves share_usage with usage_prompted and retires the home question', async () => {
    const { page, context } = await openTab('Avancé', { replies: { get_settings: { ...SETTINGS, usage_prompted: false } } });
    const card = page.locator('.carte.partage');
    assert.match(await card.innerText(), /Désactivé : rien ne part\./);
    await card.locator('label.ligne').click();
    await page.waitForTimeout(80);
    assert.match(await card.innerText(), /Activé\./);
    // One preview for the home tab's question, one for this card.
    assert.equal((await calls(page, (c) => c === 'usage_report_preview')).length, 2);
    assert.deepEqual((await calls(page, (c) => c === 'set_settings')).map((c) => c.args.settings), [
      { ...SETTINGS, share_usage: true, usage_prompted: true },
    ]);
    await page.getByRole('tab', { name: 'Accueil' }).click();
    assert.equal(await page.locator('.carte.partage').count(), 0);
    await context.close();
  });
});

describe('updates card', () => {
  const states = {
    none: 'Tu peux aussi chercher maintenant.',
    recherche: 'Recherche en cours…',
    'a-jour': 'Tu as la dernière version.',
    'a-installer': 'Une nouvelle version existe : installe-la depuis https://tellowisp.app.',
    installee: 'Mise à jour installée, Tellowisp redémarre.',
    erreur: "Recherche impossible pour l'instant (connexion ?).",
  };
  const line = (page) => page.locator('.carte', { hasText: 'Mises à jour' }).locator('.ligne-lib__petit');
  const button = (page) => page.getByRole('button', { name: 'Rechercher' });

  test('no newer version, then a failing check; the button stays usable', async () => {
    const { page, context } = await openTab('Avancé');
    assert.equal(await line(page).textContent(), states.none);
    assert.equal(await page.locator('.ligne-lib__titre', { hasText: 'Version' }).textContent(), 'Version 0.2.2');
    await button(page).click();
    await page.waitForTimeout(50);
    assert.equal(await line(page).textContent(), states['a-jour']);
    await setReplies(page, { 'plugin:updater|check': fail('error sending request') });
    await button(page).click();
    await page.waitForTimeout(50);
    assert.equal(await line(page).textContent(), states.erreur);
    assert.equal(await button(page).isDisabled(), false);
    assert.equal((await calls(page, (c) => c === 'plugin:updater|check')).length, 2);
    await context.close();
  });

  test('while checking the button is disabled', async () => {
    const { page, context } = await openTab('Avancé', { replies: { 'plugin:updater|check': PENDING } });
    await button(page).click();
    assert.equal(await line(page).textContent(), states.recherche);
    assert.equal(await button(page).isDisabled(), true);
    await context.close();
  });

  test('an update the program may not install names the web site', async () => {
    const { page, context } = await openTab('Avancé', {
      replies: { 'plugin:updater|check': { rid: 7, version: '0.3.0' }, self_update_allowed: false },
    });
    await button(page).click();
    await page.waitForTimeout(50);
    assert.equal(await line(page).textContent(), states['a-installer']);
    assert.equal((await calls(page, (c) => c === 'plugin:updater|download_and_install')).length, 0);
    await context.close();
  });

  test('a failing self_update_allowed or install reads as an error', async () => {
    for (const replies of [
      { self_update_allowed: fail('x') },
      { self_update_allowed: true, 'plugin:updater|download_and_install': fail('signature mismatch') },
    ]) {
      const { page, context } = await openTab('Avancé', { replies: { 'plugin:updater|check': { rid: 7 }, ...replies } });
      await button(page).click();
      await page.waitForTimeout(50);
      assert.equal(await line(page).textContent(), states.erreur);
      assert.equal((await calls(page, (c) => c === 'plugin:process|restart')).length, 0);
      await context.close();
    }
  });

  test('an installed update restarts the program 1,200 ms later', async () => {
    const { page, context } = await openTab('Avancé', {
      replies: { 'plugin:updater|check': { rid: 7, version: '0.3.0' }, self_update_allowed: true },
    });
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await button(page).click();
    await page.clock.runFor(10);
    assert.equal(await line(page).textContent(), states.installee);
    assert.equal(await button(page).isDisabled(), true);
    const install = await calls(page, (c) => c === 'plugin:updater|download_and_install');
    assert.equal(install.length, 1);
    assert.equal(install[0].args.rid, 7);
    assert.match(install[0].args.onEvent, /^__CHANNEL__:\d+$/);
    await page.clock.runFor(1150);
    assert.equal((await calls(page, (c) => c === 'plugin:process|restart')).length, 0);
    await page.clock.runFor(100);
    assert.deepEqual(await calls(page, (c) => c === 'plugin:process|restart'), [{ cmd: 'plugin:process|restart', args: {} }]);
    await context.close();
  });
});
