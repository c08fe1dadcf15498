// The overlay page in Chromium, driven through the bridge stand-in, recording Chromium's fake
// microphone. The page's clock and the length of the recording's base64 text are controlled
// where a rule depends on them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, fakeMicrophoneArgs } from '../support/harness.js';
import {
  openOverlay,
  fire,
  callsOf,
  logs,
  waitForLog,
  waitForCalls,
  setClock,
  setBase64Length,
  startRecording,
  readPill,
  waitForLook,
} from '../support/overlay.js';

const TOO_SHORT = 'Trop court — maintiens le raccourci plus longtemps.';

let served, browser;
before(async () => {
  served = await serveDist();
  browser = await launchBrowser(fakeMicrophoneArgs());
});
after(async () => {
  await browser?.close();
  served?.server.close();
});

async function withOverlay(options, body) {
  const { page, context } = await openOverlay(browser, served.origin, options);
  try {
    await body(page);
  } finally {
    await context.close();
  }
}

/** The computed form of a CSS colour, as getComputedStyle reports it. */
function colour(page, value) {
  return page.evaluate((v) => {
    const probe = document.createElement('i');
    probe.style.color = v;
    document.body.appendChild(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  }, value);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A timer's delay: never early; late only by what a loaded machine adds. */
function assertDelay(waited, ms) {
  assert.ok(waited >= ms - 5 && waited < ms + 1500, `called after ${waited} ms, expected ${ms}`);
}

/** Runs one recording with a frozen clock: started at 10 s, stopped `durationMs` later. */
async function recordFor(page, durationMs, base64Length) {
  await setBase64Length(page, base64Length);
  await setClock(page, 10000);
  await startRecording(page);
  await setClock(page, 10000 + durationMs);
  const before = (await logs(page)).length;
  const sent = (await callsOf(page, 'submit_audio')).length;
  await fire(page, 'stop-recording');
  await page.waitForFunction(
    ([n, s]) =>
      window.__standin.callsOf('submit_audio').length > s ||
      window.__standin.callsOf('overlay_log').slice(n).some((c) => c.args.msg.startsWith('recording too short')),
    [before, sent],
  );
  const submits = await callsOf(page, 'submit_audio');
  return submits.length > sent ? submits[submits.length - 1].args : null;
}

test('at load the page reports its scale and layout, registers six listeners, then says ready', async () => {
  await withOverlay({}, async (page) => {
    const calls = await page.evaluate(() => window.__standin.calls.map((c) => ({ cmd: c.cmd, args: c.args })));
    const names = calls.map((c) => (c.cmd === 'plugin:event|listen' ? `listen ${c.args.event}` : c.cmd));
    assert.deepEqual(names, [
      'overlay_scale',
      'overlay_layout',
      'listen start-recording',
      'listen stop-recording',
      'listen mic-lost',
      'listen cancel-recording',
      'listen transcription-done',
      'listen transcription-error',
      'overlay_ready',
    ]);
    assert.deepEqual(calls[0].args, { dpr: 1 });
    for (const c of calls.filter((x) => x.cmd === 'plugin:event|listen')) {
      assert.deepEqual(c.args.target, { kind: 'Any' });
    }
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('is-overlay')), true);

    // Before any recording the pill shows the recording look with 0:00.
    const pill = await readPill(page);
    assert.deepEqual(pill.classes, ['overlay', 'overlay--recording']);
    assert.deepEqual(pill.children, ['overlay__repeint', 'overlay__point', 'overlay__centre', 'overlay__etiquette']);
    assert.equal(pill.label, '0:00');
    const repaint = await page.evaluate(() => {
      const c = document.querySelector('.overlay__repeint');
      const box = c.getBoundingClientRect();
      const pillBox = c.parentElement.getBoundingClientRect();
      return {
        buffer: [c.width, c.height],
        hidden: c.getAttribute('aria-hidden'),
        // Over the whole pill inside its 1 px border.
        covers: box.width === c.parentElement.clientWidth && box.height === c.parentElement.clientHeight,
        pointHidden: document.querySelector('.overlay__point').getAttribute('aria-hidden'),
        pill: [pillBox.width, pillBox.height, pillBox.left, pillBox.top],
        background: getComputedStyle(document.body).backgroundColor,
      };
    });
    assert.deepEqual(repaint.buffer, [8, 8]);
    assert.equal(repaint.hidden, 'true');
    assert.equal(repaint.pointHidden, 'true');
    assert.equal(repaint.covers, true);
    // 230 × 74 in the middle of the 260 × 80 window, on a transparent page.
    assert.deepEqual(repaint.pill, [230, 74, 15, 3]);
    assert.equal(repaint.background, 'rgba(0, 0, 0, 0)');
  });
});

test('the layout reply sets the window classes on html and body', async () => {
  const cases = [
    { layout: 'native', linux: false, fit: false },
    { layout: 'hud', linux: true, fit: false },
    { layout: 'fit', linux: false, fit: true },
  ];
  for (const c of cases) {
    await withOverlay({ setup: `window.__standin.reply('overlay_layout', ${JSON.stringify(c.layout)})` }, async (page) => {
      await page.waitForTimeout(50);
      const got = await page.evaluate(() => ({
        html: [...document.documentElement.classList].filter((x) => x.startsWith('overlay-')),
        body: [...document.body.classList].filter((x) => x.startsWith('overlay-')),
        pill: (() => {
          const r = document.querySelector('.overlay').getBoundingClientRect();
          return [r.left, r.top];
        })(),
        pointer: getComputedStyle(document.body).pointerEvents,
      }));
      const want = [c.linux && 'overlay-linux', c.fit && 'overlay-fit-window'].filter(Boolean);
      assert.deepEqual(got.html, want, c.layout);
      assert.deepEqual(got.body, want, c.layout);
      const where = { native: [15, 3], hud: [15, 24], fit: [0, 0] }[c.layout];
      assert.deepEqual(got.pill, where, c.layout);
      assert.equal(got.pointer, c.linux ? 'none' : 'auto', c.layout);
    });
  }
});

test('start opens the chosen microphone, shows the waveform and runs the timer', async () => {
  await withOverlay(
    { setup: `window.__standin.reply('get_settings', { wave_style: 'curve', mic_device_id: '' })` },
    async (page) => {
      await setClock(page, 1000);
      await startRecording(page);
      const constraints = await page.evaluate(() => window.__constraints);
      // An empty device id means the system default microphone.
      assert.deepEqual(constraints, [{ audio: { echoCancellation: true, noiseSuppression: true } }]);
      const pill = await readPill(page);
      assert.deepEqual(pill.classes, ['overlay', 'overlay--recording']);
      assert.deepEqual(pill.centre, ['overlay__wave overlay__wave--left', 'overlay__mic-wrap', 'overlay__wave overlay__wave--right']);
      assert.equal(pill.pointColour, await colour(page, '#ff006e'));
      assert.equal(pill.pointAnimation, 'ov-pouls');
      assert.equal(pill.pointDuration, '1.6s');
      assert.equal(pill.border, await colour(page, '#ff4f938c'));
      const mic = await page.evaluate(() => {
        const svg = document.querySelector('.overlay__mic-wrap > svg.overlay__mic');
        return { viewBox: svg.getAttribute('viewBox'), paths: svg.querySelectorAll('path').length };
      });
      assert.deepEqual(mic, { viewBox: '0 0 384 512', paths: 1 });

      // Timer text at the edges of a second and of a minute.
      for (const [at, text] of [
        [59900, '0:59'],
        [60000, '1:00'],
        [725000, '12:05'],
        [3600000, '60:00'],
      ]) {
        await setClock(page, 1000 + at);
        await page.waitForFunction((t) => document.querySelector('.overlay__etiquette').textContent === t, text, {
          timeout: 2000,
        });
      }
    },
  );
});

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
      const constraints = await page.evaluate(() => window.__constraints);
      assert.deepEqual(constraints[0].audio.deviceId, { exact: 'no-such-device' });
      // No fallback to another microphone.
      assert.equal(constraints.length, 1);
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

test('a failed get_settings still records, from the default microphone, with the previous style', async () => {
  await withOverlay(
    { setup: `window.__standin.reply('get_settings', () => { throw 'settings unreadable'; })` },
    async (page) => {
      await startRecording(page);
      assert.deepEqual(await page.evaluate(() => window.__constraints), [
        { audio: { echoCancellation: true, noiseSuppression: true } },
      ]);
      assert.equal((await readPill(page)).classes.includes('overlay--recording'), true);
    },
  );
});

test('stop shows "Transcription…" and hands the audio to submit_audio; done returns to recording', async () => {
  await withOverlay({}, async (page) => {
    await setBase64Length(page, 8000);
    await setClock(page, 5000);
    await startRecording(page);
    await setClock(page, 5000 + 3456.5);
    await page.evaluate(() => {
      // Hold the answer back to see the transcribing look.
      window.__standin.reply('submit_audio', () => new Promise((resolve) => (window.__release = resolve)));
    });
    await fire(page, 'stop-recording');
    const [submit] = await waitForCalls(page, 'submit_audio');
    assert.deepEqual(Object.keys(submit.args).sort(), ['audioBase64', 'durationMs']);
    assert.equal(submit.args.audioBase64, 'A'.repeat(8000));
    assert.equal(submit.args.durationMs, 3457); // halves round upward
    const pill = await readPill(page);
    assert.deepEqual(pill.classes, ['overlay', 'overlay--transcribing']);
    assert.deepEqual(pill.centre, ['overlay__filet']);
    assert.equal(pill.label, 'Transcription…');
    assert.equal(pill.labelSize, '11.5px');
    assert.equal(pill.labelColour, await colour(page, '#e5e7da'));
    assert.equal(pill.pointColour, await colour(page, '#a640fe'));
    assert.equal(pill.pointDuration, '0.9s');
    assert.equal(pill.border, await colour(page, 'rgba(255,255,255,.16)'));
    await page.evaluate(() => window.__release(null));
    await fire(page, 'transcription-done', 'bonjour');
    await waitForLook(page, 'overlay--recording');
    // The microphone was released by the stop.
    assert.deepEqual(
      await page.evaluate(() => window.__streams.flatMap((s) => s.getTracks().map((t) => t.readyState))),
      ['ended'],
    );
  });
});

test('too short: under 4,000 estimated bytes or under 600 ms, never sent', async () => {
  const cases = [
    { length: 5333, ms: 1000, sent: false, line: 'recording too short (1000ms, 3999B), ignoring' },
    { length: 5334, ms: 1000, sent: true },
    { length: 8000, ms: 599.9, sent: false, line: 'recording too short (600ms, 6000B), ignoring' },
    { length: 8000, ms: 600, sent: true },
  ];
  await withOverlay({}, async (page) => {
    for (const c of cases) {
      const what = `${c.length} characters, ${c.ms} ms`;
      const sent = await recordFor(page, c.ms, c.length);
      if (c.sent) {
        assert.ok(sent, what);
        assert.equal(sent.audioBase64.length, c.length, what);
        assert.equal(sent.durationMs, Math.round(c.ms), what);
        await fire(page, 'transcription-done', '');
      } else {
        assert.equal(sent, null, what);
        assert.equal((await logs(page)).at(-1), c.line, what);
        await waitForLook(page, 'overlay--error');
        const pill = await readPill(page);
        assert.equal(pill.message, TOO_SHORT, what);
        assert.equal(pill.label, 'Oups', what);
        assert.equal(pill.labelColour, await colour(page, '#a5f3fc'), what);
        assert.equal(pill.pointColour, await colour(page, '#f87171'), what);
        assert.equal(pill.pointAnimation, 'none', what);
        assert.equal(pill.border, await colour(page, '#f8717180'), what);
      }
    }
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
    // A long message is cut to two lines inside the pill.
    await fire(page, 'transcription-error', 'HTTP 500 '.repeat(20));
    await waitForLook(page, 'overlay--error');
    const box = await page.evaluate(() => {
      const e = document.querySelector('.overlay__erreur');
      return { height: e.getBoundingClientRect().height, lineHeight: parseFloat(getComputedStyle(e).lineHeight) };
    });
    assert.ok(box.height <= 2 * box.lineHeight + 0.5, `error text ${box.height} px high`);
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
      assert.deepEqual((await readPill(page)).classes, ['overlay', 'overlay--recording'], 'still starting');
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

test('a stop with no recorder waits for nothing: the next start clears it', async () => {
  await withOverlay({}, async (page) => {
    await fire(page, 'stop-recording');
    await startRecording(page);
    await sleep(300);
    assert.deepEqual((await readPill(page)).classes, ['overlay', 'overlay--recording']);
    assert.equal((await logs(page)).some((m) => m.startsWith('recording too short')), false);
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
      // Cancelled before the settings came back: the microphone is never opened.
      await fire(page, 'start-recording');
      await fire(page, 'cancel-recording');
      await sleep(500);
      assert.equal(await page.evaluate(() => window.__constraints.length), 0);
      assert.equal((await logs(page)).includes('recorder started'), false);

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
