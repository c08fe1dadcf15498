// Opens the built page (web/dist) in Debian's Chromium, with the bridge stand-in installed.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '../../../web/node_modules/playwright-core/index.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DIST = path.resolve(here, '../../../web/dist');
export const ARTIFACTS = path.resolve(here, '../../artifacts');
const STANDIN = fs.readFileSync(path.join(here, 'standin.js'), 'utf8');

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.woff2': 'font/woff2', '.woff': 'font/woff', '.wav': 'audio/wav',
};

/** Serves web/dist on a loopback port; unknown paths answer the page document. */
export function serveDist() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let file = path.join(DIST, decodeURIComponent(url.pathname));
    if (!file.startsWith(DIST) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      file = path.join(DIST, 'index.html');
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/**
 * Flags that answer every microphone request at once with Chromium's fake device: a beep, or
 * the WAV file `wavFile` played in a loop. Audio contexts run without a user gesture, as in
 * the program's web view.
 */
export function fakeMicrophoneArgs(wavFile) {
  const args = [
    '--use-fake-ui-for-media-stream',
    '--use-fake-device-for-media-stream',
    '--autoplay-policy=no-user-gesture-required',
  ];
  if (wavFile) args.push(`--use-file-for-fake-audio-capture=${wavFile}`);
  return args;
}

export async function launchBrowser(extraArgs = []) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: [...CHROMIUM_ARGS, ...extraArgs] });
}

/**
 * Opens `query` ('' for the settings page, '?window=overlay' for the overlay) with the
 * stand-in; `setup(standin)` runs in the page before its script, to preset replies.
 */
export async function openPage(browser, origin, query = '', { setup, viewport, userAgent, init, contextOptions } = {}) {
  const context = await browser.newContext({
    viewport: viewport ?? { width: 620, height: 720 },
    userAgent,
    ...contextOptions,
  });
  const page = await context.newPage();
  await page.addInitScript(STANDIN);
  if (init) await page.addInitScript(init);
  if (setup) await page.addInitScript(setup);
  await page.goto(`${origin}/${query}`);
  return { page, context };
}

/** Saves tests/artifacts/NAME.png; `options` go to Playwright (clip, omitBackground...). */
export async function screenshot(page, name, options = {}) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, `${name}.png`);
  await page.screenshot({ ...options, path: file });
  return file;
}
