// How the PCM path takes its samples in WebKitGTK, the program's engine: through the capture
// worklet, or through the script processor where no worklet can be made. The microphone carries
// a click every 100 ms, so that a lost stretch shows as a gap in the train.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webkitSuite } from '../support/webkit_suite.js';
import { clickTrain, clickOnsets, brokenSpacings } from '../support/clicks.js';

// Long enough that no recording meets the player's restart at the file's end (a skipped beat).
const { inWebKit } = webkitSuite((dir) => clickTrain(dir, 600));

const MARKS = `window.__marks = [];
window.__TELLOWISP_ROAD__ = (step) => window.__marks.push(step);`;

/** Records about 3 s in WebKitGTK, the main thread held for `holdMs` after the first second;
 *  gives the clicks of what the native side would put together, and the start's marks. */
async function record(init, holdMs) {
  const got = await inWebKit(
    `async () => {
      const s = window.__standin;
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const logs = () => s.callsOf('overlay_log').map((c) => c.args.msg);
      while (s.callsOf('overlay_ready').length === 0) await sleep(50);
      s.fire('start-recording', null);
      while (!logs().includes('recorder started')) {
        if (logs().some((m) => m.startsWith('recorder failed'))) return { logs: logs() };
        await sleep(20);
      }
      await sleep(1000);
      const until = Date.now() + ${holdMs};
      while (Date.now() < until);
      await sleep(2000);
      s.fire('stop-recording', null);
      while (s.callsOf('submit_audio').length === 0) await sleep(50);
      const submit = s.callsOf('submit_audio')[0].args;
      return {
        logs: logs(),
        marks: window.__marks,
        tail: submit.audioBase64,
        durationMs: submit.durationMs,
        blocks: s.callsOf('stream_audio').map((c) => c.args.samples),
      };
    }`,
    { init },
  );
  assert.deepEqual(got.logs, ['recorder started'], JSON.stringify(got.logs));
  const tail = Buffer.from(got.tail, 'base64');
  const bytes = Buffer.concat([...got.blocks.map((b) => Buffer.from(b, 'base64')), tail.subarray(44)]);
  const rate = tail.readUInt32LE(24);
  const samples = new Int16Array(bytes.length / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(2 * i);
  return { ...got, ...clickOnsets({ samples, rate }), ms: (samples.length * 1000) / rate };
}

test('WebKitGTK: the worklet takes the samples, and a page held busy for 2 s loses none of them', async () => {
  const got = await record(MARKS, 2000);
  assert.ok(got.peak > 5000, `peak ${got.peak}: the clicks reached the recording`);
  // The 2 s held are in the recording: it holds as much sound as the time it ran (the script
  // processor left out most of them). A player starved by a busy machine plays silence, so
  // the clicks themselves are only counted.
  assert.ok(got.ms > got.durationMs - 400, `${Math.round(got.ms)} ms of samples for ${got.durationMs} ms`);
  assert.ok(got.onsets.length >= (got.durationMs / 100) * 0.8, `${got.onsets.length} clicks in ${got.durationMs} ms: ${JSON.stringify(brokenSpacings(got.onsets))}`);
  assert.ok(got.marks.includes('capture: worklet'), JSON.stringify(got.marks));
});

// The fallback drops what a late page cannot take (on a busy machine, a few blocks of a
// 3 s recording): it is the way only where no worklet can be made.
test('WebKitGTK: without a worklet the script processor takes the samples', async () => {
  const got = await record(`${MARKS}\ndelete window.AudioWorkletNode;`, 0);
  assert.ok(got.marks.includes('capture: script-processor'), JSON.stringify(got.marks));
  assert.ok(got.peak > 5000, `peak ${got.peak}: the clicks reached the recording`);
  assert.ok(got.onsets.length >= 20, `${got.onsets.length} clicks`);
});
