// The overlay page's failures and races: errors and their delayed cancel, Escape, a stop that
// comes while the recorder starts, a lost microphone, cancels at awkward moments.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  overlaySuite,
  fire,
  callsOf,
  logs,
  waitForLog,
  waitForCalls,
  setBase64Length,
  startRecording,
  readPill,
  waitForLook,
  colour,
  sleep,
  assertDelay,
  received,
  TOO_SHORT,
} from '../support/overlay.js';

const { withOverlay } = overlaySuite();

test('a chosen device is asked for exactly; one that is absent fails with "Micro inaccessible."', async () => {
  await withOverlay(
    { setup: `window.__standin.reply('get_settings', { wave_style: 'bars', mic_device_id: 'no-such-device' })` },
    async (page) => {
      await fire(page, 'start-recording');
      const line = await waitForLog(page, 'recorder failed: ');
      assert.match(line, /^recorder failed: \w+Error/);
      await waitForLook(page, 'overlay--error');
      const pill = await readPill(page);
      assert.equal(pill.message, 'Micro inaccessible.');
      assert.equal(pill.label, 'Oups');
      // The default microphone opens while the settings are read (the page knew no device
      // yet); the answer's device is then asked for exactly, with no fallback: the default one
      // records nothing, and is let go.
      const constraints = await page.evaluate(() => window.__constraints);
      assert.deepEqual(constraints.map((c) => c.audio.deviceId), [undefined, { exact: 'no-such-device' }]);
      await page.waitForFunction(() => window.__streams.every((s) => s.getTracks().every((t) => t.readyState === 'ended')));
      assert.ok(!(await logs(page)).includes('recorder started'));
      const failedAt = (await callsOf(page, 'overlay_log')).find((c) => c.args.msg === line).t;
      const [cancel] = await waitForCalls(page, 'cancel_dictation', 1, 6000);
      assertDelay(cancel.t - failedAt, 2500);
      // A stop now (the native side never heard of the failure) must not send anything.
      await fire(page, 'cancel-recording');
      await fire(page, 'stop-recording');
      await sleep(200);
      assert.equal((await callsOf(page, 'submit_audio')).length, 0);
    },
  );
});

// A start that captures nothing never shows a recording: the pill waits without the cerise
// point or a running timer, then says why once the bound has passed.
const neverCaptures = [
  ['microphone', () => {
    navigator.mediaDevices.getUserMedia = () => new Promise(() => {});
  }],
  ['first samples', () => {
    // The PCM path, whose audio context never runs: no sample ever comes.
    delete window.MediaRecorder;
    AudioContext.prototype.resume = () => Promise.resolve();
    Object.defineProperty(AudioContext.prototype, 'state', { get: () => 'running' });
  }],
  // The settings never answer: the microphone opened meanwhile may not record, for the
  // answer could name another one.
  ['settings', undefined, `window.__standin.reply('get_settings', () => new Promise(() => {}))`],
];
for (const [stage, init, setup] of neverCaptures) {
  test(`a start stuck at the ${stage} fails with "Micro inaccessible." instead of showing a recording`, async () => {
    await withOverlay({ init, setup }, async (page) => {
      await fire(page, 'start-recording');
      await sleep(1500);
      const waiting = await readPill(page);
      assert.deepEqual(waiting.classes, ['overlay', 'overlay--recording', 'overlay--attente']);
      assert.equal(waiting.label, '0:00');
      assert.equal(waiting.pointAnimation, 'none');
      assert.notEqual(waiting.pointColour, await colour(page, '#ff006e'));
      const line = await waitForLog(page, 'recorder failed: ', 20000);
      assert.equal(line, `recorder failed: Error: nothing captured within 10000 ms (at the ${stage})`);
      await waitForLook(page, 'overlay--error');
      assert.equal((await readPill(page)).message, 'Micro inaccessible.');
      await waitForCalls(page, 'cancel_dictation', 1, 6000);
      assert.ok(!(await logs(page)).includes('recorder started'));
    });
  });
}

// Two microphones of the test's own making, "mic-a" and "mic-b", each a constant level of its
// own sign, so that a recording shows which one it was taken from; any other device is the
// browser's.
function twoMicrophones() {
  delete window.MediaRecorder; // the PCM path: the recording's samples can be read back
  const md = navigator.mediaDevices;
  const open = md.getUserMedia.bind(md);
  window.__opened = [];
  md.getUserMedia = async (c) => {
    const id = c.audio.deviceId?.exact;
    let stream;
    if (id === 'mic-a' || id === 'mic-b') {
      const ctx = new AudioContext();
      const level = new ConstantSourceNode(ctx, { offset: id === 'mic-a' ? -0.5 : 0.25 });
      const dest = ctx.createMediaStreamDestination();
      level.connect(dest);
      level.start();
      stream = dest.stream;
    } else {
      stream = await open(c);
    }
    window.__opened.push({ id: id ?? null, stream });
    return stream;
  };
  // The settings' answer: `__answer` (held back while `__hold` is set, until `__release()`).
  window.__answer = null;
  window.__hold = false;
}

const opened = (page) =>
  page.evaluate(() => window.__opened.map((o) => [o.id, o.stream.getTracks().every((t) => t.readyState === 'live')]));

test('the microphone opens on the last known device while the settings are read; the answer decides which records', async () => {
  const setup = `window.__standin.reply('get_settings', () => window.__hold
    ? new Promise((resolve) => { window.__release = () => resolve({ wave_style: 'bars', mic_device_id: window.__answer }); })
    : { wave_style: 'bars', mic_device_id: window.__answer })`;
  await withOverlay({ init: twoMicrophones, setup }, async (page) => {
    // A first recording tells the page its device.
    await page.evaluate(() => {
      window.__answer = 'mic-a';
    });
    await startRecording(page);
    await fire(page, 'cancel-recording');
    await page.waitForFunction(() => window.__opened.every((o) => o.stream.getTracks().every((t) => t.readyState === 'ended')));
    await page.evaluate(() => window.__opened.splice(0));

    // The device changed in the settings since: the page opens the one it knew at once, before
    // the settings answer, then the one they name; only that one records.
    await page.evaluate(() => {
      window.__answer = 'mic-b';
      window.__hold = true;
    });
    await fire(page, 'start-recording');
    await page.waitForFunction(() => window.__opened.length === 1 && typeof window.__release === 'function');
    assert.deepEqual(await opened(page), [['mic-a', true]]);
    const started = (await logs(page)).filter((m) => m === 'recorder started').length;
    await page.evaluate(() => window.__release());
    await page.waitForFunction((n) => window.__standin.callsOf('overlay_log').filter((c) => c.args.msg === 'recorder started').length > n, started);
    assert.deepEqual(await opened(page), [['mic-a', false], ['mic-b', true]]);
    await sleep(800);
    await fire(page, 'stop-recording');
    const [submit] = await waitForCalls(page, 'submit_audio');
    const wav = await received(page, submit);
    const samples = new Int16Array(wav.buffer.slice(wav.byteOffset + 44, wav.byteOffset + wav.length));
    assert.ok(samples.length > 8000, `${samples.length} samples`);
    // mic-b's level only (0.25 of full scale, after a rise from silence); none of mic-a's.
    assert.ok(Math.min(...samples) >= 0, `lowest sample ${Math.min(...samples)}: mic-a was recorded`);
    assert.ok(Math.abs(samples[samples.length - 1] - 8192) < 400, `last sample ${samples[samples.length - 1]}`);
    await fire(page, 'transcription-done', '');

    // The device the page knew is gone and the settings now name none: the default microphone
    // records, and the failed guess is no failure.
    await page.evaluate(() => {
      window.__answer = 'no-such-device';
      window.__hold = false;
    });
    await fire(page, 'start-recording');
    await waitForLog(page, 'recorder failed: ');
    await fire(page, 'cancel-recording');
    await page.evaluate(() => {
      window.__answer = null;
      window.__opened.splice(0);
    });
    const before = (await logs(page)).filter((m) => m.startsWith('recorder ')).length;
    await fire(page, 'start-recording');
    await page.waitForFunction((n) => window.__standin.callsOf('overlay_log').filter((c) => c.args.msg.startsWith('recorder ')).length > n, before);
    assert.equal((await logs(page)).filter((m) => m.startsWith('recorder ')).pop(), 'recorder started');
    assert.deepEqual(await opened(page), [[null, true]]);
  });
});

test('the too-short error cancels the dictation 1,800 ms later', async () => {
  await withOverlay({}, async (page) => {
    await setBase64Length(page, 100);
    await startRecording(page);
    await fire(page, 'stop-recording');
    const line = await waitForLog(page, 'recording too short');
    const shownAt = (await callsOf(page, 'overlay_log')).find((c) => c.args.msg === line).t;
    const [cancel] = await waitForCalls(page, 'cancel_dictation', 1, 6000);
    assertDelay(cancel.t - shownAt, 1800);
  });
});

test('transcription errors show their message, or a default one, and cancel 2,500 ms later', async () => {
  const cases = [
    { payload: 'Groq 401: Invalid API Key ***', message: 'Groq 401: Invalid API Key ***' },
    { payload: '', message: 'Erreur de transcription.' },
    { payload: null, message: 'Erreur de transcription.' },
  ];
  await withOverlay({}, async (page) => {
    for (const c of cases) {
      const before = (await callsOf(page, 'cancel_dictation')).length;
      const firedAt = await page.evaluate(() => performance.now());
      await fire(page, 'transcription-error', c.payload);
      await waitForLook(page, 'overlay--error');
      const pill = await readPill(page);
      assert.equal(pill.message, c.message);
      assert.equal(pill.label, 'Oups');
      const calls = await waitForCalls(page, 'cancel_dictation', before + 1, 6000);
      assertDelay(calls[before].t - firedAt, 2500);
      await fire(page, 'transcription-done', '');
      await waitForLook(page, 'overlay--recording');
    }
    // A message longer than any of the program's own is cut to four lines inside the pill.
    await fire(page, 'transcription-error', 'HTTP 500 '.repeat(20));
    await waitForLook(page, 'overlay--error');
    const box = await page.evaluate(() => {
      const e = document.querySelector('.overlay__erreur');
      return { height: e.getBoundingClientRect().height, lineHeight: parseFloat(getComputedStyle(e).lineHeight) };
    });
    assert.ok(box.height <= 4 * box.lineHeight + 0.5, `error text ${box.height} px high`);
  });
});

test('Escape cancels at once in every look; the delayed cancel still follows', async () => {
  await withOverlay({}, async (page) => {
    await startRecording(page);
    await page.keyboard.press('Escape');
    await waitForCalls(page, 'cancel_dictation', 1);
    await fire(page, 'cancel-recording');

    await fire(page, 'transcription-error', 'boom');
    await waitForLook(page, 'overlay--error');
    await page.keyboard.press('Escape');
    const calls = await waitForCalls(page, 'cancel_dictation', 2);
    assert.equal(calls.length, 2);
    await waitForCalls(page, 'cancel_dictation', 3, 5000);
  });
});

test('a stop during the start is held back and carried out once the recorder runs', async () => {
  await withOverlay(
    {
      setup: `window.__standin.reply('get_settings', () =>
        new Promise((resolve) => setTimeout(() => resolve({ wave_style: 'bars', mic_device_id: null }), 1000)))`,
    },
    async (page) => {
      await page.evaluate(() => {
        window.__standin.fire('start-recording', null);
        window.__standin.fire('stop-recording', null);
      });
      await sleep(100);
      assert.deepEqual((await readPill(page)).classes, ['overlay', 'overlay--recording', 'overlay--attente'], 'still starting');
      const line = await waitForLog(page, 'recording too short');
      const lines = await logs(page);
      assert.ok(lines.indexOf('recorder started') < lines.indexOf(line));
      // The flush alone is far below the limits.
      assert.match(line, /^recording too short \(\d+ms, \d+B\), ignoring$/);
      await waitForLook(page, 'overlay--error');
      assert.equal((await readPill(page)).message, TOO_SHORT);
      assert.equal((await callsOf(page, 'submit_audio')).length, 0);
    },
  );
});

test('a stop with no recorder is cleared by the next start, after a cancel or without one', async () => {
  await withOverlay({}, async (page) => {
    await setBase64Length(page, 8000);
    for (const cancelled of [false, true]) {
      await fire(page, 'stop-recording');
      if (cancelled) await fire(page, 'cancel-recording');
      await startRecording(page);
      await sleep(700);
      assert.deepEqual((await readPill(page)).classes, ['overlay', 'overlay--recording'], `cancelled: ${cancelled}`);
      assert.equal((await callsOf(page, 'submit_audio')).length, 0);
      await fire(page, 'cancel-recording');
    }
    // The stop of the recording itself still ends it.
    await startRecording(page);
    await sleep(700);
    await fire(page, 'stop-recording');
    await waitForCalls(page, 'submit_audio');
    assert.equal((await logs(page)).filter((m) => m.startsWith('recording too short')).length, 0);
  });
});

test('a start sent again after the ready report is dropped by a page that heard the first, taken by one that did not', async () => {
  // Heard the first: the recording goes on, and the repeated stop does not end it.
  await withOverlay({}, async (page) => {
    await setBase64Length(page, 8000);
    await startRecording(page);
    await fire(page, 'start-recording', { again: true });
    await fire(page, 'stop-recording', { again: true });
    await sleep(700);
    assert.equal((await logs(page)).filter((m) => m === 'recorder started').length, 1);
    assert.deepEqual((await readPill(page)).classes, ['overlay', 'overlay--recording']);
    await fire(page, 'stop-recording');
    await waitForCalls(page, 'submit_audio');
  });
  // Heard nothing before: the second sending is the start, and its stop ends it.
  await withOverlay({}, async (page) => {
    await setBase64Length(page, 8000);
    await fire(page, 'start-recording', { again: true });
    await waitForLog(page, 'recorder started');
    await sleep(700);
    await fire(page, 'stop-recording', { again: true });
    await waitForCalls(page, 'submit_audio');
  });
});

test('a lost microphone is logged, toggles the dictation, and turns the pill red', async () => {
  await withOverlay({}, async (page) => {
    await setBase64Length(page, 8000);
    await startRecording(page);
    await page.evaluate(() => window.__streams[0].getAudioTracks()[0].dispatchEvent(new Event('ended')));
    await waitForLog(page, 'microphone lost mid-recording');
    await waitForCalls(page, 'toggle_dictation');
    await waitForLook(page, 'overlay--micro-perdu');
    let pill = await readPill(page);
    assert.deepEqual(pill.classes, ['overlay', 'overlay--recording', 'overlay--micro-perdu']);
    assert.equal(pill.labelColour, await colour(page, '#f87171'));
    assert.equal(pill.border, await colour(page, '#f8717180'));
    assert.equal(pill.pointColour, await colour(page, '#f87171'));

    // A recording long enough is still sent; while it is transcribed the label says why.
    await sleep(700);
    await page.evaluate(() => window.__standin.reply('submit_audio', () => new Promise(() => {})));
    await fire(page, 'stop-recording');
    await waitForCalls(page, 'submit_audio');
    pill = await readPill(page);
    assert.deepEqual(pill.classes, ['overlay', 'overlay--transcribing', 'overlay--micro-perdu']);
    assert.equal(pill.label, 'Micro débranché');
    assert.equal(pill.labelColour, await colour(page, '#e5e7da'));
    assert.equal(pill.pointColour, await colour(page, '#f87171'));

    // "mic-lost" from outside, then a short recording: the message names the cause.
    await startRecording(page);
    assert.equal((await readPill(page)).classes.includes('overlay--micro-perdu'), false, 'cleared at start');
    await fire(page, 'mic-lost');
    await waitForLook(page, 'overlay--micro-perdu');
    await setBase64Length(page, 100);
    await fire(page, 'stop-recording');
    await waitForLook(page, 'overlay--error');
    assert.equal((await readPill(page)).message, 'Micro débranché.');
    // Only the first recorder's own loss toggled.
    assert.equal((await callsOf(page, 'toggle_dictation')).length, 1);
  });
});

test('a new recording withdraws the delayed cancel of the previous error', async () => {
  await withOverlay({}, async (page) => {
    await fire(page, 'transcription-error', 'Groq 500: Internal Server Error');
    await waitForLook(page, 'overlay--error');
    await sleep(1000);
    await startRecording(page);
    await sleep(2000);
    assert.equal((await callsOf(page, 'cancel_dictation')).length, 0);
    assert.deepEqual((await readPill(page)).classes, ['overlay', 'overlay--recording']);
  });
});

test('a cancel while the microphone opens or while the audio is put together leaves nothing behind', async () => {
  await withOverlay(
    {
      setup: `window.__standin.reply('get_settings', () =>
        new Promise((resolve) => setTimeout(() => resolve({ wave_style: 'bars', mic_device_id: null }), 200)))`,
    },
    async (page) => {
      // Cancelled before the settings came back: the microphone opened meanwhile is let go. Both
      // in one go, so that a slow test driver cannot let the settings answer come in between.
      await page.evaluate(() => {
        window.__standin.fire('start-recording', null);
        window.__standin.fire('cancel-recording', null);
      });
      await sleep(500);
      assert.equal(await page.evaluate(() => window.__constraints.length), 1);
      await page.waitForFunction(() => window.__streams[0]?.getTracks().every((t) => t.readyState === 'ended'));
      assert.equal((await logs(page)).includes('recorder started'), false);
      await page.evaluate(() => window.__streams.splice(0));

      // Cancelled while the stream opens: it is closed as soon as it arrives.
      await page.evaluate(() => {
        const md = navigator.mediaDevices;
        const open = md.getUserMedia;
        md.getUserMedia = async (c) => {
          window.__standin.fire('cancel-recording', null);
          return open(c);
        };
      });
      await fire(page, 'start-recording');
      await page.waitForFunction(() => window.__streams.length === 1);
      await page.waitForFunction(() => window.__streams[0].getTracks().every((t) => t.readyState === 'ended'));
      assert.equal((await logs(page)).includes('recorder started'), false);
    },
  );
  await withOverlay({}, async (page) => {
    // Escape while the stop is flushing: the audio is dropped, not sent.
    await setBase64Length(page, 8000);
    await startRecording(page);
    await sleep(700);
    await page.evaluate(() => {
      window.__standin.fire('stop-recording', null);
      window.__standin.fire('cancel-recording', null);
    });
    await sleep(1500);
    assert.equal((await callsOf(page, 'submit_audio')).length, 0);
  });
});

test('with reduced motion neither the point nor the filament moves', async () => {
  await withOverlay({ contextOptions: { reducedMotion: 'reduce' } }, async (page) => {
    assert.equal((await readPill(page)).pointAnimation, 'none');
    await setBase64Length(page, 8000);
    await startRecording(page);
    await sleep(700);
    await page.evaluate(() => window.__standin.reply('submit_audio', () => new Promise(() => {})));
    await fire(page, 'stop-recording');
    await waitForLook(page, 'overlay--transcribing');
    const names = await page.evaluate(() =>
      ['.overlay__point', '.overlay__filet'].map((s) => getComputedStyle(document.querySelector(s)).animationName),
    );
    assert.deepEqual(names, ['none', 'none']);
  });
});

test('a recording that cannot be read cancels at once; a failed submit_audio is only logged', async () => {
  await withOverlay({}, async (page) => {
    await setBase64Length(page, 'fail');
    await startRecording(page);
    await sleep(700);
    await fire(page, 'stop-recording');
    assert.equal(await waitForLog(page, 'stopAndGetBase64 threw: '), 'stopAndGetBase64 threw: NotReadableError: blob unreadable');
    await waitForCalls(page, 'cancel_dictation');
    const pill = await readPill(page);
    assert.deepEqual(pill.classes, ['overlay', 'overlay--transcribing']);
    assert.equal(pill.label, 'Transcription…');
    assert.equal((await callsOf(page, 'submit_audio')).length, 0);

    await fire(page, 'cancel-recording');
    await setBase64Length(page, 8000);
    await page.evaluate(() =>
      window.__standin.reply('submit_audio', () => {
        throw 'Aucune clé API Groq.';
      }),
    );
    await startRecording(page);
    await sleep(700);
    await fire(page, 'stop-recording');
    assert.equal(await waitForLog(page, 'submit_audio threw: '), 'submit_audio threw: Aucune clé API Groq.');
    await sleep(200);
    assert.deepEqual((await readPill(page)).classes, ['overlay', 'overlay--transcribing']);
    assert.equal((await callsOf(page, 'cancel_dictation')).length, 1);
  });
});
