// Helpers for the overlay page tests: open the overlay as its window does, drive it through the
// stand-in, and read the pill back.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, serveDist, launchBrowser, fakeMicrophoneArgs } from './harness.js';

export const TOO_SHORT = 'Trop court — maintiens le raccourci plus longtemps.';

/** Every message the pill's error look can show that the program itself words (the service's
 *  own failure texts carry its answer, of any length). */
export const OVERLAY_MESSAGES = [
  'Micro inaccessible.',
  TOO_SHORT,
  'Micro débranché.',
  'Erreur de transcription.',
  'Aucune clé API Groq. Ouvrez les réglages.',
  'Texte gardé dans le presse-papier : Ctrl+V',
  "Réponse Groq sans champ 'text'.",
  'Invalid symbol 255, offset 1234567.',
  'Invalid last symbol 255, offset 1234567.',
  'Invalid input length: 1234567',
  'Invalid padding',
];

/**
 * Run in the page: how far the pill's element `sel` hides part of its text, and how far it
 * spills out of the pill's inside, in whole px (0: not at all).
 */
export function spill(sel) {
  const pill = document.querySelector('.overlay');
  const el = pill.querySelector(sel);
  const p = pill.getBoundingClientRect();
  const r = el.getBoundingClientRect();
  return {
    text: el.textContent,
    // Whole pixels on both sides: 1 px is rounding, a cut line is a whole line height.
    hidden: Math.max(el.scrollHeight - el.clientHeight - 1, el.scrollWidth - el.clientWidth - 1, 0),
    outside: Math.round(Math.max(p.top + 1 - r.top, r.bottom - (p.bottom - 1), p.left + 1 - r.left, r.right - (p.right - 1), 0)),
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Installed before the page: gives the tests a hand on the page's clock, on the recording's
 * base64 text, on the microphone streams and on the recorder's capture limit.
 *  - `__clock.at`: when set, performance.now() answers it (frozen clock).
 *  - `__base64Length`: when set, reading a recording yields a base64 text of that length
 *    ('fail': the read fails).
 *  - `__streams`, `__constraints`: what getUserMedia was asked for and gave.
 *  - `__longTimers`: callbacks of timers of 120 s or more, to run them early.
 */
export function overlayControls() {
  const realNow = performance.now.bind(performance);
  window.__clock = { at: null };
  performance.now = () => (window.__clock.at ?? realNow());

  window.__base64Length = null;
  const readAsDataURL = FileReader.prototype.readAsDataURL;
  FileReader.prototype.readAsDataURL = function (blob) {
    if (window.__base64Length == null) return readAsDataURL.call(this, blob);
    if (window.__base64Length === 'fail') {
      Object.defineProperty(this, 'error', { value: new DOMException('blob unreadable', 'NotReadableError') });
      setTimeout(() => this.onerror?.(new ProgressEvent('error')), 0);
      return undefined;
    }
    const url = `data:audio/webm;base64,${'A'.repeat(window.__base64Length)}`;
    Object.defineProperty(this, 'result', { value: url, configurable: true });
    setTimeout(() => this.onload?.(new ProgressEvent('load')), 0);
    return undefined;
  };

  window.__streams = [];
  window.__constraints = [];
  const md = navigator.mediaDevices;
  if (md) {
    const getUserMedia = md.getUserMedia.bind(md);
    md.getUserMedia = async (constraints) => {
      window.__constraints.push(JSON.parse(JSON.stringify(constraints)));
      const stream = await getUserMedia(constraints);
      window.__streams.push(stream);
      return stream;
    };
  }

  window.__longTimers = [];
  const setTimeoutReal = window.setTimeout.bind(window);
  window.setTimeout = (fn, ms, ...rest) => {
    if (ms >= 120000) window.__longTimers.push(fn);
    return setTimeoutReal(fn, ms, ...rest);
  };
}

/** Opens "/?window=overlay" in a 260 × 80 window and waits until it has said overlay_ready. */
export async function openOverlay(browser, origin, { setup, init, contextOptions, controls = true } = {}) {
  const inits = [controls ? overlayControls : null, init].filter(Boolean);
  const { page, context } = await openPage(browser, origin, '?window=overlay', {
    viewport: { width: 260, height: 80 },
    init: inits.length ? inits.map((f) => `(${f})();`).join('\n') : undefined,
    setup,
    contextOptions,
  });
  await page.waitForFunction(() => window.__standin.callsOf('overlay_ready').length === 1);
  return { page, context };
}

export function fire(page, event, payload = null) {
  return page.evaluate(([e, p]) => window.__standin.fire(e, p), [event, payload]);
}

export function callsOf(page, cmd) {
  return page.evaluate((c) => window.__standin.callsOf(c), cmd);
}

export function logs(page) {
  return page.evaluate(() => window.__standin.callsOf('overlay_log').map((c) => c.args.msg));
}

/** Waits for an overlay_log line that starts with `prefix`, and returns it. */
export async function waitForLog(page, prefix, timeout = 10000) {
  const handle = await page.waitForFunction(
    (p) => window.__standin.callsOf('overlay_log').map((c) => c.args.msg).find((m) => m.startsWith(p)),
    prefix,
    { timeout },
  );
  return handle.jsonValue();
}

/** Waits until `cmd` has been called `count` times; returns the calls. */
export async function waitForCalls(page, cmd, count = 1, timeout = 10000) {
  await page.waitForFunction(([c, n]) => window.__standin.callsOf(c).length >= n, [cmd, count], { timeout });
  return callsOf(page, cmd);
}

export function setClock(page, at) {
  return page.evaluate((t) => {
    window.__clock.at = t;
  }, at);
}

export function setBase64Length(page, length) {
  return page.evaluate((n) => {
    window.__base64Length = n;
  }, length);
}

/** Starts a recording and waits until its recorder runs. */
export async function startRecording(page) {
  const before = (await logs(page)).filter((m) => m === 'recorder started').length;
  await fire(page, 'start-recording');
  await page.waitForFunction(
    (n) => window.__standin.callsOf('overlay_log').filter((c) => c.args.msg === 'recorder started').length > n,
    before,
  );
}

/** What the pill shows: its classes, centre content, label and their computed looks. */
export function readPill(page) {
  return page.evaluate(() => {
    const pill = document.querySelector('#root > .overlay');
    if (!pill) return null;
    const q = (s) => pill.querySelector(s);
    const style = (el) => (el ? getComputedStyle(el) : null);
    const label = q('.overlay__etiquette');
    const point = q('.overlay__point');
    const erreur = q('.overlay__erreur');
    return {
      classes: [...pill.classList],
      children: [...pill.children].map((c) => c.className.baseVal ?? c.className),
      centre: [...q('.overlay__centre').children].map((c) => c.className.baseVal ?? c.className),
      label: label.textContent,
      labelColour: style(label).color,
      labelSize: style(label).fontSize,
      pointColour: style(point).backgroundColor,
      pointAnimation: style(point).animationName,
      pointDuration: style(point).animationDuration,
      border: style(pill).borderTopColor,
      message: erreur ? erreur.textContent : null,
    };
  });
}

/** Waits until the pill's class list holds `cls`. */
export function waitForLook(page, cls, timeout = 10000) {
  return page.waitForFunction((c) => document.querySelector('.overlay')?.classList.contains(c), cls, { timeout });
}

/**
 * Serves the page and launches Chromium with a fake microphone (`wav` played in a loop, or a
 * beep) for the tests of one file; `withOverlay(options, body)` runs `body(page)` in a fresh
 * overlay window.
 */
export function overlaySuite({ wav } = {}) {
  let served;
  let browser;
  before(async () => {
    served = await serveDist();
    browser = await launchBrowser(fakeMicrophoneArgs(typeof wav === 'function' ? wav() : wav));
  });
  after(async () => {
    await browser?.close();
    served?.server.close();
  });
  return {
    async withOverlay(options, body) {
      const { page, context } = await openOverlay(browser, served.origin, options);
      try {
        await body(page);
      } finally {
        await context.close();
      }
    },
  };
}

/** The computed form of a CSS colour, as getComputedStyle reports it. */
export function colour(page, value) {
  return page.evaluate((v) => {
    const probe = document.createElement('i');
    probe.style.color = v;
    document.body.appendChild(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  }, value);
}

/** A timer's delay: never early; late only by what a loaded machine adds. */
export function assertDelay(waited, ms) {
  assert.ok(waited >= ms - 5 && waited < ms + 1500, `called after ${waited} ms, expected ${ms}`);
}

/**
 * Runs one recording with a frozen clock, started at 10 s and stopped `durationMs` later, whose
 * base64 text has `base64Length` characters. Returns the submit_audio arguments, or null.
 */
export async function recordFor(page, durationMs, base64Length) {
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

/**
 * The recording as the native side puts it together: the WAV of submit_audio, with the samples
 * of the blocks streamed before it put in front of its own when the page streamed them.
 */
export async function received(page, submit) {
  const tail = Buffer.from(submit.args.audioBase64, 'base64');
  if (!submit.args.stream) return tail;
  const blocks = (await callsOf(page, 'stream_audio')).filter((c) => c.args.recording === submit.args.stream.recording);
  assert.deepEqual(blocks.map((c) => c.args.seq), [...Array(submit.args.stream.blocks).keys()], 'every block, in order');
  const samples = Buffer.concat([...blocks.map((c) => Buffer.from(c.args.samples, 'base64')), tail.subarray(44)]);
  const head = Buffer.from(tail.subarray(0, 44));
  head.writeUInt32LE(36 + samples.length, 4);
  head.writeUInt32LE(samples.length, 40);
  return Buffer.concat([head, samples]);
}
