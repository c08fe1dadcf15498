// Opens the settings page with the stand-in answering like a running program.
import { openPage } from './harness.js';

export const LINUX_UA =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36';
export const WINDOWS_UA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36 Edg/130.0.0.0';

export const FAKE_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];

export const SETTINGS = Object.freeze({
  shortcut: 'Ctrl+Alt+Space',
  mode: 'transcribe',
  language: 'fr',
  mic_device_id: null,
  autostart: true,
  wave_style: 'bars',
  shortcut_mode: 'toggle',
  share_usage: false,
  usage_prompted: true,
});

export const PREVIEW = {
  install_id: '6f1c2a9e-0b7d-4c1e-9a55-3f0e2b8d1c44',
  month: '2026-03',
  dictations: 42,
  words: 1234,
  spoken_ms: 3900000,
  billed_transcribe_ms: 3950000,
  billed_translate_ms: 0,
  version: '0.2.2',
  os: 'linux',
  language: 'fr',
  mode: 'transcribe',
};

export const DEFAULT_REPLIES = {
  'plugin:app|version': '0.2.2',
  get_settings: SETTINGS,
  has_groq_key: true,
  gnome_shortcut_status: null,
  'plugin:autostart|is_enabled': true,
  get_usage: { month: '2026-03', dictations: 42, words: 1234, spoken_ms: 3900000, cost_usd: 0.004 },
  get_history: [],
  get_dictionary: { words: [], sent_words: 0, corrections: [] },
  usage_report_preview: PREVIEW,
};

/** A reply that fails the call with `text`. */
export const fail = (text) => ({ $fail: text });
/** A reply that never comes. */
export const PENDING = { $pending: true };
/** A reply held back until `release(page, cmd, value)`. */
export const HELD = { $held: true };

/** Script run in the page before its own: installs `replies` into the stand-in. */
export function repliesScript(replies) {
  return `(() => {
    const r = ${JSON.stringify(replies)};
    for (const [cmd, v] of Object.entries(r)) {
      if (v && typeof v === 'object' && '$fail' in v) __standin.reply(cmd, () => Promise.reject(v.$fail));
      else if (v && typeof v === 'object' && v.$pending) __standin.reply(cmd, () => new Promise(() => {}));
      else if (v && typeof v === 'object' && v.$held)
        __standin.reply(
          cmd,
          () =>
            new Promise((answer, refuse) => {
              (window.__held ||= {})[cmd] = (v) => (v && typeof v === 'object' && '$fail' in v ? refuse(v.$fail) : answer(v));
            }),
        );
      else __standin.reply(cmd, v);
    }
  })();`;
}

/** Changes replies of the open page (same forms as at opening). */
export async function setReplies(page, replies) {
  await page.evaluate(repliesScript(replies));
}

/** Answers the held-back call `cmd` with `value` (a `fail(text)` refuses it). */
export async function release(page, cmd, value) {
  await page.waitForFunction((c) => window.__held?.[c], cmd);
  await page.evaluate(([c, v]) => window.__held[c](v), [cmd, value]);
}

/** Opens the settings page and waits until its start requests have been answered. */
export async function openSettings(browser, origin, { replies = {}, userAgent = LINUX_UA, viewport, wait = true } = {}) {
  const { page, context } = await openPage(browser, origin, '', {
    userAgent,
    viewport,
    init: WATCH_SAVED + WATCH_ERRORS + repliesScript({ ...DEFAULT_REPLIES, ...replies }),
  });
  if (wait) await page.waitForFunction(() => window.__standin.calls.some((c) => c.cmd === 'get_settings'));
  await settle(page);
  return { page, context };
}

/** The commands the page has sent so far, in order, with their arguments. */
export async function calls(page, filter) {
  const all = await page.evaluate(() => window.__standin.calls.map(({ cmd, args }) => ({ cmd, args })));
  return filter ? all.filter((c) => filter(c.cmd)) : all;
}

export async function clearCalls(page) {
  await page.evaluate(() => {
    window.__standin.calls.length = 0;
  });
}

export const SAVE_STEPS = new Set([
  'set_settings',
  'plugin:event|emit',
  'plugin:autostart|is_enabled',
  'plugin:autostart|enable',
  'plugin:autostart|disable',
]);

/**
 * Waits until the page has rendered, run its effects (they follow the next frame) and delivered
 * pending events and replies. Not for pages whose clock is paused.
 */
export async function settle(page) {
  for (let i = 0; i < 2; i++) {
    await page.evaluate(
      () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)))),
    );
  }
}

/**
 * Resolves once the "Enregistré." line has shown since the last call; it shows for 1,200 ms only,
 * which a busy machine could miss between two looks.
 */
export async function savedShown(page) {
  await page.waitForFunction(() => window.__savedSeen === true);
  await page.evaluate(() => {
    window.__savedSeen = false;
  });
}

/** Script for the page's start: notes each time the saved line reads "Enregistré.". */
export const WATCH_SAVED = `(() => {
  window.__savedSeen = false;
  new MutationObserver(() => {
    const line = document.querySelector('.settings__saved');
    if (line && line.textContent === 'Enregistré.') window.__savedSeen = true;
  }).observe(document, { subtree: true, childList: true, characterData: true });
})();`;

/** Script for the page's start: keeps every uncaught error and rejection, from the first one. */
export const WATCH_ERRORS = `(() => {
  window.__pageErrors = [];
  addEventListener('error', (e) => window.__pageErrors.push(String(e.error ?? e.message)));
  addEventListener('unhandledrejection', (e) => window.__pageErrors.push(String(e.reason)));
})();`;

/** The uncaught errors and rejections of the page since it opened. */
export const pageErrors = (page) => page.evaluate(() => window.__pageErrors);
