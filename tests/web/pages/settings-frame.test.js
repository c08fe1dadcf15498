// The settings page's frame: start sequence, save sequence, title bar, tabs, design tokens.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, screenshot } from '../support/harness.js';
import {
  openSettings, calls, clearCalls, setReplies, fail, PENDING, SETTINGS, SAVE_STEPS, LINUX_UA, WINDOWS_UA, FAKE_MEDIA,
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
      await page.locator('.settings__saved', { hasText: 'Enregistré.' }).waitFor();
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
    await page.waitForTimeout(300);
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
    await page.waitForTimeout(300);
    assert.deepEqual((await calls(page, (cmd) => SAVE_STEPS.has(cmd))).map((s) => s.cmd), ['set_settings', 'plugin:event|emit']);
    assert.equal(await page.locator('.settings__saved').innerText(), '');
    await context.close();
  });

  test('"Enregistré." goes 1,200 ms after the first of two quick saves', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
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
    await page.waitForTimeout(100);
    assert.equal(await page.getByRole('button', { name: 'Traduire' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.getByRole('button', { name: 'Transcrire' }).getAttribute('aria-pressed'), 'false');
    assert.equal(await page.locator('.ligne', { hasText: 'Langue parlée' }).locator('.brim-select').getAttribute('class'), 'brim-select is-disabled');
    assert.deepEqual(await calls(page, (c) => SAVE_STEPS.has(c)), []);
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
    await page.waitForTimeout(100);
    const again = (await calls(page)).map((c) => c.cmd);
    assert.ok(again.includes('get_usage') && again.includes('get_history'), again.join());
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
