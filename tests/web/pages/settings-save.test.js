// The settings page's save sequence and the looks that carry the design.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser } from '../support/harness.js';
import {
  openSettings,
  calls,
  clearCalls,
  setReplies,
  fail,
  release,
  HELD,
  SETTINGS,
  SAVE_STEPS,
  settle,
  savedShown,
} from '../support/settings.js';

let served, browser;
before(async () => {
  served = await serveDist();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  served?.server.close();
});

describe('save sequence', () => {
  const cases = [
    {
      name: 'any change with autostart on and registered: no enable, no disable',
      registered: true,
      act: (page) => page.getByRole('button', { name: 'Traduire' }).click(),
      expect: { mode: 'translate' },
      tail: [],
    },
    {
      name: 'turning autostart off while registered: disable once',
      registered: true,
      act: (page) => page.locator('label.ligne', { hasText: 'Lancer au démarrage' }).click(),
      expect: { autostart: false },
      tail: ['plugin:autostart|disable'],
    },
    {
      name: 'a change with autostart on but unregistered: enable',
      registered: false,
      act: (page) => page.getByRole('button', { name: 'Maintenir' }).click(),
      expect: { shortcut_mode: 'hold' },
      tail: ['plugin:autostart|enable'],
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { page, context } = await openSettings(browser, served.origin, {
        replies: { 'plugin:autostart|is_enabled': c.registered },
      });
      await clearCalls(page);
      await c.act(page);
      await savedShown(page);
      const seq = await calls(page, (cmd) => SAVE_STEPS.has(cmd));
      const record = { ...SETTINGS, ...c.expect };
      assert.deepEqual(seq.map((s) => s.cmd), ['set_settings', 'plugin:event|emit', 'plugin:autostart|is_enabled', ...c.tail]);
      assert.deepEqual(seq[0].args, { settings: record });
      assert.deepEqual(seq[1].args, { event: 'settings-changed', payload: record });
      await context.close();
    });
  }

  test('a failed set_settings keeps the new value shown and stops there', async () => {
    const { page, context } = await openSettings(browser, served.origin, { replies: { set_settings: fail('disque plein') } });
    await clearCalls(page);
    await page.getByRole('button', { name: 'Traduire' }).click();
    await settle(page);
    assert.deepEqual((await calls(page, (cmd) => SAVE_STEPS.has(cmd))).map((s) => s.cmd), ['set_settings']);
    assert.equal(await page.locator('.settings__saved').innerText(), '');
    assert.equal(await page.getByRole('button', { name: 'Traduire' }).getAttribute('class'), 'is-on');
    await context.close();
  });

  test('a failed emit ends the sequence before autostart', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    await setReplies(page, {});
    await page.evaluate(() => {
      const inner = window.__standin.invoke;
      window.__TELLOWISP_BRIDGE__.invoke = (cmd, args) =>
        cmd === 'plugin:event|emit' ? (window.__standin.calls.push({ cmd, args }), Promise.reject('no')) : inner(cmd, args);
    });
    await clearCalls(page);
    await page.getByRole('button', { name: 'Traduire' }).click();
    await settle(page);
    assert.deepEqual((await calls(page, (cmd) => SAVE_STEPS.has(cmd))).map((s) => s.cmd), ['set_settings', 'plugin:event|emit']);
    assert.equal(await page.locator('.settings__saved').innerText(), '');
    await context.close();
  });

  test('"Enregistré." goes 1,200 ms after the first of two quick saves', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 10000);
    const saved = page.locator('.settings__saved');
    await page.getByRole('button', { name: 'Traduire' }).click();
    await page.clock.runFor(10);
    assert.equal(await saved.innerText(), 'Enregistré.');
    await page.clock.runFor(490);
    await page.getByRole('button', { name: 'Maintenir' }).click();
    await page.clock.runFor(10);
    assert.equal((await calls(page, (c) => c === 'set_settings')).length, 2);
    await page.clock.runFor(680); // 1,190 ms after the first save
    assert.equal(await saved.innerText(), 'Enregistré.');
    await page.clock.runFor(20); // 1,210 ms
    assert.equal(await saved.innerText(), '');
    await page.clock.runFor(600); // the second timer only sets it false again
    assert.equal(await saved.innerText(), '');
    const box = await saved.boundingBox();
    assert.ok(box.height >= 16, 'the empty line keeps its height');
    await context.close();
  });

  test('a "settings-changed" from the tray moves the output choice without a save', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    await clearCalls(page);
    await page.evaluate((s) => window.__standin.fire('settings-changed', { ...s, mode: 'translate' }), SETTINGS);
    await settle(page);
    assert.equal(await page.getByRole('button', { name: 'Traduire' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.getByRole('button', { name: 'Transcrire' }).getAttribute('aria-pressed'), 'false');
    assert.equal(await page.locator('.ligne', { hasText: 'Langue parlée' }).locator('.brim-select').getAttribute('class'), 'brim-select is-disabled');
    assert.deepEqual(await calls(page, (c) => SAVE_STEPS.has(c)), []);
    await context.close();
  });
});

describe('a change before the stored settings are read', () => {
  // Differs from the defaults the page shows meanwhile in every field a control could touch.
  const STORED = {
    ...SETTINGS,
    shortcut: 'Ctrl+Shift+D',
    language: 'en',
    autostart: false,
    wave_style: 'line',
    share_usage: false,
    usage_prompted: false,
  };

  test('waits for get_settings and is stored on top of the record it gives', async () => {
    const { page, context } = await openSettings(browser, served.origin, { replies: { get_settings: HELD } });
    await page.getByRole('button', { name: 'Traduire' }).click();
    await page.getByRole('button', { name: 'Maintenir' }).click();
    await settle(page);
    assert.deepEqual(await calls(page, (c) => SAVE_STEPS.has(c)), [], 'nothing saved before the record is read');

    await release(page, 'get_settings', STORED);
    await savedShown(page);
    const record = { ...STORED, mode: 'translate', shortcut_mode: 'hold' };
    const seq = await calls(page, (c) => SAVE_STEPS.has(c));
    assert.deepEqual(seq.map((s) => s.cmd), ['set_settings', 'plugin:event|emit', 'plugin:autostart|is_enabled', 'plugin:autostart|disable']);
    assert.deepEqual(seq[0].args, { settings: record });
    assert.equal(await page.getByRole('button', { name: 'Traduire' }).getAttribute('aria-pressed'), 'true');

    // From then on, a save goes at once, from the merged record.
    await clearCalls(page);
    await page.getByRole('button', { name: 'Transcrire' }).click();
    await savedShown(page);
    assert.deepEqual((await calls(page, (c) => c === 'set_settings'))[0].args, { settings: { ...record, mode: 'transcribe' } });
    await context.close();
  });

  test('without a change, reading the record saves nothing', async () => {
    const { page, context } = await openSettings(browser, served.origin, { replies: { get_settings: HELD } });
    await release(page, 'get_settings', STORED);
    await settle(page);
    await page.getByRole('button', { name: 'Traduire' }).waitFor();
    assert.deepEqual(await calls(page, (c) => SAVE_STEPS.has(c)), []);
    await context.close();
  });

  test('after a failed get_settings every change is saved, the one made while it was read first', async () => {
    const { page, context } = await openSettings(browser, served.origin, { replies: { get_settings: HELD } });
    await page.getByRole('button', { name: 'Traduire' }).click();
    await settle(page);
    await release(page, 'get_settings', fail('illisible'));
    await savedShown(page);
    const saves = async () => (await calls(page, (c) => c === 'set_settings')).map((c) => c.args.settings);
    const [first] = await saves();
    assert.equal(first.mode, 'translate');
    assert.equal(first.shortcut, 'Ctrl+Alt+Space', 'the shown record, as nothing else was read');

    await clearCalls(page);
    await page.getByRole('button', { name: 'Maintenir' }).click();
    await savedShown(page);
    assert.deepEqual(await saves(), [{ ...first, shortcut_mode: 'hold' }]);
    await context.close();
  });
});

describe('an unexpected "settings-changed"', () => {
  test('is ignored: the page keeps its record and keeps saving it', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    for (const payload of [null, 'translate', 42, [SETTINGS]]) {
      await page.evaluate((p) => window.__standin.fire('settings-changed', p), payload);
    }
    await settle(page);
    assert.equal(await page.getByRole('button', { name: 'Transcrire' }).getAttribute('aria-pressed'), 'true');
    await clearCalls(page);
    await page.getByRole('button', { name: 'Traduire' }).click();
    await savedShown(page);
    assert.deepEqual((await calls(page, (c) => c === 'set_settings'))[0].args, { settings: { ...SETTINGS, mode: 'translate' } });
    await context.close();
  });
});

describe('looks', () => {
  test('tokens, active tab, key caps and pills carry the design', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    const looks = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const css = (sel, prop, pseudo) => getComputedStyle(document.querySelector(sel), pseudo)[prop];
      const caps = [...document.querySelectorAll('.heros__touche')].map((c) => [c.textContent, c.getBoundingClientRect().width]);
      return {
        tokens: ['--nuit-900', '--cerise', '--photon', '--menthe', '--rouge', '--rayon-m', '--text-muted', '--font-inter'].map((t) =>
          root.getPropertyValue(t).trim(),
        ),
        scheme: root.colorScheme,
        bodyFont: css('body', 'fontFamily'),
        bodyBg: css('body', 'backgroundColor'),
        activeTab: css('.puce.is-active', 'backgroundImage'),
        idleTab: css('.puce:not(.is-active)', 'backgroundColor'),
        caps,
        pillBorder: css('.titlebar .etat', 'borderTopColor'),
        pillDot: css('.titlebar .etat', 'backgroundColor', '::before'),
        barHeight: document.querySelector('.titlebar').getBoundingClientRect().height,
        barPosition: css('.titlebar', 'position'),
        cardRadius: css('.carte', 'borderTopLeftRadius'),
      };
    });
    assert.deepEqual(looks.tokens, ['#07090f', '#ff4f93', '#22d3ee', '#5eead4', '#f87171', '22px', '#b9beaa', '"Inter", ui-sans-serif, system-ui, sans-serif']);
    assert.equal(looks.scheme, 'dark');
    assert.match(looks.bodyFont, /^Poppins, ui-sans-serif, system-ui, sans-serif$/);
    assert.equal(looks.bodyBg, 'rgb(7, 9, 15)');
    assert.equal(looks.activeTab, 'linear-gradient(135deg, rgba(255, 0, 110, 0.9), rgba(166, 64, 254, 0.85))');
    assert.equal(looks.idleTab, 'rgba(255, 255, 255, 0.05)');
    const [ctrl, alt, espace] = looks.caps;
    assert.equal(ctrl[0], 'Ctrl');
    assert.ok(ctrl[1] >= 52 && ctrl[1] < 110, `Ctrl cap ${ctrl[1]}`);
    assert.ok(alt[1] >= 52 && alt[1] < 110, `Alt cap ${alt[1]}`);
    assert.equal(espace[0], 'Espace');
    assert.ok(espace[1] >= 110, `Espace cap ${espace[1]}`);
    assert.equal(looks.pillBorder, 'rgba(94, 234, 212, 0.4)');
    assert.equal(looks.pillDot, 'rgb(94, 234, 212)');
    assert.equal(looks.barHeight, 56);
    assert.equal(looks.barPosition, 'sticky');
    assert.equal(looks.cardRadius, '22px');

    await page.evaluate(() => window.__standin.reply('clear_groq_key', null));
    await page.getByRole('tab', { name: 'Avancé' }).click();
    await page.getByRole('button', { name: 'Supprimer' }).click();
    await page.locator('.titlebar .etat.is-off').waitFor();
    const off = await page.evaluate(() => {
      const pill = document.querySelector('.titlebar .etat');
      return [getComputedStyle(pill).borderTopColor, getComputedStyle(pill, '::before').backgroundColor];
    });
    assert.deepEqual(off, ['rgba(248, 113, 113, 0.4)', 'rgb(248, 113, 113)']);
    await context.close();
  });

  test('reduced motion drops the control transitions only', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const d = await page.evaluate(() => ({
      tab: getComputedStyle(document.querySelector('.puce')).transitionDuration,
      button: getComputedStyle(document.querySelector('.btn-verre')).transitionDuration,
      knob: getComputedStyle(document.querySelector('.interrupteur'), '::before').transitionDuration,
      select: getComputedStyle(document.querySelector('.brim-select__trigger')).transitionDuration,
    }));
    assert.deepEqual(d, { tab: '0s', button: '0s', knob: '0s', select: '0.2s, 0.2s' });
    await context.close();
  });
});
