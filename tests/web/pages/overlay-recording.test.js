// Real recordings in Chromium: its fake microphone plays a sentence spoken by espeak-ng, and
// the page hands the recording to submit_audio as WebM (media recorder) or as 16 kHz WAV.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { overlaySuite, fire, callsOf, waitForCalls, waitForLog, startRecording, logs, sleep, received } from '../support/overlay.js';

let tmp;
const { withOverlay } = overlaySuite({
  wav: () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'overlay-rec-'));
    const wav = path.join(tmp, 'speech.wav');
    execFileSync('espeak-ng', ['-v', 'fr', '-s', '140', '-w', wav, 'Bonjour, ceci est une dictée de test, un, deux, trois.']);
    return wav;
  },
});
after(() => tmp && fs.rmSync(tmp, { recursive: true, force: true }));

/** Records for about `ms` and returns the submit_audio arguments with the recording's bytes. */
// `spanMs`: from the start event to the submission, as the test saw them. A busy page can hear
// its first samples late, and its own duration then begins after them; no sample can come
// before the start event, so the span bounds what may have been recorded.
async function record(page, ms) {
  const from = performance.now();
  await startRecording(page);
  await sleep(ms);
  await fire(page, 'stop-recording');
  const [submit] = await waitForCalls(page, 'submit_audio', 1, 15000);
  const spanMs = performance.now() - from;
  return { ...submit.args, spanMs, bytes: await received(page, submit) };
}

function wavHeader(bytes) {
  return {
    riff: bytes.toString('latin1', 0, 4),
    riffSize: bytes.readUInt32LE(4),
    wave: bytes.toString('latin1', 8, 12),
    format: bytes.readUInt16LE(20),
    channels: bytes.readUInt16LE(22),
    rate: bytes.readUInt32LE(24),
    byteRate: bytes.readUInt32LE(28),
    bits: bytes.readUInt16LE(34),
    data: bytes.toString('latin1', 36, 40),
    dataSize: bytes.readUInt32LE(40),
  };
}

test('the media recorder path gives a WebM/Opus recording of about the time spoken', async () => {
  await withOverlay({}, async (page) => {
    const got = await record(page, 2500);
    assert.match(got.audioBase64, /^[A-Za-z0-9+/]+={0,2}$/, 'plain padded base64, no data-URL prefix');
    assert.equal(got.audioBase64.length % 4, 0);
    assert.deepEqual([...got.bytes.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3], 'EBML magic');
    assert.ok(got.bytes.includes(Buffer.from('webm')), 'WebM document type');
    assert.ok(got.bytes.includes(Buffer.from('A_OPUS')), 'Opus track');
    assert.ok(got.bytes.length >= 4000, `${got.bytes.length} bytes`);
    assert.ok(Number.isInteger(got.durationMs));
    assert.ok(got.durationMs >= 2500 && got.durationMs < 4000, `durationMs ${got.durationMs}`);
    // The microphone is released once the recording is handed over.
    await page.waitForFunction(() => window.__streams.flatMap((s) => s.getTracks()).every((t) => t.readyState === 'ended'));
  });
});

test('the level follows the voice: the waveform grows above its resting height', async () => {
  await withOverlay({}, async (page) => {
    await startRecording(page);
    await sleep(1500);
    // Tallest painted column of the left canvas, in CSS pixels.
    const tallest = await page.evaluate(() => {
      const c = document.querySelector('.overlay__wave--left');
      const { data, width, height } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
      let best = 0;
      for (let x = 0; x < width; x++) {
        let n = 0;
        for (let y = 0; y < height; y++) if (data[(y * width + x) * 4 + 3] > 0) n++;
        best = Math.max(best, n);
      }
      return (best * 30) / height;
    });
    assert.ok(tallest > 6, `tallest bar ${tallest} px`);
  });
});

const pcmCases = [
  ['the web view has no media recorder', () => delete window.MediaRecorder],
  ['the media recorder can make neither WebM type', () => {
    MediaRecorder.isTypeSupported = () => false;
  }],
];

for (const [what, init] of pcmCases) {
  test(`16 kHz WAV when ${what}`, async () => {
    await withOverlay({ init }, async (page) => {
      const got = await record(page, 2000);
      const h = wavHeader(got.bytes);
      assert.deepEqual(
        { ...h, riffSize: undefined, dataSize: undefined },
        { riff: 'RIFF', riffSize: undefined, wave: 'WAVE', format: 1, channels: 1, rate: 16000, byteRate: 32000, bits: 16, data: 'data', dataSize: undefined },
      );
      assert.equal(h.dataSize, got.bytes.length - 44);
      assert.equal(h.riffSize, got.bytes.length - 8);
      // As many samples as the audio thread delivered before the stop: never more than the
      // time recorded, and most of it.
      const ms = (h.dataSize / 2 / 16000) * 1000;
      assert.ok(ms <= got.spanMs + 100 && ms > got.durationMs / 2, `${ms} ms of samples for ${got.durationMs} ms (${Math.round(got.spanMs)} ms from the start event)`);
      // The speech is there.
      let peak = 0;
      for (let i = 44; i < got.bytes.length; i += 2) peak = Math.max(peak, Math.abs(got.bytes.readInt16LE(i)));
      assert.ok(peak > 1000, `peak ${peak}`);
    });
  });
}

test('the PCM path hands its samples over while it records, and the stop only the last of them', async () => {
  await withOverlay({ init: pcmCases[0][1] }, async (page) => {
    await startRecording(page);
    await sleep(1500);
    // Blocks of a quarter of a second cross before the stop.
    const during = await callsOf(page, 'stream_audio');
    assert.ok(during.length >= 3, `${during.length} blocks during the recording`);
    for (const c of during) {
      assert.equal(c.args.rate, 16000);
      // A quarter of a second, or up to one processor block more.
      const n = Buffer.from(c.args.samples, 'base64').length / 2;
      assert.ok(n >= 4000 && n < 4000 + 4096, `${n} samples in block ${c.args.seq}`);
    }
    await fire(page, 'stop-recording');
    const [submit] = await waitForCalls(page, 'submit_audio', 1, 15000);
    assert.equal(submit.args.stream.recording, during[0].args.recording);
    const tail = Buffer.from(submit.args.audioBase64, 'base64');
    assert.equal(tail.toString('latin1', 0, 4), 'RIFF');
    // What was not sent yet, and the capture's last samples, which come with the stop.
    assert.ok(tail.length - 44 < 2 * (4000 + 4096), `${tail.length - 44} bytes after the blocks`);
    // The too-short rule judged the whole recording, not its last block.
    assert.equal((await logs(page)).filter((m) => m.startsWith('recording too short')).length, 0);
    const whole = await received(page, submit);
    assert.ok(whole.length - 44 > 2 * 16000, `${whole.length - 44} bytes in all`);
  });
});

test('a refused block makes the stop send the whole recording, as if nothing had been streamed', async () => {
  const refuse = `window.__standin.reply('stream_audio', (args) => {
    if (args.seq >= 1) throw 'stream_audio: block ' + args.seq + ' refused: out of order, block 7 expected';
    return null;
  });`;
  await withOverlay({ init: pcmCases[0][1], setup: refuse }, async (page) => {
    const got = await record(page, 2000);
    assert.equal(got.stream, undefined);
    const h = wavHeader(got.bytes);
    assert.equal(h.dataSize, got.bytes.length - 44);
    const ms = (h.dataSize / 2 / 16000) * 1000;
    assert.ok(ms > got.durationMs / 2 && ms <= got.spanMs + 100, `${ms} ms of samples for ${got.durationMs} ms (${Math.round(got.spanMs)} ms from the start event)`);
    assert.deepEqual(
      (await logs(page)).filter((m) => m.startsWith('audio stream refused')),
      ['audio stream refused: stream_audio: block 1 refused: out of order, block 7 expected'],
    );
  });
});

test('a stream the native side did not get whole is followed by the whole recording', async () => {
  const notWhole = `window.__standin.reply('submit_audio', (args) => {
    if (args.stream) throw "L'enregistrement n'est pas arrivé en entier.";
    return null;
  });`;
  await withOverlay({ init: pcmCases[0][1], setup: notWhole }, async (page) => {
    await startRecording(page);
    await sleep(1500);
    await fire(page, 'stop-recording');
    const [first, second] = await waitForCalls(page, 'submit_audio', 2, 15000);
    assert.ok(first.args.stream, 'the first names its stream');
    assert.equal(second.args.stream, undefined);
    assert.equal(second.args.durationMs, first.args.durationMs);
    // The whole WAV holds the blocks and the tail, sample for sample.
    assert.deepEqual(Buffer.from(second.args.audioBase64, 'base64'), await received(page, first));
    assert.deepEqual(
      (await logs(page)).filter((m) => m.startsWith('audio stream refused') || m.startsWith('submit_audio threw')),
      ["audio stream refused: L'enregistrement n'est pas arrivé en entier."],
    );
  });
});

test('the media recorder path streams nothing', async () => {
  await withOverlay({}, async (page) => {
    const got = await record(page, 1500);
    assert.equal(got.stream, undefined);
    assert.deepEqual(await callsOf(page, 'stream_audio'), []);
  });
});

for (const [what, init] of [['WebM', undefined], ['WAV', pcmCases[0][1]]]) {
  test(`at the capture limit the ${what} recording ends as if the user had pressed stop, and is sent`, async () => {
    await withOverlay({ init }, async (page) => {
      await startRecording(page);
      await sleep(1500);
      const limits = await page.evaluate(() => window.__longTimers.length);
      assert.equal(limits, 1, 'one capture limit armed');
      await page.evaluate(() => window.__longTimers[0]());
      // The page asks for the stop, as the shortcut would; the native side answers with it.
      await waitForCalls(page, 'toggle_dictation', 1);
      await fire(page, 'stop-recording');
      const [submit] = await waitForCalls(page, 'submit_audio', 1, 15000);
      const bytes = await received(page, submit);
      assert.ok(bytes.length >= 4000, `${bytes.length} bytes`);
      assert.equal((await logs(page)).filter((m) => m.startsWith('recording too short')).length, 0);
      await page.waitForFunction(() => window.__streams[0].getTracks().every((t) => t.readyState === 'ended'));
    });
  });
}

// Notes the audio contexts and media-stream destinations the page makes, and what the microphone
// and the contexts are doing when the page invokes submit_audio.
const watchAudio = `
  window.__contexts = [];
  window.__destinations = [];
  const Real = window.AudioContext;
  window.AudioContext = class extends Real {
    constructor(...args) {
      super(...args);
      window.__contexts.push(this);
    }
  };
  const makeDestination = Real.prototype.createMediaStreamDestination;
  Real.prototype.createMediaStreamDestination = function () {
    const d = makeDestination.call(this);
    window.__destinations.push(d);
    return d;
  };
  window.__standin.reply('submit_audio', () => {
    window.__atSubmit = {
      microphone: window.__streams.flatMap((s) => s.getTracks().map((t) => t.readyState)),
      contexts: window.__contexts.map((c) => c.state),
    };
    return null;
  });`;

for (const [what, init] of [['WebM', undefined], ['WAV', pcmCases[0][1]]]) {
  test(`${what}: each recording is handed over first, then the microphone and the audio graph are released`, async () => {
    await withOverlay({ init, setup: watchAudio }, async (page) => {
      const released = () =>
        page.waitForFunction(
          () =>
            window.__streams.flatMap((s) => s.getTracks()).every((t) => t.readyState === 'ended') &&
            window.__destinations.flatMap((d) => d.stream.getTracks()).every((t) => t.readyState === 'ended') &&
            window.__contexts.slice(0, -1).every((c) => c.state === 'closed') &&
            window.__contexts.at(-1).state === 'suspended',
          null,
          { timeout: 10000 },
        );
      for (let n = 1; n <= 2; n++) {
        await startRecording(page);
        await sleep(1500);
        await fire(page, 'stop-recording');
        await waitForCalls(page, 'submit_audio', n, 15000);
        // Stopping the tracks blocks the page a while: it comes after the hand-over.
        assert.deepEqual(await page.evaluate(() => window.__atSubmit), {
          microphone: [...Array(n - 1).fill('ended'), 'live'],
          contexts: [...Array(n - 1).fill('closed'), 'running'],
        });
        // Nothing of the recording stays live to be kept by the web process.
        await released();
      }
      // Each recording's context is closed; the next one's waits, suspended.
      assert.deepEqual(await page.evaluate(() => window.__contexts.map((c) => c.state)), ['closed', 'closed', 'suspended']);
      // The worklet that takes the WAV path's samples needs no stream destination.
      assert.equal(await page.evaluate(() => window.__destinations.length), 0);
    });
  });
}
