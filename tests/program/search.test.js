// One search in the real program: typed city to pins and rows, every outside
// service answered by a local fixture proxy; the selected place's pick button draws its
// sign. Leaves a screenshot in PV_SHOT_DIR when that is set.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startFixtureProxy } from './fixture-proxy.js';
import { searchRoutes, watchScreen } from '../e2e/screen-kit.js';
import { shutdown } from '../e2e/harness.js';

import { launch, PAGE_WAIT } from './launch.js';
const work = mkdtempSync(path.join(tmpdir(), 'pv-search-'));
after(async () => { rmSync(work, { recursive: true, force: true }); await shutdown().catch(() => {}); });

const SEARCH = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  ${PAGE_WAIT}
  // Before the search: the page has drawn places where no frame showed them and put its
  // screen back as it was at the load event.
  await until(() => window.__added.pins.length > 0 && window.__added.rows.length > 0, 5000);
  const rehearsed = { added: { rows: [...window.__added.rows], pins: [...window.__added.pins] }, same: JSON.stringify(window.__look()) === JSON.stringify(window.__atLoad) };
  const city = document.getElementById('city');
  city.value = 'Bielefeld';
  document.getElementById('goBtn').click();
  await until(() => document.querySelectorAll('#list .item').length > 0 && document.querySelector('#loading').hidden);
  await until(() => !document.querySelector('#list .more-load'), 5000);
  const first = document.querySelector('#list .item');
  first.click();
  // The selected place's card.
  await until(() => document.querySelector('#locCard .gmini')?.dataset.id === first.dataset.id && document.getElementById('favBtn'));
  // The pick button's sign: drawn from the page's own sign face, in the button's fonts.
  const btn = document.getElementById('favBtn');
  await document.fonts.ready;
  const face = [...document.fonts].find((f) => f.family.replace(/"/g, '') === 'Zeichen' && f.unicodeRange.toLowerCase().includes('u+ff0b'));
  const cv = document.createElement('canvas');
  cv.width = 60;
  cv.height = 60;
  const ctx = cv.getContext('2d');
  ctx.font = '40px ' + getComputedStyle(btn).fontFamily;
  ctx.fillStyle = '#fff';
  ctx.fillText(btn.textContent.charAt(0), 5, 45);
  const px = ctx.getImageData(0, 0, 60, 60).data;
  let inked = 0;
  for (let i = 3; i < px.length; i += 4) if (px[i] > 128) inked += 1;
  return {
    sign: { text: btn.textContent, face: face ? face.status : null, inked },
    rows: document.querySelectorAll('#list .item').length,
    pins: document.querySelectorAll('.leaflet-marker-icon').length,
    chips: document.querySelectorAll('#chips .chip').length,
    place: document.getElementById('place').textContent,
    selected: document.querySelector('#list .item.on')?.dataset.id ?? null,
    introHidden: document.getElementById('introCard').hidden,
    rehearsed: { rows: rehearsed.added.rows, pins: rehearsed.added.pins.length, same: rehearsed.same },
    names: [...document.querySelectorAll('#list .item .n')].map((e) => e.firstChild.textContent),
  };
`;

test('a search in the real program fills the map and the list', { timeout: 90000 }, async () => {
  const proxy = await startFixtureProxy(searchRoutes());
  const run = launch(work, 'search', {
    initScript: `(${watchScreen})();`, evalScript: SEARCH, proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' },
  });
  try {
    const result = await run.result((e) => 'rows' in e, 40000);
    // The arrival drawn before the search, out of sight, left the screen as it was, and the
    // search shows its own places alone.
    assert.ok(result.rehearsed.rows.length > 0 && result.rehearsed.pins > 0, JSON.stringify(result.rehearsed));
    assert.equal(result.rehearsed.same, true);
    assert.deepEqual(result.names.filter((n) => result.rehearsed.rows.includes(n)), []);
    assert.ok(result.rows > 10, `rows: ${result.rows}`);
    assert.ok(result.pins >= result.rows, `pins: ${result.pins}`);
    assert.ok(result.chips >= 2);
    assert.match(result.place, /Bielefeld/);
    assert.ok(result.selected);
    assert.equal(result.introHidden, true);
    assert.equal(result.sign.text, '＋ Ins Kunden-PDF');
    assert.equal(result.sign.face, 'loaded', JSON.stringify(result.sign));
    assert.ok(result.sign.inked > 40, `the sign is drawn: ${result.sign.inked} pixels`);
    if (process.env.PV_SHOT_DIR) execFileSync('import', ['-window', 'root', path.join(process.env.PV_SHOT_DIR, 'search.png')]);
    assert.deepEqual(proxy.unrouted.filter((u) => !/commons|wikidata|google/.test(u)), []);
    // The place's mini map, a frame of the map service, was asked for.
    const miniMap = () => proxy.asked.some((a) => a.startsWith('GET https://maps.google.com/maps?'));
    assert.ok(await run.waitFor(miniMap, 20000), proxy.asked.join('\n'));
  } finally {
    await run.stop();
    await proxy.close();
  }
});
