// Speed of the survey screen in Chromium with 200 places:
//   arrival  from the moment the last place answer is in the page's hands (its JSON parsed)
//            to the list rows, the chips and the pins being in the document and laid out:
//            on a fresh page (first search, cold) and for a second search of the same page;
//   setDay   one click on a day button: window, sun day, strip and the whole screen redrawn
//            (chips, list, cards, pins, sun lines), laid out.
// Median of several runs each; the target is one 16 ms frame.
// Run: node bench/screen.bench.mjs [runs]
import { withScreen, searchRoutes, searchFor } from '../tests/e2e/screen-kit.js';
import { shutdown } from '../tests/e2e/harness.js';
import { median, fmt, gridPlaces } from './lib.mjs';

const RUNS = Math.max(5, Number(process.argv[2]) || 9);
const N = 200;
const NOW = new Date('2025-06-20T10:00:00+02:00');


// 200 places, 29 or so per category; every fifth with a structured-data id.
const OSM = gridPlaces(N, (i) => (i % 5 === 0 ? { wikidata: 'Q' + i } : {}));

// Records the moment the Overpass answer's JSON is parsed, and the moment list, chips and
// pins are all there (with a forced layout), in the page's own clock.
// List rows skip their contents while off screen (content-visibility): a forced layout lays
// out only their boxes, and the browser lays out the contents of the rows near the list's
// visible part at the next frame (those within 1.5 viewport heights of it, as Chromium
// does). The probe has those rows laid out in the same forced layout, so that their cost
// counts as well; before the rows had content-visibility this changed nothing.
function probe(n) {
  /* global window, document, Response, MutationObserver, performance */
  const json = Response.prototype.json;
  Response.prototype.json = async function () {
    const v = await json.call(this);
    if (this.url.includes('/interpreter')) window.__answerAt = performance.now();
    return v;
  };
  window.addEventListener('DOMContentLoaded', () => {
    const done = () =>
      document.querySelectorAll('#list .item').length === n &&
      document.querySelectorAll('#map .pin').length === n &&
      document.querySelector('#chips .chip') &&
      !document.querySelector('.more-load');
    const rowsOnScreen = () => {
      const box = document.getElementById('list').getBoundingClientRect();
      const from = box.top - 1.5 * window.innerHeight;
      const to = box.bottom + 1.5 * window.innerHeight;
      const out = [];
      for (const row of document.querySelectorAll('#list .item')) {
        const r = row.getBoundingClientRect();
        if (r.top > to) break;
        if (r.bottom >= from) out.push(row);
      }
      return out;
    };
    window.__shownRows = [];
    new MutationObserver(() => {
      if (window.__drawnAt === undefined && window.__answerAt !== undefined && done()) {
        void document.body.offsetHeight;
        const shown = rowsOnScreen();
        for (const row of shown) row.style.contentVisibility = 'visible';
        void document.body.offsetHeight;
        window.__drawnAt = performance.now();
        window.__shownRows = shown;
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
}

const routes = searchRoutes({
  // The encyclopedia answers at once with nothing, so the place database is the last answer.
  wiki: { body: { batchcomplete: '', query: { pages: {} } } },
  osm: async () => {
    await new Promise((r) => setTimeout(r, 300));
    return { body: OSM };
  },
});

const arrival = [];
const warm = [];
const setDay = [];
try {
  for (let run = 0; run < RUNS; run++) {
    await withScreen(
      { routes, flow: NOW, beforeLoad: (h) => h.context.addInitScript(probe, N) },
      async ({ page }) => {
        await searchFor(page, 'Bielefeld');
        await page.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 20000 });
        arrival.push(await page.evaluate(() => window.__drawnAt - window.__answerAt));
        await page.evaluate(() => window.__shownRows.forEach((row) => row.style.removeProperty('content-visibility')));
        // The same search again in the same page.
        await page.waitForTimeout(300);
        await page.evaluate(() => {
          window.__answerAt = undefined;
          window.__drawnAt = undefined;
        });
        await searchFor(page, 'Bielefeld');
        await page.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: 20000 });
        warm.push(await page.evaluate(() => window.__drawnAt - window.__answerAt));
        await page.evaluate(() => window.__shownRows.forEach((row) => row.style.removeProperty('content-visibility')));
        if (run === 0) {
          // setDay: alternate between two strip days, each click timed on its own.
          await page.waitForTimeout(500);
          for (let i = 0; i < RUNS * 2; i++) {
            const ms = await page.evaluate((nth) => {
              const b = document.querySelectorAll('#days .day')[nth];
              const t0 = performance.now();
              b.click();
              void document.body.offsetHeight;
              return performance.now() - t0;
            }, 2 + (i % 2));
            setDay.push(ms);
          }
        }
      },
    );
  }
} finally {
  await shutdown();
}

console.log(`places: ${N}, Chromium headless, runs: ${RUNS}`);
console.log(`last place answer → list, chips, pins drawn, first search: ${fmt(arrival)}`);
console.log(`last place answer → list, chips, pins drawn, next search:  ${fmt(warm)}`);
console.log(`one setDay (day button click, whole screen redrawn): ${fmt(setDay)}`);
