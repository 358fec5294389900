// 200 places in the real program: the list builds only the rows in and near view, a pin
// whose row is not built scrolls the list to it, and the pins keep their titles and focus.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startFixtureProxy } from './fixture-proxy.js';
import { searchRoutes, watchMap } from '../e2e/screen-kit.js';
import { gridPlaces } from '../e2e/places-grid.js';
import { shutdown } from '../e2e/harness.js';
import { launch, PAGE_WAIT } from './launch.js';

const work = mkdtempSync(path.join(tmpdir(), 'pv-many-'));
after(async () => { rmSync(work, { recursive: true, force: true }); await shutdown().catch(() => {}); });

const N = 200;
const OSM = gridPlaces(N);

const RUN = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  ${PAGE_WAIT}
  document.getElementById('city').value = 'Bielefeld';
  document.getElementById('goBtn').click();
  await until(() => document.querySelectorAll('#map .pin').length === ${N} && !document.querySelector('.more-load'));
  await window.__mapAtRest();
  const pins = [...document.querySelectorAll('#map .leaflet-marker-icon[title]')];
  const built = new Set([...document.querySelectorAll('#list .item .n')].map((e) => e.textContent));
  const far = pins.find((p) => !built.has(p.title));
  far.click();
  const list = document.getElementById('list');
  const inView = await until(() => {
    const row = document.querySelector('#list .item.on');
    if (!row || row.querySelector('.n').textContent !== far.title) return false;
    const l = list.getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return r.top >= l.top - 1 && r.bottom <= l.bottom + 1;
  }, 5000);
  const other = pins.find((p) => p !== far);
  other.focus();
  return {
    pins: pins.length,
    titled: pins.filter((p) => /^Ort \\d+$/.test(p.title) && p.tabIndex === 0).length,
    built: built.size,
    far: far.title,
    inView,
    marked: document.querySelector('#map .pin.sel')?.parentNode.title ?? null,
    focused: document.activeElement.title,
    other: other.title,
  };
`;

test('200 places in the real program: rows built near view, a pin scrolls to its row, titles and focus', { timeout: 90000 }, async () => {
  const proxy = await startFixtureProxy(searchRoutes({ osm: { body: OSM }, wiki: { body: { batchcomplete: '', query: { pages: {} } } } }));
  const run = launch(work, 'many', { initScript: `(${watchMap})();`, evalScript: RUN, proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' } });
  try {
    const r = await run.result((e) => 'pins' in e, 60000);
    assert.equal(r.pins, N);
    assert.equal(r.titled, N);
    assert.ok(r.built > 0 && r.built < N / 2, `built rows: ${r.built}`);
    assert.equal(r.inView, true, `the row of ${r.far} scrolled into view`);
    assert.equal(r.marked, r.far);
    assert.equal(r.focused, r.other);
  } finally {
    await run.stop();
    await proxy.close();
  }
});
