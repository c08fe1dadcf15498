// Pictures of the pill in each of its looks, on a scaled display, kept in tests/artifacts/ to
// be looked at; the checks here are those a picture shows: sizes and drawing buffers.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { screenshot } from '../support/harness.js';
import {
  overlaySuite,
  fire,
  startRecording,
  setBase64Length,
  waitForLook,
  callsOf,
  sleep,
  OVERLAY_MESSAGES,
  spill,
} from '../support/overlay.js';

let tmp;
const suite = overlaySuite({
  wav: () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'overlay-looks-'));
    const wav = path.join(tmp, 'speech.wav');
    execFileSync('espeak-ng', ['-v', 'fr', '-w', wav, 'Ceci est une dictée, avec une voix bien audible.']);
    return wav;
  },
});
after(() => tmp && fs.rmSync(tmp, { recursive: true, force: true }));

const SCALE = 3;
const withOverlay = (setup, body) => suite.withOverlay({ setup, contextOptions: { deviceScaleFactor: SCALE } }, body);

/** The whole 260 × 80 window, transparent where the desktop would show. */
const shoot = (page, name) => screenshot(page, name, { omitBackground: true });

test('recording, in each wave style', async () => {
  for (const style of ['bars', 'dots', 'curve', 'filled']) {
    await withOverlay(`window.__standin.reply('get_settings', { wave_style: '${style}', mic_device_id: null })`, async (page) => {
      assert.deepEqual((await callsOf(page, 'overlay_scale'))[0].args, { dpr: SCALE });
      await startRecording(page);
      await sleep(1800);
      const buffers = await page.evaluate(() =>
        [...document.querySelectorAll('.overlay__wave')].map((c) => [c.width, c.height, c.getBoundingClientRect().width]),
      );
      assert.deepEqual(buffers, [
        [150, 90, 50],
        [150, 90, 50],
      ]);
      await shoot(page, `overlay-recording-${style}`);
    });
  }
});

test('transcribing and the error looks', async () => {
  await withOverlay(undefined, async (page) => {
    await setBase64Length(page, 8000);
    await startRecording(page);
    await sleep(900);
    await page.evaluate(() => window.__standin.reply('submit_audio', () => new Promise(() => {})));
    await fire(page, 'stop-recording');
    await waitForLook(page, 'overlay--transcribing');
    await shoot(page, 'overlay-transcribing');

    await fire(page, 'transcription-error', 'Groq 401: Invalid API Key provided: gsk_***');
    await waitForLook(page, 'overlay--error');
    await shoot(page, 'overlay-error');

    await startRecording(page);
    await setBase64Length(page, 100);
    await fire(page, 'stop-recording');
    await page.waitForFunction(() => document.querySelector('.overlay__erreur')?.textContent.startsWith('Trop court'));
    await shoot(page, 'overlay-error-too-short');

    await startRecording(page);
    await fire(page, 'mic-lost');
    await waitForLook(page, 'overlay--micro-perdu');
    await sleep(600);
    await shoot(page, 'overlay-recording-mic-lost');
  });
});

// Every text the pill can show, each in its look: none may be cut or leave the pill.
test('every text of the pill shows whole', async () => {
  await withOverlay(undefined, async (page) => {
    await page.evaluate(() => document.fonts.ready);
    for (const [i, message] of OVERLAY_MESSAGES.entries()) {
      await fire(page, 'transcription-error', message);
      await page.waitForFunction((m) => document.querySelector('.overlay__erreur')?.textContent === m, message);
      await page.evaluate(() => document.fonts.ready);
      assert.deepEqual(await page.evaluate(spill, '.overlay__erreur'), { text: message, hidden: 0, outside: 0 });
      assert.deepEqual(await page.evaluate(spill, '.overlay__etiquette'), { text: 'Oups', hidden: 0, outside: 0 });
      if (message.length > 40) await shoot(page, `overlay-error-long-${i}`);
    }

    await startRecording(page);
    await page.evaluate(() => window.__standin.reply('submit_audio', () => new Promise(() => {})));
    await setBase64Length(page, 8000);
    await sleep(700);
    await fire(page, 'mic-lost');
    await fire(page, 'stop-recording');
    await waitForLook(page, 'overlay--transcribing');
    assert.deepEqual(await page.evaluate(spill, '.overlay__etiquette'), { text: 'Micro débranché', hidden: 0, outside: 0 });
  });
});
