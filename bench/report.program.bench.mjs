// Speed of the client report in the real program (WebKitGTK, the test build, every outside
// service answered by the fixture proxy, satellite tiles with a small PNG): 30 picks whose
// forecasts the screen already holds, from the click on "PDF erstellen" to the print
// dialog on screen (the test build notes the moment its window is mapped), split at the
// moment the report's markup goes in and at the page's print call. As a user would: a
// search, each place selected on the map (its forecast fetched and kept) and picked, then
// the report dialog opened and, 200 ms later, "PDF erstellen" clicked; each print dialog
// is closed with Escape once it is up.
//   first  the first report of a fresh program (its satellite tiles never loaded before,
//          its first print dialog);
//   again  a second report in the same program.
// Two sides, a fresh program each, in turns: "free" with no other request of the page
// open, "held" with one request to a slow service open all the while (a fetch whose answer
// the proxy holds back until the run ends). Medians with minimum and maximum; the target is
// 150 ms for the first report up to the print call. The Chromium figure of the same report
// up to the print call: bench/report.bench.mjs.
// Run (DISPLAY with a window manager, xdotool): node bench/report.program.bench.mjs [runs]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, interleave, sleep } from './program-kit.mjs';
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
// The slow service: its answers are held until the run ends.
const HELD = 'https://commons.wikimedia.org/w/held.php';
let release = () => {};
let held = new Promise((r) => (release = r));
routes[new URL(HELD).host + new URL(HELD).pathname] = async () => (await held, { status: 503, body: '' });

// Before the page's own script: the moments (wall clock, as the program's log) of the clicks
// on "PDF erstellen" and of the report markup going into #report.
function probe() {
  /* global window, document, MutationObserver */
  window.__errors = [];
  window.addEventListener('error', (e) => window.__errors.push(String(e.message)));
  window.__builtAt = [];
  window.__clickAt = [];
  window.addEventListener('DOMContentLoaded', () => {
    const box = document.querySelector('#report');
    if (box) new MutationObserver(() => window.__builtAt.push(Date.now())).observe(box, { childList: true });
  });
  window.addEventListener('click', (ev) => {
    if (ev.target instanceof Element && ev.target.id === 'pdGo') window.__clickAt.push(Date.now());
  }, true);
}

// In the loaded page: with `heldUrl`, a request to the slow service that stays open; the
// search, the picks, then two reports.
async function run(n, heldUrl) {
  /* global fetch */
  let open = 0;
  if (heldUrl) {
    open++;
    fetch(heldUrl, { cache: 'no-store' }).catch(() => {}).finally(() => open--);
  }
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
    document.getElementById('pdfBtn').click();
    await until(() => document.querySelector('.dlg-ov #pdGo'), 'the dialog');
    await sleep(200); // the dialog's focus step is over
    const openThen = open;
    document.getElementById('pdGo').click();
    // The report dialog closes once the print dialog is up.
    await until(() => !document.querySelector('.dlg-ov'), 'the dialog to close', 60000);
    const box = document.querySelector('#report');
    const out = { click: window.__clickAt.at(-1), built: window.__builtAt.at(-1), open: openThen,
      blocks: box.querySelectorAll('.rp-loc').length, tiles: box.querySelectorAll('img.tl').length,
      waiting: [...box.querySelectorAll('img')].filter((i) => !i.complete || i.naturalWidth === 0).length };
    if (out.blocks !== n || out.waiting !== 0) throw new Error('unexpected report: ' + JSON.stringify(out));
    // Until the print dialog has been closed.
    await window.__shell.invoke('webview.print_done');
    return out;
  };
  const first = await report();
  await sleep(500);
  const again = await report();
  return { first, again };
}

const work = mkdtempSync(path.join(tmpdir(), 'pv-report-bench-'));
const proxy = await startFixtureProxy(routes);
const EVAL = (heldUrl) => `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  return { report: await (${run})(${N}, ${JSON.stringify(heldUrl)}) };
`;
const marks = (p, step) => p.lines().filter((l) => l.startsWith(`mark ${step} `)).map((l) => Number(l.split(' ').at(-2)));
const xdo = (...a) => execFileSync('xdotool', a.map(String), { encoding: 'utf8' }).trim();

// One fresh program: two reports, each print dialog closed with Escape once it is up.
async function once(side, i) {
  const p = launch(work, `${side}${i}`, { initScript: `(${probe})();`, evalScript: EVAL(side === 'held' ? HELD : null),
    proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' } });
  try {
    let closed = 0;
    let result;
    const done = p.result((e) => 'report' in e, 180000).then((r) => (result = r.report));
    while (result === undefined) {
      if (marks(p, 'print dialog shown').length > closed) {
        const dialog = xdo('search', '--all', '--onlyvisible', '--pid', p.child.pid, '--name', '^Print$').split('\n')[0];
        while (xdo('getactivewindow') !== dialog) await sleep(20);
        xdo('key', 'Escape');
        closed++;
      }
      await Promise.race([done, sleep(50)]);
    }
    const asked = marks(p, 'print asked');
    const shown = marks(p, 'print dialog shown');
    const side_ = (r, k) => ({ total: shown[k] - r.click, built: r.built - r.click, call: asked[k] - r.built,
      dialog: shown[k] - asked[k], tiles: r.tiles, open: r.open });
    return { first: side_(result.first, 0), again: side_(result.again, 1) };
  } finally {
    await p.stop();
    release();
    held = new Promise((r) => (release = r));
  }
}

const got = { free: [], held: [] };
let loads;
try {
  loads = await interleave(RUNS, { free: (i) => once('free', i), held: (i) => once('held', i) }, (side, r) => got[side].push(r));
} finally {
  release();
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}

const col = (side, which, k) => got[side].map((r) => r[which][k]);
console.log(`picks: ${N} (forecasts held), satellite tiles: ${got.free[0].first.tiles}, real program (WebKitGTK), runs: ${RUNS} a side (fresh program each); load averages: ${loads.join(' | ')}`);
for (const side of ['free', 'held']) {
  console.log(`${side === 'free' ? 'no other request open' : `a request to a slow service open (${got.held.map((r) => r.first.open).join(', ')})`}:`);
  for (const which of ['first', 'again']) {
    console.log(`  click "PDF erstellen" → print dialog on screen, ${which} report: ${fmt(col(side, which, 'total'))}`);
    console.log(`    click → report markup in #report (forecasts, markup):    ${fmt(col(side, which, 'built'))}`);
    console.log(`    markup → print call (waiting for the satellite tiles):   ${fmt(col(side, which, 'call'))}`);
    console.log(`    print call → dialog on screen (program, print dialog):   ${fmt(col(side, which, 'dialog'))}`);
  }
}
console.log('target: under 150 ms from the click to the print call, first report');
