// The keyboard in the real program, with real keys and clicks from xdotool on its window:
// the report dialog keeps the focus inside while Tab and Shift+Tab go round; Escape closes
// the Google view while the focus is inside its map frame (after a real click into it) and
// closes the photo viewer; Enter and Space on a focused pin select it. The page tells the
// test what it sees through the test build's "test.log" command; every outside service is
// answered by the fixture proxy. Needs DISPLAY (an Xvfb with openbox).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startFixtureProxy } from './fixture-proxy.js';
import { cardRoutes } from '../e2e/cards-kit.js';
import { shutdown, FIXTURES } from '../e2e/harness.js';
import { launch } from './launch.js';

const work = mkdtempSync(path.join(tmpdir(), 'pv-keys-'));
after(async () => { rmSync(work, { recursive: true, force: true }); await shutdown().catch(() => {}); });

const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

/** The program's window, once it is shown, brought to the front with the keyboard focus. */
function windowOf(run) {
  const win = xdo('search', '--sync', '--onlyvisible', '--pid', run.child.pid).split('\n')[0];
  xdo('windowactivate', '--sync', win);
  return win;
}

/** A real click at a point of the page (CSS pixels from the window's top left). */
const clickAt = (win, at) => xdo('mousemove', '--window', win, at.x, at.y, 'click', 1);

// The page's names (KeyboardEvent.key) of the keys pressed here, by xdotool's names.
const DOM_KEY = { Tab: 'Tab', 'shift+Tab': 'Tab', Return: 'Enter', space: ' ', Right: 'ArrowRight', Escape: 'Escape' };

/**
 * Presses `key` and returns the page's note of its release (not that of a modifier
 * released with it, whose note may come later).
 */
async function press(run, key) {
  const skip = run.notes().length;
  xdo('key', key);
  return run.note((n) => n.up === DOM_KEY[key], { skip });
}

// Page side, at the start of every script: `note(object)` writes a line to the test log;
// `name(element)` names an element for the test; `centre(element)` is its middle point;
// every key release is noted with the focused element and whether an overlay is open.
const PAGE_KIT = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  const note = (o) => window.__shell.invoke('test.log', { line: JSON.stringify(o) });
  const name = (e) => {
    if (!e || e === document.body) return 'body';
    if (e.classList.contains('rm')) return 'rm ' + e.closest('.pd-row').dataset.id;
    if (e.classList.contains('leaflet-marker-icon')) return 'pin ' + e.title;
    return e.id || [e.tagName.toLowerCase(), ...e.classList].join('.');
  };
  const centre = (e) => {
    const r = e.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  };
  // The overlay shown, if any; and how many Google views the page holds, shown or not.
  const overlay = () => [...document.querySelectorAll('.dlg-ov, .gm, .lb')].find((e) => !e.hidden)?.className ?? null;
  const views = () => document.querySelectorAll('.gm').length;
  const day = () => document.querySelector('#days .on').dataset.key + ' ' + document.getElementById('datePick').value;
  // (Noted once the page's own handlers of the key are done.)
  document.addEventListener('keyup', (ev) => setTimeout(() => note({ up: ev.key, shift: ev.shiftKey,
    focus: name(document.activeElement), overlay: overlay(), views: views(), day: day(),
    selected: document.querySelector('#list .item.on')?.dataset.id ?? null,
    pin: document.querySelector('#map .pin.sel')?.parentNode.title ?? null })), true);
`;

// Searches Bielefeld as the page's own form does and waits until both place sources are in.
const SEARCH = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  document.getElementById('city').value = 'Bielefeld';
  document.getElementById('goBtn').click();
  while (!document.querySelector('#list .item') || document.querySelector('#list .more-load')) await sleep(50);
`;

const picks = JSON.parse(readFileSync(path.join(FIXTURES, 'report-picks.json'), 'utf8'));
const THREE = Object.fromEntries(Object.entries(picks).slice(0, 3));

const DIALOG = `
  if (location.pathname === '/pintrel-venly/index.html' && !sessionStorage.getItem('seeded')) {
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('pv.favs', ${JSON.stringify(JSON.stringify(THREE))});
    const s = document.createElement('script');
    s.textContent = 'setTimeout(() => location.reload(), 50)';
    document.head.appendChild(s);
    return { seeded: true };
  }
  ${PAGE_KIT}
  document.addEventListener('focusin', (ev) => note({ focusin: name(ev.target) }));
  await note({ ready: centre(document.getElementById('pdfBtn')), day: day() });
  return { waiting: true };
`;

test('the report dialog keeps the focus inside: Tab and Shift+Tab go round, the day stays', { timeout: 90000 }, async () => {
  const proxy = await startFixtureProxy(cardRoutes());
  const run = launch(work, 'dialog', { evalScript: DIALOG, proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' } });
  try {
    const { ready, day } = await run.note((n) => n.ready);
    const win = windowOf(run);
    clickAt(win, ready);
    await run.note((n) => n.focusin === 'pdKunde');
    const ids = Object.keys(THREE);
    const round = ['pdKunde', 'pdProjekt', 'pdNotiz', ...ids.map((id) => 'rm ' + id), 'pdCancel', 'pdGo'];
    const seen = [];
    // Once round and on past the start; then back past the start.
    for (let i = 0; i < round.length + 1; i++) seen.push(await press(run, 'Tab'));
    for (let i = 0; i < 3; i++) seen.push(await press(run, 'shift+Tab'));
    const want = [...round.slice(1), 'pdKunde', 'pdProjekt', 'pdKunde', 'pdGo', 'pdCancel'];
    assert.deepEqual(seen.map((n) => n.focus), want);
    assert.ok(seen.every((n) => n.overlay === 'dlg-ov' && n.day === day), JSON.stringify(seen));
    // Escape closes it and gives the focus back to the button that opened it.
    const esc = await press(run, 'Escape');
    assert.deepEqual([esc.overlay, esc.focus, esc.day], [null, 'pdfBtn', day]);
    assert.deepEqual(proxy.unrouted, []);
  } finally {
    await run.stop();
    await proxy.close();
  }
});

// Two photos of the Sparrenburg (w1001), their files answered with a small PNG.
const PHOTO_FILES = Object.fromEntries(
  [0, 1].flatMap((i) => ['thumb', 'big'].map((k) => [`upload.wikimedia.org/test/w1001/${i}-${k}.png`, 'cards-photo.png'])),
);

const VIEWERS = `
  ${PAGE_KIT}
  ${SEARCH}
  document.querySelector('#list .item[data-id="w1001"]').click();
  while (!document.querySelector('#gal .ph img.ok')) await sleep(50);
  // The viewers as they open and close (taken out, or hidden); the frame of the Google view
  // once its map has loaded; the page's window losing the focus to a frame.
  const closed = (n) => note({ closed: n.className, focus: name(document.activeElement) });
  new MutationObserver((records) => {
    for (const r of records) {
      const n = r.target;
      if (r.type === 'attributes' && n.parentNode === document.body && n.hidden) closed(n);
      for (const a of r.addedNodes) {
        if (a.classList?.contains('gm')) {
          a.querySelector('iframe').addEventListener('load', () => note({ frame: centre(a.querySelector('.frame')) }), { once: true });
        }
        if (a.classList?.contains('lb')) note({ opened: 'lb' });
      }
      for (const d of r.removedNodes) if (d.classList && !d.hidden && (d.classList.contains('gm') || d.classList.contains('lb'))) closed(d);
    }
  }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
  window.addEventListener('blur', () => note({ blur: name(document.activeElement) }));
  await note({ ready: { full: centre(document.getElementById('gmFull')), photo: centre(document.querySelector('#gal .ph')) } });
  return { waiting: true };
`;

test('Escape closes the Google view with the focus inside its map frame, and the photo viewer', { timeout: 120000 }, async () => {
  const proxy = await startFixtureProxy({ ...cardRoutes({ photos: { w1001: 2 } }), ...PHOTO_FILES });
  const run = launch(work, 'viewers', { evalScript: VIEWERS, proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' } });
  try {
    const { ready } = await run.note((n) => n.ready, { ms: 60000 });
    const win = windowOf(run);
    for (let round = 1; round <= 2; round++) {
      const skip = run.notes().length;
      clickAt(win, ready.full);
      const { frame } = await run.note((n) => n.frame, { skip });
      // A real click into the outside map: the keyboard focus goes into its frame.
      clickAt(win, frame);
      assert.equal((await run.note((n) => n.blur, { skip })).blur, 'iframe', `round ${round}`);
      xdo('key', 'Escape');
      const closed = await run.note((n) => n.closed, { skip });
      assert.deepEqual(closed, { closed: 'gm', focus: 'gmFull' }, `round ${round}`);
      // A later Escape does nothing more; by then the closed view has left the page. (The
      // page may have heard the release of the first Escape as well.)
      const later = run.notes().length;
      xdo('key', 'Escape');
      const again = await run.note((n) => n.up === 'Escape' && n.views === 0, { skip: later });
      assert.deepEqual([again.overlay, again.focus], [null, 'gmFull'], `round ${round}`);
    }
    assert.ok(!run.lines().some((l) => l.startsWith('ended ')), 'no engine process ended');
    // The photo viewer: opened by a click on a photo, the arrow shows the next, Escape closes.
    const skip = run.notes().length;
    clickAt(win, ready.photo);
    await run.note((n) => n.opened === 'lb', { skip });
    const next = await press(run, 'Right');
    assert.equal(next.overlay, 'lb');
    xdo('key', 'Escape');
    assert.equal((await run.note((n) => n.closed, { skip })).closed, 'lb');
    assert.deepEqual(proxy.unrouted, []);
  } finally {
    await run.stop();
    await proxy.close();
  }
});

const PINS = `
  ${PAGE_KIT}
  ${SEARCH}
  // The keyboard's way onto the map ends at a pin: the test starts there.
  const pin = document.querySelector('#map .leaflet-marker-icon[title="Bürgerpark"]');
  pin.focus();
  await note({ ready: name(document.activeElement) });
  return { waiting: true };
`;

test('Enter and Space on a focused pin select its place as a click does', { timeout: 90000 }, async () => {
  const proxy = await startFixtureProxy(cardRoutes());
  const run = launch(work, 'pins', { evalScript: PINS, proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1' } });
  try {
    const { ready } = await run.note((n) => n.ready, { ms: 60000 });
    assert.equal(ready, 'pin Bürgerpark');
    windowOf(run);
    const enter = await press(run, 'Return');
    assert.deepEqual([enter.focus, enter.pin, enter.selected], ['pin Bürgerpark', 'Bürgerpark', 'w1008']);
    // Tab goes on to the next pin; Space selects that one.
    const tab = await press(run, 'Tab');
    assert.match(tab.focus, /^pin /);
    assert.notEqual(tab.focus, 'pin Bürgerpark');
    assert.equal(tab.pin, 'Bürgerpark', 'Tab alone selects nothing');
    const space = await press(run, 'space');
    assert.equal(space.focus, tab.focus);
    assert.equal('pin ' + space.pin, tab.focus);
    assert.notEqual(space.selected, 'w1008');
    assert.deepEqual(proxy.unrouted.filter((u) => !/commons|wikidata|google|wikimedia/.test(u)), []);
  } finally {
    await run.stop();
    await proxy.close();
  }
});
