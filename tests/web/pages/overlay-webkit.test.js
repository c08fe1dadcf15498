// The overlay page in WebKitGTK, the engine the program's windows use, recording from a private
// PulseAudio server whose default microphone carries a sentence spoken by espeak-ng.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { OVERLAY_MESSAGES, spill } from '../support/overlay.js';
import { webkitSuite } from '../support/webkit_suite.js';

const { inWebKit } = webkitSuite((dir) => {
  const wav = path.join(dir, 'speech.wav');
  execFileSync('espeak-ng', ['-v', 'fr', '-w', wav, 'Bonjour, ceci est une dictée de test, un, deux, trois, quatre.']);
  return wav;
});

test('WebKitGTK records the default microphone and hands over a WAV, or WebM where it can', async () => {
  const got = await inWebKit(async () => {
    const s = window.__standin;
    const until = (f) =>
      new Promise((resolve) => {
        const t = setInterval(() => {
          if (f()) {
            clearInterval(t);
            resolve();
          }
        }, 50);
      });
    const logs = () => s.callsOf('overlay_log').map((c) => c.args.msg);
    await until(() => s.callsOf('overlay_ready').length === 1);
    s.fire('start-recording', null);
    await until(() => logs().includes('recorder started') || logs().some((m) => m.startsWith('recorder failed')));
    await new Promise((r) => setTimeout(r, 2500));
    s.fire('stop-recording', null);
    await until(() => s.callsOf('submit_audio').length > 0 || logs().some((m) => m.startsWith('recording too short')));
    const submit = s.callsOf('submit_audio')[0];
    return {
      webm: typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported('audio/webm'),
      logs: logs(),
      audio: submit?.args.audioBase64,
      durationMs: submit?.args.durationMs,
      stream: submit?.args.stream ?? null,
      blocks: s.callsOf('stream_audio').map((c) => c.args.samples),
    };
  });
  assert.deepEqual(got.logs, ['recorder started'], JSON.stringify(got.logs));
  const tail = Buffer.from(got.audio, 'base64');
  assert.ok(got.durationMs >= 2500 && got.durationMs < 6000, `durationMs ${got.durationMs}`);
  if (got.webm) {
    assert.deepEqual([...bytes.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]);
    return;
  }
  assert.equal(tail.toString('latin1', 0, 4), 'RIFF');
  assert.equal(tail.toString('latin1', 8, 12), 'WAVE');
  assert.equal(tail.readUInt32LE(24), 16000);
  assert.equal(tail.readUInt32LE(40), tail.length - 44);
  // The samples crossed in blocks while the page recorded; the stop brought the rest.
  assert.ok(got.stream && got.stream.blocks === got.blocks.length && got.blocks.length >= 2, JSON.stringify(got.stream));
  const bytes = Buffer.concat([tail.subarray(0, 44), ...got.blocks.map((b) => Buffer.from(b, 'base64')), tail.subarray(44)]);
  let peak = 0;
  for (let i = 44; i + 1 < bytes.length; i += 2) peak = Math.max(peak, Math.abs(bytes.readInt16LE(i)));
  assert.ok(peak > 1000, `peak ${peak}: the speech reached the recording`);
  assert.ok(bytes.length - 44 > 16000, `${bytes.length - 44} bytes of samples`);
});

// The engine the program shows the pill with: none of the program's messages is cut.
test('WebKitGTK shows every message of the pill whole', async () => {
  const got = await inWebKit(`async () => {
    const spill = ${spill};
    const s = window.__standin;
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    while (s.callsOf('overlay_ready').length === 0) await new Promise((r) => setTimeout(r, 50));
    await document.fonts.ready;
    const out = [];
    for (const message of ${JSON.stringify(OVERLAY_MESSAGES)}) {
      s.fire('transcription-error', message);
      while (document.querySelector('.overlay__erreur')?.textContent !== message) await frame();
      await document.fonts.ready;
      await frame();
      out.push(spill('.overlay__erreur'), spill('.overlay__etiquette'));
    }
    return out;
  }`);
  const expected = OVERLAY_MESSAGES.flatMap((text) => [
    { text, hidden: 0, outside: 0 },
    { text: 'Oups', hidden: 0, outside: 0 },
  ]);
  assert.deepEqual(got, expected);
});
