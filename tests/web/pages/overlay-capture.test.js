// How the PCM path takes its samples in Chromium: through the capture worklet where one can be
// made, through the script processor where not; a page that is busy loses none of them. The
// fake microphone plays a click every 100 ms, so that a lost stretch shows as a gap in the train.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { overlaySuite, fire, waitForCalls, startRecording, sleep, received } from '../support/overlay.js';
import { clickTrain, clickOnsets, brokenSpacings, wavSamples } from '../support/clicks.js';

let tmp;
const { withOverlay } = overlaySuite({
  wav: () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'overlay-capture-'));
    return clickTrain(tmp);
  },
});
after(() => tmp && fs.rmSync(tmp, { recursive: true, force: true }));

// The PCM path (no media recorder), and the steps of each start as the page marks them.
function pcm() {
  delete window.MediaRecorder;
  window.__marks = [];
  window.__TELLOWISP_ROAD__ = (step) => window.__marks.push(step);
}
const paths = [
  ['worklet', pcm],
  ['script-processor', `() => { (${pcm})(); delete window.AudioWorkletNode; }`],
];

/** Records about `ms`, with the page's main thread held for `blockMs` half-way; gives the
 *  clicks of what the native side would receive and the start's marks. */
async function clicks(page, ms, blockMs = 0) {
  await startRecording(page);
  await sleep(ms / 2);
  if (blockMs) {
    await page.evaluate((hold) => {
      const until = Date.now() + hold;
      while (Date.now() < until);
    }, blockMs);
  }
  await sleep(ms / 2);
  await fire(page, 'stop-recording');
  const [submit] = await waitForCalls(page, 'submit_audio', 1, 15000);
  const bytes = await received(page, submit);
  const wav = wavSamples(bytes);
  return {
    ...clickOnsets(wav),
    ms: (wav.samples.length * 1000) / wav.rate,
    marks: await page.evaluate(() => window.__marks),
    durationMs: submit.args.durationMs,
  };
}

for (const [capture, init] of paths) {
  test(`${capture}: the clicks of the microphone are in the recording`, async () => {
    await withOverlay({ init }, async (page) => {
      const got = await clicks(page, 2000);
      assert.ok(got.marks.includes(`capture: ${capture}`), JSON.stringify(got.marks));
      // The start ends at the first captured sample, after the microphone and the context.
      assert.deepEqual(
        got.marks.filter((m) => !m.startsWith('capture') && !m.startsWith('stop: ')),
        ['start event', 'audio context asked', 'settings', 'microphone', 'audio context', 'first samples'],
      );
      assert.ok(got.onsets.length >= 15, `${got.onsets.length} clicks`);
      // The fallback may drop a block on a busy machine; the worklet drops none (but for a beat
      // that the fake microphone itself may skip).
      if (capture === 'worklet') assert.ok(brokenSpacings(got.onsets).length <= 1, JSON.stringify(brokenSpacings(got.onsets)));
    });
  });
}

test('worklet: a page held busy for 2 s mid-recording loses no sample', async () => {
  await withOverlay({ init: paths[0][1] }, async (page) => {
    const got = await clicks(page, 2000, 2000);
    // The 2 s held are in the recording: it holds as much sound as the time it ran, and its
    // clicks run on. (Chromium's fake microphone itself may skip a beat on a busy machine: one
    // odd spacing is its, a lost stretch of the page's makes the recording short.)
    assert.ok(got.ms > got.durationMs - 400, `${Math.round(got.ms)} ms of samples for ${got.durationMs} ms`);
    assert.ok(got.onsets.length >= Math.floor(got.durationMs / 100) - 4, `${got.onsets.length} clicks in ${got.durationMs} ms`);
    assert.ok(brokenSpacings(got.onsets).length <= 1, JSON.stringify(brokenSpacings(got.onsets)));
    assert.ok(got.marks.includes('capture: worklet'), JSON.stringify(got.marks));
  });
});
