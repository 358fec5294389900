// Speed of the survey screen with 200 places where the user runs it: in the real program
// (WebKitGTK, the test build, every outside service answered by the fixture proxy), with
// Chromium (playwright on Debian's chromium) as the second figure, runs interleaved:
//   arrival  the place database's answer parsed → list rows, chips and pins in the
//            document and laid out (rows near the list's visible part included): the
//            first search of a fresh program, and the same search again (the first
//            comes a quarter second after the load event, when the test build runs the
//            measuring script: after the page's rehearsal of an arrival, as a user's
//            first search would);
//   setDay   one click on a day button, the whole screen redrawn, laid out.
// Each run starts a fresh program with fresh data and cache folders; both sides see the
// same clock (2025-06-20 10:00 Berlin, running on) and the same answers.
// With --base=PATH, one more side: another test build of the program (say, of the main
// branch before a change, with its own "web-extensions" next to it), for a before/after
// under the same conditions; each round runs every side once, in a turning order.
// Median with minimum and maximum; the target is one 16 ms frame. Each figure also comes
// split into script and style+layout, with the time to the end of the frame showing it
// (paint included; see screen-probe.mjs).
// Run (DISPLAY with a window manager): node bench/screen.program.bench.mjs [runs] [--base=PATH]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, interleave } from './program-kit.mjs';
import { probe, measure, gridSearchRoutes } from './screen-probe.mjs';
import { withScreen } from '../tests/e2e/screen-kit.js';
import { shutdown } from '../tests/e2e/harness.js';
import { median, fmt } from './lib.mjs';

const args = process.argv.slice(2);
const RUNS = Math.max(3, Number(args.find((a) => /^\d+$/.test(a))) || 7);
const basePath = args.find((a) => a.startsWith('--base='));
const BASE = basePath ? path.resolve(basePath.slice(7)) : null;
const N = 200;
const DAYS = 10;
const NOW = new Date('2025-06-20T10:00:00+02:00');

const routes = gridSearchRoutes(N);

const work = mkdtempSync(path.join(tmpdir(), 'pv-screen-bench-'));
const proxy = await startFixtureProxy(routes);
const EVAL = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  return { screen: await (${measure})({ days: ${DAYS} }) };
`;

async function inProgram(run, program, name) {
  const p = launch(work, `run${run}-${name}`, {
    program,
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
    // The first search a quarter second after the load event, as in the program.
    await page.waitForTimeout(250);
    out = await page.evaluate(measure, { days: DAYS });
  });
  return out;
}

const SIDES = { program: (run) => inProgram(run, process.env.PV_TEST_PROGRAM, 'program') };
if (BASE) SIDES['program before'] = (run) => inProgram(run, BASE, 'before');
SIDES.chromium = inChromium;
const names = Object.keys(SIDES);
const empty = () => Object.fromEntries(names.map((n) => [n, { arrival: [], again: [], setDay: [] }]));
const fig = empty();
// The same steps split into script, style and layout, and the time to the frame's end.
const parts = empty();
// Per side and run, whether the page had rehearsed an arrival before the first search.
const rehearsed = {};
let loads;
try {
  loads = await interleave(RUNS, SIDES, (side, r) => {
    fig[side].arrival.push(r.arrival);
    (rehearsed[side] ??= []).push(r.rehearsed);
    fig[side].again.push(r.again);
    fig[side].setDay.push(...r.setDay);
    const [x, y, ...d] = r.split;
    parts[side].arrival.push(x);
    parts[side].again.push(y);
    parts[side].setDay.push(...d);
  });
} finally {
  await shutdown();
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}

console.log(`places: ${N}, runs: ${RUNS} (fresh program each), day clicks per run: ${DAYS}; load averages: ${loads.join(' | ')}`);
if (BASE) console.log(`program before: ${BASE}`);
const width = Math.max(...names.map((n) => n.length)) + 2;
for (const [label, key] of [['answer → drawn, first search', 'arrival'], ['answer → drawn, same search again', 'again'], ['one day click (setDay)', 'setDay']]) {
  console.log(`${label}:`);
  for (const side of names) console.log(`  ${(side + ':').padEnd(width)}${fmt(fig[side][key])}`);
  const ratio = (p, q) => (median(fig[p][key]) / median(fig[q][key])).toFixed(2);
  console.log(`  program / Chromium: ${ratio('program', 'chromium')}×${BASE ? `; program / program before: ${ratio('program', 'program before')}×` : ''}; target 16 ms`);
  for (const side of names) {
    const sp = parts[side][key];
    const m = (k) => median(sp.map((v) => v[k])).toFixed(1);
    console.log(`  ${side} split (medians): script ${m('script')} ms, style+layout ${m('layout')} ms; to the frame's end ${m('frame')} ms`);
  }
  if (key === 'arrival') {
    const told = names.map((side) => `${side} ${rehearsed[side].filter(Boolean).length} of ${rehearsed[side].length}`);
    console.log(`  first search after the page's rehearsal of an arrival: ${told.join(', ')}`);
  }
}
