// Speed of the survey screen with 200 places where the user runs it: in the real program
// (WebKitGTK, the test build, every outside service answered by the fixture proxy), with
// Chromium (playwright on Debian's chromium) as the second figure, runs interleaved:
//   arrival  the place database's answer parsed → list rows, chips and pins in the
//            document and laid out (rows near the list's visible part included): the
//            first search of a fresh program, and the same search again;
//   setDay   one click on a day button, the whole screen redrawn, laid out.
// Each run starts a fresh program with fresh data and cache folders; both sides see the
// same clock (2025-06-20 10:00 Berlin, running on) and the same answers.
// Median with minimum and maximum; the target is one 16 ms frame. Each figure also comes
// split into script and style+layout, with the time to the end of the frame showing it
// (paint included; see screen-probe.mjs).
// Run (DISPLAY with a window manager): node bench/screen.program.bench.mjs [runs]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, load } from './program-kit.mjs';
import { probe, measure } from './screen-probe.mjs';
import { withScreen, searchRoutes } from '../tests/e2e/screen-kit.js';
import { shutdown } from '../tests/e2e/harness.js';
import { median, fmt, gridPlaces } from './lib.mjs';

const RUNS = Math.max(3, Number(process.argv[2]) || 7);
const N = 200;
const DAYS = 10;
const NOW = new Date('2025-06-20T10:00:00+02:00');

const OSM = gridPlaces(N, (i) => (i % 5 === 0 ? { wikidata: 'Q' + i } : {}));
const routes = searchRoutes({
  // The encyclopedia answers at once with nothing, so the place database is the last answer.
  wiki: { body: { batchcomplete: '', query: { pages: {} } } },
  osm: async () => {
    await new Promise((r) => setTimeout(r, 300));
    return { body: OSM };
  },
});

const work = mkdtempSync(path.join(tmpdir(), 'pv-screen-bench-'));
const proxy = await startFixtureProxy(routes);
const EVAL = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  return { screen: await (${measure})({ days: ${DAYS} }) };
`;

async function inProgram(run) {
  const p = launch(work, `run${run}`, {
    initScript: `(${probe})({ n: ${N}, now: ${NOW.getTime()} });`,
    evalScript: EVAL,
    proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1' },
  });
  try {
    return (await p.result((e) => 'screen' in e, 60000)).screen;
  } finally {
    await p.stop();
  }
}

async function inChromium() {
  let out;
  await withScreen({ routes, flow: NOW, beforeLoad: (h) => h.context.addInitScript(probe, { n: N }) }, async ({ page }) => {
    out = await page.evaluate(measure, { days: DAYS });
  });
  return out;
}

const fig = { program: { arrival: [], again: [], setDay: [] }, chromium: { arrival: [], again: [], setDay: [] } };
// The same steps split into script, style and layout, and the time to the frame's end.
const parts = { program: { arrival: [], again: [], setDay: [] }, chromium: { arrival: [], again: [], setDay: [] } };
const loads = [];
try {
  for (let run = 0; run < RUNS; run++) {
    loads.push(load());
    for (const [side, fn] of run % 2 ? [['chromium', inChromium], ['program', () => inProgram(run)]]
      : [['program', () => inProgram(run)], ['chromium', inChromium]]) {
      const r = await fn();
      fig[side].arrival.push(r.arrival);
      fig[side].again.push(r.again);
      fig[side].setDay.push(...r.setDay);
      const [a, b, ...d] = r.split;
      parts[side].arrival.push(a);
      parts[side].again.push(b);
      parts[side].setDay.push(...d);
    }
  }
} finally {
  await shutdown();
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}

console.log(`places: ${N}, runs: ${RUNS} (fresh program each), day clicks per run: ${DAYS}; load averages: ${loads.join(' | ')}`);
for (const [label, key] of [['answer → drawn, first search', 'arrival'], ['answer → drawn, same search again', 'again'], ['one day click (setDay)', 'setDay']]) {
  const p = fig.program[key];
  const c = fig.chromium[key];
  console.log(`${label}:`);
  console.log(`  program (WebKitGTK): ${fmt(p)}`);
  console.log(`  Chromium:            ${fmt(c)}`);
  console.log(`  program / Chromium:  ${(median(p) / median(c)).toFixed(2)}×; target 16 ms`);
  for (const side of ['program', 'chromium']) {
    const sp = parts[side][key];
    const m = (k) => median(sp.map((x) => x[k])).toFixed(1);
    console.log(`  ${side} split (medians): script ${m('script')} ms, style+layout ${m('layout')} ms; to the frame's end ${m('frame')} ms`);
  }
}
