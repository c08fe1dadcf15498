// The advanced tab: API key, system shortcut, usage sharing, updates.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser } from '../support/harness.js';
import { openSettings, calls, clearCalls, setReplies, fail, PENDING, SETTINGS, WINDOWS_UA, settle } from '../support/settings.js';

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
  await settle(opened.page);
  return opened;
};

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
    await settle(page);
    assert.equal(await card.locator('.settings__status').textContent(), 'Le trousseau est verrouillé.');
    assert.equal(await field.inputValue(), ' gsk_abc ');
    assert.equal(await page.locator('.titlebar .etat').textContent(), 'Clé absente');

    await setReplies(page, { set_groq_key: null });
    await store.click();
    await settle(page);
    assert.deepEqual((await calls(page, (c) => c === 'set_groq_key')).map((c) => c.args), [{ key: ' gsk_abc ' }, { key: ' gsk_abc ' }]);
    assert.equal(await card.locator('.settings__status').textContent(), 'Clé enregistrée.');
    assert.equal(await field.inputValue(), '');
    assert.equal(await page.locator('.titlebar .etat').textContent(), 'Prêt');
    assert.match(await card.innerText(), /Une clé est enregistrée dans le trousseau du système\./);
    await card.getByRole('button', { name: 'Tester' }).click();
    assert.equal(await card.locator('.settings__status').textContent(), 'Clé présente (test réel à la 1re dictée).');

    await setReplies(page, { clear_groq_key: fail('Accès refusé.') });
    await card.getByRole('button', { name: 'Supprimer' }).click();
    await settle(page);
    assert.equal(await card.locator('.settings__status').textContent(), 'Accès refusé.');
    assert.equal(await page.locator('.titlebar .etat').textContent(), 'Prêt');
    await setReplies(page, { clear_groq_key: null });
    await card.getByRole('button', { name: 'Supprimer' }).click();
    await settle(page);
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
    await settle(page);
    assert.equal(await card.locator('.settings__status').last().textContent(), 'Le schéma GNOME des raccourcis est absent.');

    await setReplies(page, { install_gnome_shortcut: null, gnome_shortcut_status: 'Ctrl+Alt+D' });
    await clearCalls(page);
    await card.getByRole('button', { name: 'Activer le raccourci système' }).click();
    await settle(page);
    assert.deepEqual(await calls(page, (c) => c.includes('gnome')), [
      { cmd: 'install_gnome_shortcut', args: { accelerator: 'Ctrl+Alt+D' } },
      { cmd: 'gnome_shortcut_status', args: {} },
    ]);
    assert.equal(await card.locator('.settings__status').first().textContent(), 'Raccourci système actif : Ctrl+Alt+D');
    assert.equal(await card.locator('.settings__status code').textContent(), 'Ctrl+Alt+D');
    assert.equal(await card.locator('.settings__status').last().textContent(), 'Raccourci système activé.');
    assert.equal(await card.getByRole('button', { name: 'Mettre à jour' }).count(), 1);

    await card.getByRole('button', { name: 'Désactiver' }).click();
    await settle(page);
    assert.equal(await card.locator('.settings__status').first().textContent(), 'Aucun raccourci système actif.');
    assert.equal(await card.locator('.settings__status').last().textContent(), 'Raccourci système désactivé.');

    assert.equal(
      await card.locator('.settings__field-hint').textContent(),
      "En cas d'échec, crée-le à la main : ouvrir les paramètres clavier et pointer un raccourci personnalisé vers tellowisp --toggle.",
    );
    await setReplies(page, { open_keyboard_settings: fail('x') });
    await card.getByRole('button', { name: 'ouvrir les paramètres clavier' }).click();
    await settle(page);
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
    await settle(page);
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
    await settle(page);
    assert.equal(await line(page).textContent(), states['a-jour']);
    await setReplies(page, { 'plugin:updater|check': fail('error sending request') });
    await button(page).click();
    await settle(page);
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
    await settle(page);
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
      await settle(page);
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
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 10000);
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
