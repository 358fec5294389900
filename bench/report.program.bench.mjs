// Speed of the client report in the real program (WebKitGTK, the test build, every outside
// service answered by the fixture proxy, satellite tiles with a small PNG): 30 picks whose
// forecasts the screen already holds, from the click on "PDF erstellen" to the print call
// (replaced by a recorder), split at the moment the report's markup goes in. As a user
// would: a search, each place selected on the map (its forecast fetched and kept) and
// picked, then the report dialog opened and, 200 ms later, "PDF erstellen" clicked.
//   first  the first report of a fresh program (its satellite tiles never loaded before);
//   again  a second report in the same program.
// Each run starts a fresh program with fresh data and cache folders. Medians with minimum
// and maximum; the target is 150 ms for the first report. The Chromium figure of the same
// report: bench/report.bench.mjs.
// Run (DISPLAY with a window manager): node bench/report.program.bench.mjs [runs]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, load } from './program-kit.mjs';
import { cardRoutes } from '../tests/e2e/cards-kit.js';
import { wxAnswer } from '../tests/page/wx-answer.js';
import { dayWindow, todayKey } from '../web/src/screens/days.js';
import { fmt as fmtN, gridPlaces } from './lib.mjs';

const RUNS = Math.max(3, Number(process.argv[2]) || 5);
const N = 30;
const fmt = (xs) => fmtN(xs, 1);

const OSM = gridPlaces(N);
// The program's clock is the real one: the forecast covers the real today, from the day
// before (the page's day is the device zone's until the forecast names Berlin's).
const [yesterday] = dayWindow(todayKey(Date.now() - 86400000, 'Europe/Berlin'), 'Europe/Berlin');
const WX = wxAnswer(yesterday, 9 * 24, (i) => ({ tp: (i % 24) + 0.5, pp: (i * 7) % 100, cc: (i * 13) % 100, ws: 5 + (i % 9), wg: (i * 3) % 50, code: [0, 1, 2, 3, 61][i % 5] }));
const routes = cardRoutes({ wx: { body: WX }, osm: { body: OSM }, wiki: { body: { batchcomplete: '', query: { pages: {} } } }, points: {} });

// Before the page's own script: the print call notes its moment and what the report holds;
// the moments of the clicks on the report button and on "PDF erstellen"; the moment the
// report markup goes into #report.
function probe() {
  /* global window, document, performance, MutationObserver */
  window.__prints = [];
  window.__errors = [];
  window.addEventListener('error', (e) => window.__errors.push(String(e.message)));
  window.print = function () {
    const box = document.querySelector('#report');
    window.__prints.push({
      at: performance.now(),
      blocks: box.querySelectorAll('.rp-loc').length,
      tiles: box.querySelectorAll('img.tl').length,
      waiting: [...box.querySelectorAll('img')].filter((i) => !i.complete || i.naturalWidth === 0).length,
    });
  };
  window.__builtAt = [];
  window.__clickAt = [];
  window.addEventListener('DOMContentLoaded', () => {
    const box = document.querySelector('#report');
    if (box) new MutationObserver(() => window.__builtAt.push(performance.now())).observe(box, { childList: true });
  });
  window.addEventListener('click', (ev) => {
    if (ev.target instanceof Element && ev.target.id === 'pdGo') window.__clickAt.push(performance.now());
  }, true);
}

// In the loaded page: the search, the picks, then two reports.
async function run(n) {
  /* global document, window */
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (pred, what, ms = 20000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (pred()) return;
      await sleep(20);
    }
    throw new Error('timed out waiting for ' + what + ' ' + JSON.stringify({ h3: document.querySelector('#wxCard h3')?.textContent, sel: document.querySelector('#map .pin.sel')?.parentNode.title, btn: document.querySelector('#favBtn')?.outerHTML, n: document.getElementById('pdfN')?.textContent, favs: localStorage.getItem('pv.favs'), errors: window.__errors, loc: document.querySelector('#locCard h2, #locCard .ttl')?.textContent, fav: !!document.querySelector('#favBtn') }));
  };
  document.getElementById('city').value = 'Bielefeld';
  document.getElementById('goBtn').click();
  await until(() => document.querySelectorAll('#map .leaflet-marker-icon[title]').length === n && !document.querySelector('.more-load'), 'the pins');
  await sleep(500);
  const names = [...document.querySelectorAll('#map .leaflet-marker-icon[title]')].map((e) => e.title);
  for (const name of names) {
    document.querySelector(`#map .leaflet-marker-icon[title="${name}"]`).click();
    await until(() => document.querySelector('#wxCard h3')?.textContent === 'Wetter an dieser Location' && document.querySelector('#favBtn'), 'the place\'s forecast');
    document.getElementById('favBtn').click();
    await until(() => document.querySelector('#favBtn.on'), 'the pick');
  }
  if (document.getElementById('pdfN').textContent !== String(n)) throw new Error('picks: ' + document.getElementById('pdfN').textContent);
  await sleep(1000);
  const report = async () => {
    const k = window.__prints.length;
    document.getElementById('pdfBtn').click();
    await until(() => document.querySelector('.dlg-ov #pdGo'), 'the dialog');
    await sleep(200); // the dialog's focus step is over
    document.getElementById('pdGo').click();
    await until(() => window.__prints.length > k, 'the print call');
    const p = window.__prints[k];
    const t0 = window.__clickAt.at(-1);
    if (p.blocks !== n || p.waiting !== 0) throw new Error('unexpected report: ' + JSON.stringify(p));
    await until(() => !document.querySelector('.dlg-ov'), 'the dialog to close');
    return { ms: p.at - t0, built: window.__builtAt.at(-1) - t0, tiles: p.tiles };
  };
  const first = await report();
  await sleep(500);
  const again = await report();
  return { first, again };
}

const work = mkdtempSync(path.join(tmpdir(), 'pv-report-bench-'));
const proxy = await startFixtureProxy(routes);
const EVAL = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  return { report: await (${run})(${N}) };
`;
const first = [];
const built = [];
const waited = [];
const again = [];
const loads = [];
let tiles = 0;
try {
  for (let i = 0; i < RUNS; i++) {
    loads.push(load());
    const p = launch(work, `run${i}`, { initScript: `(${probe})();`, evalScript: EVAL, proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' } });
    try {
      const r = (await p.result((e) => 'report' in e, 120000)).report;
      first.push(r.first.ms);
      built.push(r.first.built);
      waited.push(r.first.ms - r.first.built);
      again.push(r.again.ms);
      tiles = r.first.tiles;
    } catch (e) {
      console.error('unrouted:', proxy.unrouted.slice(0, 5), 'asked:', proxy.asked.filter((a) => /forecast/.test(a)).slice(0, 3));
      throw e;
    } finally {
      await p.stop();
    }
  }
} finally {
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}

console.log(`picks: ${N} (forecasts held), satellite tiles: ${tiles}, real program (WebKitGTK), runs: ${RUNS} (fresh program each); load averages: ${loads.join(' | ')}`);
console.log(`click "PDF erstellen" → print call, first report: ${fmt(first)}`);
console.log(`  of which click → report markup in #report (forecasts, markup):  ${fmt(built)}`);
console.log(`  of which markup → print call (waiting for the satellite tiles): ${fmt(waited)}`);
console.log(`click "PDF erstellen" → print call, second report: ${fmt(again)}`);
console.log(`target: under 150 ms`);
