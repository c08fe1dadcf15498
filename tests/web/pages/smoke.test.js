import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveDist, launchBrowser, openPage } from '../support/harness.js';

let served, browser;
before(async () => {
  served = await serveDist();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  served?.server.close();
});

test('the root renders the overlay page only for window=overlay', async () => {
  const overlay = await openPage(browser, served.origin, '?window=overlay');
  assert.equal(await overlay.page.evaluate(() => document.documentElement.classList.contains('is-overlay')), true);
  await overlay.context.close();
  const settings = await openPage(browser, served.origin, '');
  assert.equal(await settings.page.evaluate(() => document.documentElement.classList.contains('is-overlay')), false);
  await settings.context.close();
});
