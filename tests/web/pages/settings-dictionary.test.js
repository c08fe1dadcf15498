// The dictionary and appearance tabs.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser } from '../support/harness.js';
import { openSettings, calls, clearCalls, setReplies, fail, PENDING, SETTINGS, WINDOWS_UA, settle, savedShown } from '../support/settings.js';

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
    await settle(page);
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
    await settle(page);
    assert.deepEqual(await dictionaryWrites(page), [{ words: ['Lyon', 'paris'], corrections: [] }]);
    assert.deepEqual(await page.locator('.settings__chip').allTextContents(), ['Lyon', 'paris']);
    await context.close();
  });

  test('quick removals with slow replies each start from the one before', async () => {
    const start = {
      words: ['Alpha', 'Beta', 'Gamma'],
      sent_words: 3,
      corrections: [{ heard: 'a', written: 'A' }, { heard: 'b', written: 'B' }, { heard: 'c', written: 'C' }],
    };
    const { page, context } = await openTab('Dictionnaire', { replies: { get_dictionary: start } });
    // Each reply waits until the test lets it go; the program keeps what it is sent.
    await page.evaluate(() => {
      window.__held = [];
      window.__standin.reply('set_dictionary', ({ dictionary }) => new Promise((done) => {
        window.__held.push(() => done({ ...dictionary, sent_words: dictionary.words.length }));
      }));
    });
    const release = async (count) => {
      await page.waitForFunction((n) => window.__held.length >= n, count);
      await page.evaluate(() => window.__held.shift()());
      await settle(page);
    };
    await page.getByRole('button', { name: 'Supprimer Alpha' }).click();
    await page.getByRole('button', { name: 'Supprimer Beta' }).click();
    await page.getByRole('button', { name: 'Supprimer la correction a' }).click();
    await page.getByRole('button', { name: 'Supprimer la correction b' }).click();
    for (let i = 0; i < 4; i++) await release(1);
    assert.deepEqual(await dictionaryWrites(page), [
      { words: ['Beta', 'Gamma'], corrections: start.corrections },
      { words: ['Gamma'], corrections: start.corrections },
      { words: ['Gamma'], corrections: start.corrections.slice(1) },
      { words: ['Gamma'], corrections: start.corrections.slice(2) },
    ]);
    assert.deepEqual(await page.locator('.settings__chip').allTextContents(), ['Gamma', 'c→C']);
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
    await settle(page);
    assert.deepEqual([await heard.inputValue(), await written.inputValue()], ['', '']);
    assert.deepEqual((await dictionaryWrites(page))[0].corrections.at(-1), { heard: 'post gré', written: 'PostgreSQL' });
    const chip = page.locator('.settings__chip', { hasText: 'PostgreSQL' });
    assert.equal(await chip.locator('.settings__chip-heard').textContent(), 'post gré');
    assert.equal(await chip.locator('[aria-hidden="true"]').first().textContent(), '→');

    // The second "cube" goes, by its position.
    await page.getByRole('button', { name: 'Supprimer la correction cube' }).nth(1).click();
    await settle(page);
    assert.deepEqual((await dictionaryWrites(page))[1].corrections.map((c) => c.written), ['Tellowisp', 'kube', 'PostgreSQL']);

    await heard.fill('un deux trois quatre cinq six');
    await written.fill('trop');
    await add.click();
    await settle(page);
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
    await settle(page);
    assert.equal(await page.locator('.settings__status').count(), 0, 'a successful write clears the error');
    await context.close();
  });
});

describe('long entries', () => {
  // Where the chip and its remove button are, against the card's inner box, and what a click at
  // the button's centre would hit, all as the window shows them (no scrolling).
  const chipGeometry = (chip) =>
    chip.evaluate((li) => {
      const card = li.closest('.carte');
      const c = card.getBoundingClientRect();
      const pad = parseFloat(getComputedStyle(card).paddingRight) + parseFloat(getComputedStyle(card).borderRightWidth);
      const r = li.getBoundingClientRect();
      const b = li.querySelector('.settings__chip-remove').getBoundingClientRect();
      const x = b.left + b.width / 2;
      const y = b.top + b.height / 2;
      const hit = document.elementFromPoint(x, y);
      return {
        width: Math.round(r.width),
        inner: Math.round(c.width - 2 * pad),
        within: r.left >= c.left && r.right <= c.right - pad + 0.5,
        buttonShown: b.width > 0 && b.left >= c.left && b.right <= c.right - pad + 0.5,
        buttonHit: !!hit?.closest('.settings__chip-remove'),
        cardScrolls: card.scrollWidth > card.clientWidth,
        titles: [...li.querySelectorAll('[title]')].map((e) => e.title),
        cut: [...li.querySelectorAll('[title]')].map((e) => e.scrollWidth > e.clientWidth),
        x,
        y,
      };
    });

  test('a chip of any length stays in its card, whole in its tooltip, its remove button clickable', async () => {
    const word = 'x'.repeat(300);
    const longWritten = { heard: 'tello wisp', written: 'w'.repeat(300) };
    const longHeard = { heard: 'entendu'.repeat(20), written: 'court' };
    const { page, context } = await openTab('Dictionnaire', {
      replies: { get_dictionary: { words: [word, 'Court'], sent_words: 2, corrections: [longWritten, longHeard] } },
    });
    await nativeDictionary(page, 10);
    const chips = page.locator('.settings__chip');
    // Chip, the texts its tooltips hold, and the one of them short enough to show whole.
    const cases = [
      ['word', chips.nth(0), [word], null],
      ['long written', chips.nth(2), [longWritten.heard, longWritten.written], longWritten.heard],
      ['long heard', chips.nth(3), [longHeard.heard, longHeard.written], longHeard.written],
    ];
    const at = {};
    for (const [label, chip, titles, whole] of cases) {
      const g = await chipGeometry(chip);
      assert.ok(g.within, `${label}: chip ${g.width} px in a card of ${g.inner} px`);
      assert.ok(g.buttonShown && g.buttonHit, `${label}: remove button visible and on top`);
      assert.equal(g.cardScrolls, false, label);
      assert.deepEqual(g.titles, titles, `${label}: the whole text in the tooltip`);
      if (whole) assert.deepEqual(g.cut, titles.map((t) => t !== whole), `${label}: only the long text is cut`);
      at[label] = g;
    }
    // Real clicks where the window shows the buttons, the later one measured before the first.
    await page.mouse.click(at['long written'].x, at['long written'].y);
    await settle(page);
    assert.deepEqual((await dictionaryWrites(page)).at(-1), { words: [word, 'Court'], corrections: [longHeard] });
    await page.mouse.click(at.word.x, at.word.y);
    await settle(page);
    assert.deepEqual((await dictionaryWrites(page)).at(-1), { words: ['Court'], corrections: [longHeard] });
    await context.close();
  });

  test('a long unbroken error text wraps inside the card', async () => {
    const text = `Écriture impossible : ${'/dossier'.repeat(60)}`;
    const { page, context } = await openTab('Dictionnaire', { replies: { set_dictionary: fail(text) } });
    await page.getByPlaceholder('Stellaris').fill('mot');
    await page.getByPlaceholder('Stellaris').press('Enter');
    const line = page.locator('.settings__status', { hasText: 'Écriture impossible' });
    await line.waitFor();
    assert.equal(await line.evaluate((p) => p.scrollWidth <= p.clientWidth && p.closest('.carte').scrollWidth <= p.closest('.carte').clientWidth), true);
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
    await settle(page);
    assert.notEqual(await snap(), a);
    await clearCalls(page);
    await group.getByRole('radio', { name: 'Courbe' }).click();
    await savedShown(page);
    await group.getByRole('radio', { name: 'Zone pleine' }).click();
    await settle(page);
    assert.deepEqual((await calls(page, (c) => c === 'set_settings')).map((c) => c.args.settings.wave_style), ['curve', 'filled']);
    assert.equal(await group.getByRole('radio', { checked: true }).textContent(), 'Zone pleine');
    await context.close();
  });
});
