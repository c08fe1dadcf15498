// Screenshots of every tab with lifelike data, kept in tests/artifacts for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, screenshot } from '../support/harness.js';
import { openSettings, SETTINGS, FAKE_MEDIA } from '../support/settings.js';

let served, browser;
before(async () => {
  served = await serveDist();
  browser = await launchBrowser(FAKE_MEDIA);
});
after(async () => {
  await browser?.close();
  served?.server.close();
});

const NOW = new Date(2026, 2, 10, 15, 0, 0).getTime() / 1000;
const REPLIES = {
  get_settings: { ...SETTINGS, shortcut_mode: 'hold', usage_prompted: false },
  has_groq_key: false,
  gnome_shortcut_status: 'Ctrl+Alt+Space',
  get_usage: { month: '2026-03', dictations: 42, words: 1234, spoken_ms: 3900000, cost_usd: 0.004 },
  get_history: [
    { text: 'Bonjour à tous, voici le compte rendu de la réunion de ce matin sur la nouvelle version.', at: NOW - 200, duration_ms: 3250 },
    { text: 'Penser à envoyer le devis à Claire avant vendredi et relancer le fournisseur.', at: NOW - 4000, duration_ms: 2000 },
    { text: 'Liste de courses : pain, lait, œufs, farine et levure.', at: NOW - 86400 * 3, duration_ms: null },
  ],
  get_dictionary: {
    words: ['Stellaris', 'Tellowisp', 'Kubernetes', 'PostgreSQL', 'Mme Dupont'],
    sent_words: 3,
    corrections: [
      { heard: 'tello wisp', written: 'Tellowisp' },
      { heard: 'cube cuttle', written: 'kubectl' },
    ],
  },
};

async function openLike() {
  const opened = await openSettings(browser, served.origin, { replies: REPLIES });
  await opened.page.clock.install({ time: NOW * 1000 });
  await opened.page.clock.resume();
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
}

async function shoot(page, name) {
  await page.waitForTimeout(300);
  await screenshot(page, name);
  const height = await page.evaluate(() => document.querySelector('.settings').scrollHeight);
  await page.setViewportSize({ width: 620, height });
  await page.waitForTimeout(150);
  await screenshot(page, `${name}-full`);
  await page.setViewportSize({ width: 620, height: 720 });
}

test('each tab, as the window shows it and at full height', async () => {
  const { page, context } = await openLike();
  await page.getByRole('tab', { name: 'Accueil' }).click();
  await page.getByRole('tab', { name: 'Avancé' }).click();
  await page.getByRole('tab', { name: 'Accueil' }).click();
  await shoot(page, 'settings-accueil');
  for (const [tab, name] of [['Dictionnaire', 'dictionnaire'], ['Apparence', 'apparence'], ['Avancé', 'avance']]) {
    await page.getByRole('tab', { name: tab }).click();
    await shoot(page, `settings-${name}`);
  }
  // The fonts that the style sheet ships are the ones in use.
  const faces = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`));
  assert.ok(faces.some((f) => f.startsWith('Inter')), faces.join());
  assert.ok(faces.some((f) => f.startsWith('Poppins')), faces.join());
  await context.close();
});

test('states: capture listening, an open list, the disclosure, a key message', async () => {
  const { page, context } = await openLike();
  await page.getByRole('button', { name: 'Changer' }).click();
  await page.locator('.shortcut-capture').click();
  await page.keyboard.down('Control');
  await screenshot(page, 'settings-capture');
  await page.keyboard.up('Control');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Annuler' }).click();
  await page.locator('.partage summary').click();
  await screenshot(page, 'settings-partage');
  const micro = page.locator('.ligne', { hasText: 'Micro' }).locator('.brim-select__trigger');
  await micro.scrollIntoViewIfNeeded();
  await page.locator('.brim-select__trigger').first().click();
  await page.waitForTimeout(250);
  await screenshot(page, 'settings-select');
  await page.keyboard.press('Escape');
  await page.getByRole('tab', { name: 'Avancé' }).click();
  await page.getByRole('button', { name: 'Tester' }).click();
  await page.getByRole('button', { name: 'Rechercher' }).click();
  await page.waitForTimeout(100);
  await screenshot(page, 'settings-avance-messages');
  await context.close();
});
