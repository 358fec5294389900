// Speed of the client report in Chromium with 30 picks whose forecasts the screen already
// holds: from the click on "PDF erstellen" to the print call (forecasts taken from
// `S.spotWx`, the report page built into `#report`, its satellite tiles loaded, the title
// set). The print call is replaced by a recorder; both moments are read from the page's
// own clock, which runs free (a fixed test clock makes performance.now whole milliseconds).
//   first   the first report of a fresh page (its satellite tiles never loaded before);
//           one page per run, its picks and forecasts made through the screen itself:
//           a search, then each spot selected (which fetches and keeps its forecast)
//           and picked with "＋ Ins Kunden-PDF";
//           Split at the moment the markup goes into #report: the page's own work before
//           it, the wait for the satellite tiles after it;
//   again   a second report of the same page (the tiles are then already in the page).
// Every outside request is answered from fixtures at once, satellite tiles with a small PNG.
// The fixtures answer through the harness's request routing, one round trip to the test
// process per request; for comparison, the same number of new tiles loaded by the page
// alone shows what that costs.
// Median of several runs each; the target is 150 ms for the first report.
// Run: node bench/report.bench.mjs [runs]
import { shutdown } from '../tests/e2e/harness.js';
import { withCards, cardRoutes, selectSpot } from '../tests/e2e/cards-kit.js';
import { searchFor, showRow } from '../tests/e2e/screen-kit.js';
import { wxAnswer } from '../tests/page/wx-answer.js';
import { dayWindow, todayKey } from '../web/src/screens/days.js';
import { ESRI } from '../web/src/core/config.js';
import { median, fmt as fmtN, gridPlaces } from './lib.mjs';

const RUNS = Math.max(5, Number(process.argv[2]) || 7);
const N = 30;
const TARGET = 150;
const fmt = (xs) => fmtN(xs, 1);


const OSM = gridPlaces(N);
const IDS = OSM.elements.map((e) => 'n' + e.id);

// The page's clock is the real one, so the forecast covers the real today: seven days
// whose values tell the hours apart.
const [today] = dayWindow(todayKey(Date.now(), 'Europe/Berlin'), 'Europe/Berlin');
const WX = wxAnswer(today, 7 * 24, (i) => ({ tp: (i % 24) + 0.5, pp: (i * 7) % 100, cc: (i * 13) % 100, ws: 5 + (i % 9), wg: (i * 3) % 50, code: [0, 1, 2, 3, 61][i % 5] }));
const wxAsked = { n: 0 };
const routes = cardRoutes({
  wx: () => {
    wxAsked.n += 1;
    return { body: WX };
  },
  osm: { body: OSM },
  wiki: { body: { batchcomplete: '', query: { pages: {} } } },
  points: {},
});

// In the page, before its own script: the print call notes its moment and what the report
// holds then; a click on "PDF erstellen" notes its moment before the button's own handler.
function probe() {
  /* global window, document, performance */
  const prints = [];
  Object.defineProperty(window, '__prints', { value: prints });
  window.print = function () {
    const at = performance.now();
    const box = document.querySelector('#report');
    prints.push({
      at,
      blocks: box.querySelectorAll('.rp-loc').length,
      weather: box.querySelectorAll('.rp-wx').length,
      tiles: box.querySelectorAll('img.tl').length,
      waiting: [...box.querySelectorAll('img')].filter((i) => !i.complete || i.naturalWidth === 0).length,
    });
  };
  performance.setResourceTimingBufferSize(100000);
  // The moment the report markup goes into #report.
  window.__builtAt = [];
  window.addEventListener('DOMContentLoaded', () => {
    const box = document.querySelector('#report'); // absent in the location card's frames
    if (box) new MutationObserver(() => window.__builtAt.push(performance.now())).observe(box, { childList: true });
  });
  window.__clickAt = [];
  window.__openAt = [];
  window.addEventListener(
    'click',
    (ev) => {
      if (ev.target instanceof Element && ev.target.id === 'pdGo') window.__clickAt.push(performance.now());
      if (ev.target instanceof Element && ev.target.closest('#pdfBtn')) window.__openAt.push(performance.now());
    },
    true,
  );
}

/** One report: opens the dialog, presses "PDF erstellen", waits for the print call; ms. */
async function oneReport(page) {
  const k = await page.evaluate(() => window.__prints.length);
  await page.click('#pdfBtn');
  await page.waitForSelector('.dlg-ov #pdGo');
  await page.waitForTimeout(200); // the dialog's focus step is over
  const asked = wxAsked.n;
  await page.click('#pdGo');
  await page.waitForFunction((n) => window.__prints.length > n, k, { timeout: 20000 });
  const [p, t0, built, net] = await page.evaluate(
    (n) => {
      const t = window.__clickAt.at(-1);
      // The tile requests of this report, as the page saw them (asked → answer complete),
      // from the dialog's opening on, relative to the click.
      const open = window.__openAt.at(-1);
      const rs = performance.getEntriesByType('resource').filter((r) => r.name.includes('/World_Imagery/MapServer/tile/17/') && r.startTime >= open);
      const net = rs.length ? [Math.min(...rs.map((r) => r.startTime)) - t, Math.max(...rs.map((r) => r.responseEnd)) - t, rs.length] : null;
      return [window.__prints[n], t, window.__builtAt.at(-1), net];
    },
    k,
  );
  // The report is the one meant: every pick, each with its held forecast, no new request,
  // every tile there when printing.
  if (p.blocks !== N || p.weather !== N || p.waiting !== 0 || wxAsked.n !== asked) {
    throw new Error(`unexpected report: ${JSON.stringify({ ...p, forecastsAsked: wxAsked.n - asked })}`);
  }
  await page.waitForSelector('.dlg-ov', { state: 'detached' });
  return { ms: p.at - t0, built: built - t0, net, tiles: p.tiles };
}

/**
 * For comparison: `n` satellite tiles the page never asked for before, loaded at once by
 * the page alone, from the first address set until the last has loaded (ms). This is what
 * the fixture router (a round trip to the test process per request) costs for the tiles.
 */
function tilesAlone(page, n, base) {
  return page.evaluate(
    ([k, root]) =>
      new Promise((resolve, reject) => {
        /* global Image */
        const t0 = performance.now();
        let left = k;
        for (let i = 0; i < k; i++) {
          const img = new Image();
          img.onload = () => {
            left -= 1;
            if (left === 0) resolve(performance.now() - t0);
          };
          img.onerror = () => reject(new Error('tile failed: ' + img.src));
          img.src = root + (i % 11) + '/' + Math.floor(i / 11);
        }
      }),
    [n, base],
  );
}

const first = [];
const built = [];
const waited = [];
const tileSpan = [];
const tileEnd = [];
const alone = [];
const again = [];
let tiles = 0;
try {
  for (let run = 0; run < RUNS; run++) {
    await withCards({ routes, clock: undefined, beforeLoad: (h) => h.context.addInitScript(probe) }, async ({ page }) => {
      await searchFor(page, 'Bielefeld');
      await page.waitForFunction((n) => document.querySelectorAll('#map .pin').length === n, N, { timeout: 20000 });
      // Each spot: selected (its forecast fetched and kept), then picked.
      for (const id of IDS) {
        await showRow(page, id);
        await selectSpot(page, id);
        await page.waitForFunction(
          (sid) =>
            document.querySelector('#locCard .gmini')?.dataset.id === sid &&
            document.querySelector('#wxCard h3')?.textContent === 'Wetter an dieser Location',
          id,
        );
        await page.click('#favBtn');
        await page.waitForSelector('#favBtn.on');
      }
      const badge = await page.textContent('#pdfN');
      if (badge !== String(N)) throw new Error(`picks: ${badge}`);
      await page.waitForTimeout(1000); // the map's flight and the tiles of the screen are done
      const a = await oneReport(page);
      first.push(a.ms);
      built.push(a.built);
      waited.push(a.ms - a.built);
      if (a.net) {
        tileSpan.push(a.net[1] - a.net[0]);
        tileEnd.push(a.net[1]);
      }
      tiles = a.tiles;
      await page.waitForTimeout(500);
      again.push((await oneReport(page)).ms);
      await page.waitForTimeout(500);
      alone.push(await tilesAlone(page, tiles, `${ESRI}World_Imagery/MapServer/tile/17/${60000 + run * 100}`));
    });
  }
} finally {
  await shutdown();
}

console.log(`picks: ${N} (forecasts held), satellite tiles: ${tiles}, Chromium headless, runs: ${RUNS}`);
console.log(`first report of a page, runs (ms): ${first.map((x) => x.toFixed(1)).join(', ')}`);
console.log(`click "PDF erstellen" → print call, first report: ${fmt(first)}`);
console.log(`  of which click → report markup in #report (forecasts, markup):  ${fmt(built)}`);
console.log(`  of which markup → print call (waiting for the satellite tiles): ${fmt(waited)}`);
console.log(`  first tile asked → last tile answered, in the page:             ${fmt(tileSpan)}`);
console.log(`  click → last tile answered (the tiles are asked for when the dialog opens): ${fmt(tileEnd)}`);
console.log(`the same number of new tiles alone, loaded by the page through the fixtures:  ${fmt(alone)}`);
console.log(`second report of the same page, runs (ms): ${again.map((x) => x.toFixed(1)).join(', ')}`);
console.log(`click "PDF erstellen" → print call, second report: ${fmt(again)}`);
console.log(`target: under ${TARGET} ms → ${median(first) < TARGET ? 'met' : 'NOT met'}`);
