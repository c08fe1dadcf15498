// The select control: placement of its list, closing, options, scrolling along.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser } from '../support/harness.js';
import { openSettings, calls, settle, SETTINGS } from '../support/settings.js';

let served, browser;
before(async () => {
  served = await serveDist();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  served?.server.close();
});

const languageRow = (page) => page.locator('.ligne', { hasText: 'Langue parlée' });
const list = (page) => page.locator('.brim-select__dropdown');

// Pins the language select's trigger so that it has `above` px of room above it and `below`
// px below it (each after the 6 px gap).
async function pinTrigger(page, above, below) {
  const h = await languageRow(page).locator('.brim-select__trigger').evaluate((t) => t.getBoundingClientRect().height);
  await page.setViewportSize({ width: 620, height: Math.round(above + 6 + h + 6 + below) });
  await languageRow(page).locator('.brim-select').evaluate((el, top) => {
    Object.assign(el.style, { position: 'fixed', top: `${top}px`, left: '100px', width: '200px' });
  }, above + 6);
  return h;
}

describe('placement', () => {
  const cases = [
    { above: 300, below: 100, upward: true, maxHeight: 240 },
    { above: 90, below: 100, upward: false, maxHeight: 100 },
    { above: 40, below: 50, upward: false, maxHeight: 80 },
  ];
  for (const c of cases) {
    test(`${c.below} px below and ${c.above} px above: ${c.upward ? 'upward' : 'downward'}, ${c.maxHeight} px`, async () => {
      const { page, context } = await openSettings(browser, served.origin);
      const h = await pinTrigger(page, c.above, c.below);
      await languageRow(page).locator('.brim-select__trigger').click();
      const box = await list(page).evaluate((el) => {
        const s = getComputedStyle(el);
        return { top: parseFloat(s.top), left: parseFloat(s.left), width: parseFloat(s.width), maxHeight: s.maxHeight, parent: el.parentElement === document.body, position: s.position, z: s.zIndex };
      });
      const triggerTop = c.above + 6;
      assert.equal(box.maxHeight, `${c.maxHeight}px`);
      assert.equal(box.top, c.upward ? triggerTop - 6 - c.maxHeight : triggerTop + h + 6);
      assert.deepEqual([box.left, box.width, box.parent, box.position, box.z], [100, 200, true, 'fixed', '10000']);
      await context.close();
    });
  }

  test('the list follows its trigger when the settings container scrolls', async () => {
    const { page, context } = await openSettings(browser, served.origin, { viewport: { width: 620, height: 500 } });
    const trigger = languageRow(page).locator('.brim-select__trigger');
    await trigger.scrollIntoViewIfNeeded();
    await trigger.click();
    // Measured at rest: the list's entrance moves it by a few pixels.
    await list(page).evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    const where = () =>
      page.evaluate(() => {
        const t = languageTrigger().getBoundingClientRect();
        const list = document.querySelector('.brim-select__dropdown');
        const l = list.getBoundingClientRect();
        const max = parseFloat(getComputedStyle(list).maxHeight);
        const attached = Math.abs(l.top - (t.bottom + 6)) < 0.5 || Math.abs(l.top - (t.top - 6 - max)) < 0.5;
        return { trigger: Math.round(t.top), attached };
        function languageTrigger() {
          return [...document.querySelectorAll('.ligne')].find((r) => r.textContent.includes('Langue parlée')).querySelector('.brim-select__trigger');
        }
      });
    const before = await where();
    await page.evaluate(() => {
      document.querySelector('.settings').scrollTop -= 40;
    });
    await settle(page);
    const after = await where();
    assert.ok(after.trigger > before.trigger, 'the trigger moved down');
    assert.deepEqual([before.attached, after.attached], [true, true]);
    await context.close();
  });
});

describe('behaviour', () => {
  test('options carry roles and the selected state; a click on one saves it, even the current one', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    const row = languageRow(page);
    await row.locator('.brim-select__trigger').click();
    assert.equal(await row.locator('.brim-select').getAttribute('class'), 'brim-select is-open');
    assert.equal(await list(page).getAttribute('role'), 'listbox');
    const selected = await page.getByRole('option', { selected: true }).textContent();
    assert.equal(selected, 'Français');
    assert.equal(await page.locator('.brim-select__option.is-selected').count(), 1);
    await page.getByRole('option', { name: 'Français' }).click();
    assert.equal(await list(page).count(), 0);
    assert.deepEqual((await calls(page, (c) => c === 'set_settings')).map((c) => c.args.settings.language), ['fr']);
    // A second click on the trigger closes an open list.
    await row.locator('.brim-select__trigger').click();
    await row.locator('.brim-select__trigger').click();
    assert.equal(await list(page).count(), 0);
    await context.close();
  });

  test('a mouse-down outside closes it, and so does Escape; Escape with a closed list does nothing', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    const trigger = languageRow(page).locator('.brim-select__trigger');
    await trigger.click();
    await page.locator('.heros__titre').click();
    assert.equal(await list(page).count(), 0);
    await trigger.click();
    // A mouse-down inside the list keeps it (the option scroll bar, a press that is not yet a click).
    await list(page).dispatchEvent('mousedown');
    assert.equal(await list(page).count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await list(page).count(), 0);
    await page.keyboard.press('Escape');
    assert.equal(await list(page).count(), 0);
    assert.deepEqual(await calls(page, (c) => c === 'set_settings'), []);
    await context.close();
  });

  test('a list open when its select becomes disabled closes, and an option held from before saves nothing', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    await languageRow(page).locator('.brim-select__trigger').click();
    const english = await page.getByRole('option', { name: 'English' }).elementHandle();
    await page.evaluate((s) => window.__standin.fire('settings-changed', { ...s, mode: 'translate' }), SETTINGS);
    await settle(page);
    assert.equal(await languageRow(page).locator('.brim-select__trigger').isDisabled(), true);
    assert.equal(await list(page).count(), 0);
    // Even a click that reaches the old option (a click queued before the change) saves nothing.
    await english.evaluate((el) => el.click());
    await settle(page);
    assert.deepEqual(await calls(page, (c) => c === 'set_settings'), []);
    await context.close();
  });

  test('opening a second select closes the first', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    await languageRow(page).locator('.brim-select__trigger').click();
    await page.locator('.ligne', { hasText: 'Micro' }).locator('.brim-select__trigger').click();
    assert.equal(await list(page).count(), 1);
    assert.deepEqual(await page.getByRole('option').allTextContents(), ['Défaut système']);
    await context.close();
  });

  test('Escape while the shortcut capture listens belongs to the capture', async () => {
    const { page, context } = await openSettings(browser, served.origin);
    await page.getByRole('button', { name: 'Changer' }).click();
    await page.locator('.shortcut-capture').click();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.shortcut-capture').getAttribute('class'), 'shortcut-capture');
    assert.equal(await page.getByRole('button', { name: 'Annuler' }).count(), 1);
    await context.close();
  });
});
