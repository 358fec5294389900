// The sparkles of a button that goes away (the report dialog's) leave no window
// listeners or observers behind, however often the dialog opens.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { withPage, shutdown, FIXTURES } from './harness.js';

after(shutdown);

// Counts the window's resize listeners and the live resize observers.
const COUNTERS = () => {
  const live = { resize: 0, observers: 0 };
  window.__live = live;
  const add = window.addEventListener;
  const remove = window.removeEventListener;
  window.addEventListener = function (type, ...rest) {
    if (this === window && type === 'resize') live.resize++;
    return add.call(this, type, ...rest);
  };
  window.removeEventListener = function (type, ...rest) {
    if (this === window && type === 'resize') live.resize--;
    return remove.call(this, type, ...rest);
  };
  const RO = window.ResizeObserver;
  window.ResizeObserver = class extends RO {
    constructor(cb) { super(cb); live.observers++; this.live = true; }
    disconnect() { if (this.live) { live.observers--; this.live = false; } return super.disconnect(); }
  };
};

test('opening and closing the report dialog leaves no sparkle listeners behind', async () => {
  const picks = await readFile(path.join(FIXTURES, 'report-picks.json'), 'utf8');
  await withPage({ storage: { 'pv.favs': picks }, goto: false }, async ({ page, url }) => {
    await page.addInitScript(COUNTERS);
    await page.goto(url, { waitUntil: 'load' });
    const base = await page.evaluate(() => ({ ...window.__live }));
    for (let i = 0; i < 3; i++) {
      await page.click('#pdfBtn');
      await page.waitForSelector('#pdGo');
      await page.click('#pdCancel');
      await page.waitForFunction(() => !document.querySelector('#pdGo'));
      // The sparkles of a removed button stop at their next frame: two frames on, they have.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    }
    assert.deepEqual(await page.evaluate(() => ({ ...window.__live })), base);
  });
});
