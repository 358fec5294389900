// One frame of the sun slider while dragging, in Chromium, with 200 places on the map and
// a selected place: the work of `updateSunLive`'s animation frame (chart marker and
// readouts, the map's sun lines, the weather strip's current hour), measured between two
// frame callbacks that stand before and after it in the same frame. Each frame gets four
// slider inputs first, as a fast drag does. Reported: script time, and script time plus
// the forced style and layout that follow it.
// One run is a drag across the whole day (72 frames); median of the per-run medians.
// Target: under 4 ms per frame.
// Run: node bench/cards.bench.mjs [runs]
import { shutdown } from '../tests/e2e/harness.js';
import { median, fmt as fmtN, gridPlaces } from './lib.mjs';
import { withCards, cardRoutes, spotsByPoint, selectSpot } from '../tests/e2e/cards-kit.js';
import { searchFor } from '../tests/e2e/screen-kit.js';
import { wxAnswer } from '../tests/page/wx-answer.js';
import { dayWindow, todayKey } from '../web/src/screens/days.js';

const RUNS = Math.max(5, Number(process.argv[2]) || 7);
const N = 200;
const FRAMES = 72;
const fmt = (xs) => fmtN(xs, 3);


const OSM = gridPlaces(N);
// The page's clock runs free here (a fixed test clock makes performance.now whole
// milliseconds), so the forecast covers the real today: calm, seven days.
const [today] = dayWindow(todayKey(Date.now(), 'Europe/Berlin'), 'Europe/Berlin');
const routes = cardRoutes({
  wx: { body: wxAnswer(today, 7 * 24, (i) => ({ pp: (i * 7) % 100, cc: (i * 13) % 100, wg: (i * 3) % 50 })) },
  osm: { body: OSM },
  wiki: { body: { batchcomplete: '', query: { pages: {} } } },
  points: spotsByPoint(OSM, {}),
});

// In the page: drags the slider across the day, `frames` frames of four inputs each, and
// returns [script ms, script + layout ms] per frame.
async function dragFrames(frames) {
  /* global document, requestAnimationFrame, performance, Event */
  const slider = document.querySelector('#slider');
  const max = Number(slider.max);
  const out = [];
  for (let f = 0; f < frames; f++) {
    out.push(
      await new Promise((resolve) => {
        let t0 = 0;
        requestAnimationFrame(() => {
          t0 = performance.now();
        });
        for (let k = 1; k <= 4; k++) {
          slider.value = String(Math.round(((f * 4 + k) / (frames * 4)) * max));
          slider.dispatchEvent(new Event('input', { bubbles: true }));
        }
        requestAnimationFrame(() => {
          const t1 = performance.now();
          void document.body.offsetHeight;
          resolve([t1 - t0, performance.now() - t0]);
        });
      }),
    );
  }
  return out;
}

const script = [];
const withLayout = [];
try {
  for (let run = 0; run < RUNS; run++) {
    await withCards({ routes, clock: undefined }, async ({ page }) => {
      await searchFor(page, 'Bielefeld');
      await page.waitForFunction((n) => document.querySelectorAll('#map .pin').length === n, N, { timeout: 20000 });
      await selectSpot(page, 'n5100');
      await page.waitForSelector('#wxRow .wh.cur');
      await page.waitForTimeout(1000);
      const frames = await page.evaluate(dragFrames, FRAMES);
      script.push(median(frames.map((f) => f[0])));
      withLayout.push(median(frames.map((f) => f[1])));
    });
  }
} finally {
  await shutdown();
}

console.log(`places on the map: ${N}, Chromium headless, runs: ${RUNS}, frames per run: ${FRAMES}`);
console.log(`updateSunLive frame, script:          ${fmt(script)}`);
console.log(`updateSunLive frame, script + layout: ${fmt(withLayout)}`);
console.log(`target: under 4 ms → ${median(withLayout) < 4 ? 'met' : 'NOT met'}`);
