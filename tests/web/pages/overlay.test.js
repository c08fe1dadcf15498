// The overlay page in Chromium, driven through the bridge stand-in, recording Chromium's fake
// microphone: load, layout, start, stop, the too-short rules and the timer. The page's clock and
// the length of the recording's base64 text are controlled where a rule depends on them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  overlaySuite,
  fire,
  callsOf,
  logs,
  waitForCalls,
  setClock,
  setBase64Length,
  startRecording,
  readPill,
  waitForLook,
  colour,
  recordFor,
  TOO_SHORT,
} from '../support/overlay.js';

const { withOverlay } = overlaySuite();

test('at load the page reports its scale and layout, registers six listeners, then says ready', async () => {
  await withOverlay({}, async (page) => {
    const calls = await page.evaluate(() => window.__standin.calls.map((c) => ({ cmd: c.cmd, args: c.args })));
    const names = calls.map((c) => (c.cmd === 'plugin:event|listen' ? `listen ${c.args.event}` : c.cmd));
    assert.deepEqual(names, [
      'plugin:updater|check',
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
    assert.deepEqual(calls[1].args, { dpr: 1 });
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

test('at load a newer version found by the silent check is installed without asking', async () => {
  const setup = `
    window.__standin.reply('plugin:updater|check', { rid: 7, version: '9.9.9', currentVersion: '0.2.2' });
    window.__standin.reply('self_update_allowed', true);`;
  await withOverlay({ setup }, async (page) => {
    await page.waitForFunction(() => window.__standin.callsOf('plugin:process|restart').length === 1);
    const [install] = await callsOf(page, 'plugin:updater|download_and_install');
    assert.equal(install.args.rid, 7);
    // The recording side is ready all the same.
    assert.equal((await callsOf(page, 'overlay_ready')).length, 1);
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

// The page stays loaded behind a hidden window: a timer left running there redraws it for nothing.
test('the timer runs only while a recording is under way', async () => {
  const init = () => {
    const live = new Set();
    window.__liveIntervals = live;
    const setIntervalReal = window.setInterval.bind(window);
    const clearIntervalReal = window.clearInterval.bind(window);
    window.setInterval = (...args) => {
      const id = setIntervalReal(...args);
      live.add(id);
      return id;
    };
    window.clearInterval = (id) => {
      live.delete(id);
      clearIntervalReal(id);
    };
  };
  await withOverlay({ init }, async (page) => {
    const running = () => page.evaluate(() => window.__liveIntervals.size);
    assert.equal(await running(), 0, 'before any recording');
    await setBase64Length(page, 8000);
    await setClock(page, 5000);
    await startRecording(page);
    assert.equal(await running(), 1, 'recording');
    await setClock(page, 9000);
    await fire(page, 'stop-recording');
    await waitForCalls(page, 'submit_audio');
    await fire(page, 'transcription-done', 'bonjour');
    await waitForLook(page, 'overlay--recording');
    assert.equal(await running(), 0, 'resting after a dictation');
    await startRecording(page);
    assert.equal(await running(), 1, 'recording again');
    await fire(page, 'cancel-recording');
    await page.waitForFunction(() => window.__liveIntervals.size === 0, null, { timeout: 2000 });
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
