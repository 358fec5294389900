// Map tiles on a revisit in the real program: three cities are searched one after
// another, then the first again. Every tile answer is held back `delay` ms, as on a
// real network. For the revisit the run reports how many tiles were asked of the
// network again and how long it took from the search to the window's draw of the frame
// that shows every tile of the map (nothing polled: the page watches the tiles' classes;
// the test build logs each draw of the window, PV_TEST_DRAWS; see frameMarks in
// bench/screen-probe.mjs).
// The cache model is chosen as in run.mjs ("shipped", or a model name for the test
// build's PV_TEST_CACHE_MODEL).
//
//   node bench/soak/revisit.mjs [runs=5] [variants=shipped,web-browser] [delay=80]
//
// Runs of the variants alternate. Needs DISPLAY (an Xvfb with a window manager) and
// the test build (PV_TESTS=ON), in PV_TEST_PROGRAM or build/.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, sleep, load, PAGE_WAIT, windowDraws, drawOf } from '../program-kit.mjs';
import { frameMarks } from '../screen-probe.mjs';
import { CITIES, TILE, cityRoutes } from './cities.mjs';
import { median } from '../lib.mjs';
import { ESRI, OSM_TILES } from '../../web/src/core/config.js';

const runs = Number(process.argv[2] || 5);
const variants = (process.argv[3] || 'shipped,web-browser').split(',');
const delay = Number(process.argv[4] || 80);

const TILE_ORIGINS = [new URL(ESRI).origin, new URL(OSM_TILES).origin];

// Searches the cities, then the first again; for each search, its start and the marks of
// the frame that first shows every tile of its map (or null after 30 s).
const SCRIPT = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  ${PAGE_WAIT}
  const mark = (at) => fetch('https://bench.test/mark?at=' + at).then((r) => r.json());
  const tilesShown = () => {
    const tiles = [...document.querySelectorAll('#map img.leaflet-tile')];
    return tiles.length > 0 && tiles.every((t) => t.classList.contains('leaflet-tile-loaded') && t.complete);
  };
  const searched = (name) => document.getElementById('place').textContent.includes(name) &&
    document.querySelectorAll('#list .item').length > 0 && document.getElementById('loading').hidden;
  // The frame in which the search for \`name\` is done and every tile of its map is in:
  // watched on the page's changes from the click on, not polled.
  const tilesFrame = (name) => new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      if (!searched(name) || !tilesShown()) return;
      watch.disconnect();
      clearTimeout(late);
      window.__frameMarks([]).then(resolve);
    });
    const late = setTimeout(() => { watch.disconnect(); resolve(null); }, 30000);
    watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class', 'hidden'] });
  });
  await sleep(1500);
  const cities = ${JSON.stringify(CITIES.map((c) => c.name))};
  const times = [];
  for (const [i, name] of [...cities, cities[0]].entries()) {
    await mark('start' + i);
    const t0 = performance.now();
    document.getElementById('city').value = name;
    const frame = tilesFrame(name);
    document.getElementById('goBtn').click();
    const m = await frame;
    times.push(m && { t0, ...m });
    await mark('end' + i);
    await sleep(1500);
  }
  return { times };
`;

async function once(variant) {
  const work = mkdtempSync(path.join(tmpdir(), 'pv-revisit-'));
  const marks = {};
  const tile = async () => {
    await sleep(delay);
    return TILE;
  };
  const proxy = await startFixtureProxy(cityRoutes((q) => { marks[q.get('at')] = proxy.asked.length; }), { tile });
  const env = { PV_TEST_IGNORE_TLS: '1', PV_TEST_DRAWS: '1' };
  if (variant !== 'shipped') env.PV_TEST_CACHE_MODEL = variant;
  const run = launch(work, 'revisit', { evalScript: SCRIPT, initScript: `(${frameMarks})();`, proxy: proxy.url, env });
  try {
    const draws = () => windowDraws(run.lines());
    const times = (await run.result((e) => 'times' in e, 120000)).times.map((m) => {
      const d = m && drawOf(draws(), m);
      return d === undefined || !m ? null : d - m.t0;
    });
    const tilesAsked = (i) => proxy.asked.slice(marks['start' + i], marks['end' + i])
      .filter((a) => TILE_ORIGINS.some((o) => a.startsWith('GET ' + o))).length;
    return { times, asked: times.map((_, i) => tilesAsked(i)) };
  } finally {
    await run.stop();
    await proxy.close();
    rmSync(work, { recursive: true, force: true });
  }
}

const results = Object.fromEntries(variants.map((v) => [v, []]));
for (let r = 0; r < runs; r++) {
  for (const v of variants) {
    const res = await once(v);
    results[v].push(res);
    console.log(`run ${r + 1} ${v}: ms ${res.times.map((t) => (t === null ? 'timeout' : Math.round(t))).join(' ')}; tiles asked ${res.asked.join(' ')}; load ${load()}`);
  }
}
const stat = (xs) => (xs.length ? `${Math.round(median(xs))} (min ${Math.round(Math.min(...xs))}, max ${Math.round(Math.max(...xs))})` : 'none');
console.log(`\nRevisit of the first city (tiles delayed ${delay} ms): ms from the search until the window draws the frame with every tile, tiles asked of the network; median (min, max) over ${runs} runs`);
for (const v of variants) {
  const rs = results[v];
  const first = rs.map((r) => r.times[0]).filter((t) => t !== null);
  const again = rs.map((r) => r.times[3]).filter((t) => t !== null);
  console.log(`${v}: first visit ${stat(first)} ms, ${stat(rs.map((r) => r.asked[0]))} tiles; revisit ${stat(again)} ms, ${stat(rs.map((r) => r.asked[3]))} tiles`);
}
