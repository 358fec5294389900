// Speed of the survey screen with 200 places where the user runs it: in the real program
// (WebKitGTK, the test build, every outside service answered by the fixture proxy), with
// Chromium (playwright on Debian's chromium) as the second figure, runs interleaved:
//   arrival  the place database's answer parsed → the frame that shows list rows, chips
//            and pins shown: the first search of a fresh program, and the same search
//            again (the first comes a quarter second after the load event, when the test
//            build runs the measuring script: after the page's rehearsal of an arrival, as
//            a user's first search would);
//   setDay   one click on a day button → the frame with the whole screen redrawn shown.
// The headline is the moment the engine's own frame is shown; nothing in those runs forces
// style or layout. "Shown" is the soundest moment each side gives (see frameMarks in
// screen-probe.mjs): in the program, the window's draw of the frame (the test build logs
// each draw; the next frame's animation frame callback starts within a millisecond or two
// of it, since WebKitGTK drawing in software begins a frame only once the window has taken
// the one before); in Chromium, the engine's own time of showing the step's new elements
// (Element Timing: the first list row, or what a day click puts in), since Chromium begins
// the next frame while it still rasters this one. Beside it, on both sides: when the frame's work in the page was done (a task queued
// from its animation frame callback) and when the next frame began.
// The split of old (script, style+layout forced at once, the end of the frame after) comes
// from separate runs, one per side and round, so that forcing never touches the headline.
// Same conditions on both sides: a fresh program with fresh data and cache folders, a
// fresh Chromium context, every run; the real clock, the Date shifted to 2025-06-20 10:00
// Berlin and running on (the fixtures' day), the zone Europe/Berlin; the program's own
// viewport (read from its maximized window: innerWidth, innerHeight, devicePixelRatio) for
// Chromium; drawing in software (the program's choice; Chromium headless without a GPU).
// With --base=PATH, one more side: another test build of the program (say, of the main
// branch before a change, with its own "web-extensions" next to it), for a before/after
// under the same conditions; each round runs every side once, in a turning order (that
// build needs the draw log, PV_TEST_DRAWS, for its frames to count as shown).
// Median with minimum and maximum; the target is one 16 ms frame.
// Run (DISPLAY with a window manager): node bench/screen.program.bench.mjs [runs] [--base=PATH]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, interleave, programViewport, viewportText, windowDraws, drawOf } from './program-kit.mjs';
import { probe, frameMarks, measure, gridSearchRoutes } from './screen-probe.mjs';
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
const ZONE = 'Europe/Berlin';

const routes = gridSearchRoutes(N);

const work = mkdtempSync(path.join(tmpdir(), 'pv-screen-bench-'));
const proxy = await startFixtureProxy(routes);
const viewport = await programViewport(work);

// One run of a side: the frames run or the split run, each in a fresh program or context.
async function inProgram(run, program, name, split) {
  const p = launch(work, `run${run}-${name}${split ? '-split' : ''}`, {
    program,
    initScript: `(${frameMarks})(); (${probe})({ n: ${N}, now: ${NOW.getTime()} });`,
    evalScript: `
      if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
      return { screen: await (${measure})({ days: ${DAYS}, split: ${split} }),
        viewport: { width: innerWidth, height: innerHeight, scale: devicePixelRatio } };`,
    proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1', PV_TEST_DRAWS: '1', TZ: ZONE },
  });
  try {
    const r = await p.result((e) => 'screen' in e, 60000);
    if (viewportText(r.viewport) !== viewportText(viewport)) throw new Error(`${name}: viewport ${viewportText(r.viewport)}, not ${viewportText(viewport)}`);
    if (split) return r.screen;
    // Each step's frame shown: the window's draw of it.
    const draws = windowDraws(p.lines());
    for (const step of [r.screen.arrival, r.screen.again, ...r.screen.setDay]) step.shown = drawOf(draws, step);
    return r.screen;
  } finally {
    await p.stop();
  }
}

async function inChromium(split) {
  let out;
  await withScreen({
    routes,
    timezone: ZONE,
    width: viewport.width,
    height: viewport.height,
    scale: viewport.scale,
    beforeLoad: async (h) => {
      await h.context.addInitScript(frameMarks);
      await h.context.addInitScript(probe, { n: N, now: NOW.getTime() });
    },
  }, async ({ page }) => {
    // The first search a quarter second after the load event, as in the program.
    await page.waitForTimeout(250);
    out = await page.evaluate(measure, { days: DAYS, split });
  });
  return out;
}

// Each side runs its frames run and its split run, in a turning order.
const both = (once) => async (run) => {
  const order = run % 2 ? [true, false] : [false, true];
  const r = {};
  for (const split of order) r[split ? 'split' : 'frames'] = await once(run, split);
  return r;
};
const SIDES = { program: both((run, split) => inProgram(run, process.env.PV_TEST_PROGRAM, 'program', split)) };
if (BASE) SIDES['program before'] = both((run, split) => inProgram(run, BASE, 'before', split));
SIDES.chromium = both((run, split) => inChromium(split));
const names = Object.keys(SIDES);
const empty = () => Object.fromEntries(names.map((n) => [n, { arrival: [], again: [], setDay: [] }]));
// The frames runs' steps (marks), and the split runs' steps ({ script, layout, frame }).
const frames = empty();
const parts = empty();
// Per side and run, whether the page had rehearsed an arrival before the first search.
const rehearsed = {};
let loads;
try {
  loads = await interleave(RUNS, SIDES, (side, r) => {
    for (const [into, from] of [[frames, r.frames], [parts, r.split]]) {
      into[side].arrival.push(from.arrival);
      into[side].again.push(from.again);
      into[side].setDay.push(...from.setDay);
    }
    (rehearsed[side] ??= []).push(r.frames.rehearsed, r.split.rehearsed);
  });
} finally {
  await shutdown();
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}

const since = (k) => (m) => m[k] - m.at;
const shown = (side, key) => frames[side][key].filter((m) => m.shown !== undefined).map(since('shown'));
console.log(`places: ${N}, runs: ${RUNS} per side (a fresh program or context each; per round and side one frames run and one split run), day clicks per run: ${DAYS}; load averages: ${loads.join(' | ')}`);
console.log(`same on both sides: viewport ${viewportText(viewport)} (the program's maximized window, given to Chromium); the real clock, the Date shifted to ${NOW.toISOString()} (zone ${ZONE}); drawing in software; fresh data every run`);
if (BASE) console.log(`program before: ${BASE}`);
const width = Math.max(...names.map((n) => n.length)) + 2;
for (const [label, key] of [['answer → frame shown, first search', 'arrival'], ['answer → frame shown, same search again', 'again'], ['one day click (setDay) → frame shown', 'setDay']]) {
  console.log(`${label}:`);
  for (const side of names) {
    const xs = shown(side, key);
    const lost = frames[side][key].length - xs.length;
    console.log(`  ${(side + ':').padEnd(width)}${fmt(xs)}${lost ? `; ${lost} without a shown moment` : ''}`);
  }
  const ratio = (p, q) => (median(shown(p, key)) / median(shown(q, key))).toFixed(2);
  console.log(`  program / Chromium: ${ratio('program', 'chromium')}×${BASE ? `; program / program before: ${ratio('program', 'program before')}×` : ''}; target 16 ms`);
  for (const side of names) {
    const ms = frames[side][key];
    const m = (f) => median(ms.map(f)).toFixed(1);
    const nextToShown = side === 'chromium' ? '' : `; the window's draw − the next frame's start: median ${median(ms.filter((x) => x.shown !== undefined).map((x) => x.shown - x.next)).toFixed(1)} ms`;
    console.log(`  ${side} (medians): in the document ${m(since('inDoc'))} ms, the frame's work in the page done ${m(since('end'))} ms, the next frame begun ${m(since('next'))} ms${nextToShown}`);
  }
  for (const side of names) {
    const sp = parts[side][key];
    const m = (k) => median(sp.map((v) => v[k])).toFixed(1);
    console.log(`  ${side} split, separate runs (medians): script ${m('script')} ms, style+layout ${m('layout')} ms; to the end of the frame's work ${m('frame')} ms`);
  }
  if (key === 'arrival') {
    const told = names.map((side) => `${side} ${rehearsed[side].filter(Boolean).length} of ${rehearsed[side].length}`);
    console.log(`  first search after the page's rehearsal of an arrival: ${told.join(', ')}`);
  }
}
