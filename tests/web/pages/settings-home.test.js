// The home tab: hero and shortcut capture, usage panel, sharing question.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser } from '../support/harness.js';
import { openSettings, calls, clearCalls, setReplies, fail, SETTINGS, PREVIEW, WINDOWS_UA, settle } from '../support/settings.js';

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
      await settle(page);
      assert.deepEqual(await page.locator('.conso__val').allTextContents(), c.values);
    }
    const cost = page.locator('.conso__val').last();
    assert.equal(await cost.getAttribute('title'), 'Estimation du coût Groq : 10 s minimum par dictée');
    assert.equal(await cost.locator('strong').textContent(), '≈ 12,50 $');
    await setReplies(page, { get_usage: { month: '2026-04', dictations: 0, words: 0, spoken_ms: 0, cost_usd: 0 } });
    await page.evaluate(() => window.__standin.fire('usage-changed', null));
    await settle(page);
    assert.equal(await page.locator('.conso').innerText(), "EN AVRIL\nAucune dictée pour l'instant.");
    // A later failure keeps the last figures.
    await setReplies(page, { get_usage: fail('x') });
    await page.evaluate(() => window.__standin.fire('usage-changed', null));
    await settle(page);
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
