// The settings page's frame: start sequence, title bar, tabs.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser } from '../support/harness.js';
import {
  openSettings, calls, clearCalls, fail, PENDING, SETTINGS, LINUX_UA, WINDOWS_UA, FAKE_MEDIA, settle,
} from '../support/settings.js';

let served, browser, bare;
before(async () => {
  served = await serveDist();
  browser = await launchBrowser(FAKE_MEDIA);
  bare = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await bare?.close();
  served?.server.close();
});

const FRAME_CMDS = new Set(['plugin:app|version', 'plugin:event|listen', 'get_settings', 'has_groq_key', 'gnome_shortcut_status']);

describe('start sequence', () => {
  test('asks version, listens, then reads settings, key and (on Linux) the system shortcut in order', async () => {
    const { page, context } = await openSettings(browser, served.origin, { userAgent: LINUX_UA });
    const seq = (await calls(page, (c) => FRAME_CMDS.has(c))).filter(
      (c) => c.cmd !== 'plugin:event|listen' || c.args.event === 'settings-changed',
    );
    assert.deepEqual(
      seq.map((c) => c.cmd),
      ['plugin:app|version', 'plugin:app|version', 'plugin:event|listen', 'get_settings', 'has_groq_key', 'gnome_shortcut_status'],
    );
    assert.deepEqual(seq[2].args.target, { kind: 'Any' });
    // The brief microphone open lists the fake device after the system default.
    await page.locator('.ligne', { hasText: 'Micro' }).locator('.brim-select__trigger').click();
    await page.locator('.brim-select__option', { hasText: 'Fake Audio Input 1' }).waitFor();
    const mics = await page.locator('.brim-select__option').allTextContents();
    assert.equal(mics[0], 'Défaut système');
    assert.ok(mics.includes('Fake Default Audio Input'), `microphones: ${mics}`);
    // The stream opened for the labels is closed again.
    assert.equal(await page.evaluate(() => document.querySelectorAll('audio, video').length), 0);
    await context.close();
  });

  test('skips the system shortcut off Linux', async () => {
    const { page, context } = await openSettings(browser, served.origin, { userAgent: WINDOWS_UA });
    const seq = await calls(page, (c) => c === 'get_settings' || c === 'has_groq_key' || c === 'gnome_shortcut_status');
    assert.deepEqual(seq.map((c) => c.cmd), ['get_settings', 'has_groq_key']);
    await context.close();
  });

  test('a failed get_settings ends the sequence and keeps the initial record', async () => {
    const { page, context } = await openSettings(bare, served.origin, { replies: { get_settings: fail('boom') } });
    const seq = await calls(page, (c) => c === 'has_groq_key' || c === 'gnome_shortcut_status');
    assert.deepEqual(seq, []);
    assert.equal(await page.locator('.heros__touche').count(), 3);
    assert.equal(await page.locator('.partage').count(), 0);
    await context.close();
  });

  test('the sharing question waits for get_settings and shows on a fresh install', async () => {
    const { page, context } = await openSettings(browser, served.origin, { replies: { get_settings: PENDING } });
    assert.equal(await page.locator('.partage').count(), 0);
    assert.deepEqual(await page.locator('.heros__touche').allTextContents(), ['Ctrl', 'Alt', 'Espace']);
    await context.close();
    const fresh = await openSettings(browser, served.origin, { replies: { get_settings: { ...SETTINGS, usage_prompted: false } } });
    await fresh.page.locator('.partage').waitFor();
    assert.match(await fresh.page.locator('.partage').innerText(), /Nous aider à fixer un prix juste \?/);
    await fresh.context.close();
  });

  test('without microphone access the selector offers the system default only', async () => {
    const { page, context } = await openSettings(bare, served.origin);
    await page.locator('.ligne', { hasText: 'Micro' }).locator('.brim-select__trigger').click();
    assert.deepEqual(await page.locator('.brim-select__option').allTextContents(), ['Défaut système']);
    await context.close();
  });
});

describe('title bar and tabs', () => {
  test('marks the drag regions, shows version and pill, minimises and closes its own window', async () => {
    const { page, context } = await openSettings(browser, served.origin, { replies: { has_groq_key: false } });
    const marked = await page.evaluate(() =>
      ['.titlebar', '.titlebar__marque', '.titlebar__logo', '.titlebar__version'].map((s) =>
        document.querySelector(s).hasAttribute('data-tellowisp-drag-region'),
      ),
    );
    assert.deepEqual(marked, [true, true, true, true]);
    assert.equal(await page.locator('.titlebar__logo').textContent(), 'tellowisp');
    assert.equal(await page.locator('.titlebar__logo span').textContent(), 'owisp');
    assert.equal(await page.locator('.titlebar__version').textContent(), '0.2.2');
    const pill = page.locator('.titlebar .etat');
    assert.equal(await pill.textContent(), 'Clé absente');
    assert.equal(await pill.getAttribute('title'), 'Clé Groq absente');
    assert.equal(await pill.getAttribute('class'), 'etat is-off');
    await clearCalls(page);
    await page.getByRole('button', { name: 'Réduire' }).click();
    await page.getByRole('button', { name: 'Fermer' }).click();
    const win = await calls(page, (c) => c.startsWith('plugin:window|'));
    assert.deepEqual(win, [
      { cmd: 'plugin:window|minimize', args: { label: 'settings' } },
      { cmd: 'plugin:window|close', args: { label: 'settings' } },
    ]);
    await context.close();
  });

  test('no version shows nothing in the bar and "Version " alone in the updates card', async () => {
    const { page, context } = await openSettings(browser, served.origin, { replies: { 'plugin:app|version': fail('x') } });
    assert.equal(await page.locator('.titlebar__version').count(), 0);
    await page.getByRole('tab', { name: 'Avancé' }).click();
    assert.equal(await page.locator('.ligne-lib__titre', { hasText: 'Version' }).textContent(), 'Version ');
    await context.close();
  });

  test('tabs have their roles; only the active one exists and a left tab is rebuilt', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    assert.equal(await page.locator('nav.onglets').getAttribute('role'), 'tablist');
    const tabs = page.getByRole('tab');
    assert.deepEqual(await tabs.allTextContents(), ['Accueil', 'Dictionnaire', 'Apparence', 'Avancé']);
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'Accueil');
    await page.getByRole('tab', { name: 'Dictionnaire' }).click();
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'Dictionnaire');
    assert.equal(await page.locator('.heros').count(), 0);
    await clearCalls(page);
    await page.getByRole('tab', { name: 'Accueil' }).click();
    await settle(page);
    const again = (await calls(page)).map((c) => c.cmd);
    assert.ok(again.includes('get_usage') && again.includes('get_history'), again.join());
    await context.close();
  });
});
