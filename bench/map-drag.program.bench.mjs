// Frames of a map drag with 200 pins where the user runs it: the real program (WebKitGTK,
// the test build, every outside service answered by the fixture proxy), with Chromium
// (playwright on Debian's chromium) as the second figure, runs interleaved. One search finds
// 200 places; then the pointer presses on the map, moves 240 × 120 px in 60 steps about
// 16 ms apart and lets go. The page notes the time of every animation frame between the
// press and the release: the gaps between them are the frames of the drag (16.7 ms at 60
// frames a second). In the program the pointer is moved by xdotool on the X display, in
// Chromium by playwright; on both sides it presses at the same place of the page, which
// the page names once its pins are drawn.
// The headline is the 90th percentile of the frame gaps over all runs' frames, and the
// share of gaps over 33 ms (two screen refreshes or more: a frame the user sees stutter);
// the median is beside it (it sits at 16.7 ms whenever half the frames have nothing new to
// draw). In the program the gaps between the window's draws during the drag (the test
// build logs each, PV_TEST_DRAWS) come as well, as a check of the page's frames.
// Same conditions on both sides: a fresh program with fresh data and cache folders, a
// fresh Chromium context, every run; the real clock (no day fixed) and the zone
// Europe/Berlin; the program's own viewport (read from its maximized window) for Chromium;
// drawing in software.
// With --base=PATH, one more side: another test build of the program (say, of the main
// branch before a change, with its own "web-extensions" next to it), for a before/after.
// Run (DISPLAY with a window manager, xdotool): node bench/map-drag.program.bench.mjs [runs] [--base=PATH]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, interleave, sleep, programViewport, viewportText, windowDraws } from './program-kit.mjs';
import { gridSearchRoutes } from './screen-probe.mjs';
import { withScreen } from '../tests/e2e/screen-kit.js';
import { shutdown } from '../tests/e2e/harness.js';
import { median } from './lib.mjs';

const args = process.argv.slice(2);
const RUNS = Math.max(3, Number(args.find((a) => /^\d+$/.test(a))) || 5);
const basePath = args.find((a) => a.startsWith('--base='));
const BASE = basePath ? path.resolve(basePath.slice(7)) : null;
const N = 200;
const STEPS = 60;
const MOVE = { x: 4, y: 2 };
const ZONE = 'Europe/Berlin';
const SLOW = 33; // ms: a gap of two screen refreshes or more

// The page names its press point by asking the fixture proxy for bench.test/ready.
let ready = null;
const routes = {
  ...gridSearchRoutes(N),
  'bench.test/ready': (req, url) => {
    ready?.({ x: Number(url.searchParams.get('x')), y: Number(url.searchParams.get('y')) });
    return { body: { ok: true } };
  },
};
const work = mkdtempSync(path.join(tmpdir(), 'pv-drag-bench-'));
const proxy = await startFixtureProxy(routes);
const viewport = await programViewport(work);

// In the page: one search, then the frames between the next press and release. Whether
// the press came before the search's pins were all drawn, or off the map, is reported,
// and where it landed. With `tell`, the press point is also sent to bench.test/ready.
async function dragFrames({ n, tell }) {
  /* global window, document, performance, requestAnimationFrame, Element */
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let armed = false;
  let up = false;
  let press = null;
  const times = [];
  const released = new Promise((resolve) => {
    window.addEventListener('pointerdown', (ev) => {
      press = { early: !armed, onMap: !!(ev.target instanceof Element && ev.target.closest('#map')), at: { x: ev.clientX, y: ev.clientY } };
      const tick = () => {
        times.push(performance.now());
        if (!up) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    }, { capture: true, once: true });
    window.addEventListener('pointerup', () => { up = true; resolve(); }, { capture: true, once: true });
  });
  document.getElementById('city').value = 'Bielefeld';
  document.getElementById('goBtn').click();
  for (let i = 0; i < 500 && document.querySelectorAll('#map .pins .pin').length < n; i++) await sleep(20);
  await sleep(1000);
  const map = document.getElementById('map').getBoundingClientRect();
  const from = { x: Math.round(map.left + map.width * 0.3), y: Math.round(map.top + map.height * 0.4) };
  window.__dragFrom = from;
  armed = true;
  if (tell) await fetch(`https://bench.test/ready?x=${from.x}&y=${from.y}`);
  await released;
  await sleep(100);
  return { gaps: times.slice(1).map((t, i) => t - times[i]), from: times[0] + performance.timeOrigin, to: times.at(-1) + performance.timeOrigin, ...press, asked: from };
}

async function inProgram(run, program, name) {
  const told = new Promise((resolve) => (ready = resolve));
  const p = launch(work, `run${run}-${name}`, {
    program,
    evalScript: `
      if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
      return { drag: await (${dragFrames})({ n: ${N}, tell: true }) };`,
    proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1', PV_TEST_DRAWS: '1', TZ: ZONE },
  });
  try {
    const ended = p.exited.then(() => { throw new Error(`${name} ended before the drag: ${p.stderr()}`); });
    ended.catch(() => {});
    const from = await Promise.race([told, ended]);
    const win = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(p.child.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
    const xd = (...a) => execFileSync('xdotool', a.map(String));
    xd('mousemove', '--window', win, from.x, from.y);
    await sleep(200);
    xd('mousedown', 1);
    for (let i = 1; i <= STEPS; i++) {
      xd('mousemove', '--window', win, from.x + i * MOVE.x, from.y + i * MOVE.y);
      await sleep(16);
    }
    xd('mouseup', 1);
    const r = (await p.result((e) => 'drag' in e, 30000)).drag;
    const draws = windowDraws(p.lines()).filter((t) => t >= r.from && t <= r.to);
    return { ...r, drawGaps: draws.slice(1).map((t, i) => t - draws[i]) };
  } finally {
    ready = null;
    await p.stop();
  }
}

async function inChromium() {
  let out;
  await withScreen({ routes, timezone: ZONE, width: viewport.width, height: viewport.height, scale: viewport.scale }, async ({ page }) => {
    const frames = page.evaluate(dragFrames, { n: N, tell: false });
    await page.waitForFunction(() => window.__dragFrom, null, { timeout: 20000 });
    const from = await page.evaluate(() => window.__dragFrom);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let i = 1; i <= STEPS; i++) {
      await page.mouse.move(from.x + i * MOVE.x, from.y + i * MOVE.y);
      await page.waitForTimeout(16);
    }
    await page.mouse.up();
    out = await frames;
  });
  return out;
}

const SIDES = { program: (run) => inProgram(run, process.env.PV_TEST_PROGRAM, 'program') };
if (BASE) SIDES['program before'] = (run) => inProgram(run, BASE, 'before');
SIDES.chromium = inChromium;
const names = Object.keys(SIDES);
const gaps = Object.fromEntries(names.map((n) => [n, []]));
const drawGaps = Object.fromEntries(names.map((n) => [n, []]));
const perRun = Object.fromEntries(names.map((n) => [n, []]));
let loads;
try {
  loads = await interleave(RUNS, SIDES, (side, r) => {
    if (r.early || !r.onMap) throw new Error(`${side}: the press came ${r.early ? 'before the pins were drawn' : 'off the map'}`);
    if (Math.abs(r.at.x - r.asked.x) > 1 || Math.abs(r.at.y - r.asked.y) > 1) throw new Error(`${side}: pressed at ${r.at.x}, ${r.at.y}, not at ${r.asked.x}, ${r.asked.y}`);
    gaps[side].push(...r.gaps);
    if (r.drawGaps) drawGaps[side].push(...r.drawGaps);
    perRun[side].push(r.gaps);
  });
} finally {
  await shutdown();
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}

/** The p-th percentile (nearest rank) of a list of numbers. */
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const slow = (xs) => xs.filter((g) => g > SLOW).length / xs.length;
const range = (vals, f, unit) => `runs ${Math.min(...vals).toFixed(f)}–${Math.max(...vals).toFixed(f)}${unit}`;
const line = (xs, runs) =>
  `90th percentile ${pct(xs, 90).toFixed(1)} ms (${range(runs.map((g) => pct(g, 90)), 1, ' ms')}), ` +
  `over ${SLOW} ms ${(100 * slow(xs)).toFixed(0)}% of frames (${range(runs.map((g) => 100 * slow(g)), 0, '%')}); ` +
  `median ${median(xs).toFixed(1)} ms (${range(runs.map((g) => median(g)), 1, ' ms')}); ${(xs.length / runs.length).toFixed(0)} frames a drag`;

console.log(`places: ${N}, runs: ${RUNS} (a fresh program or context each), drag: ${STEPS} moves of ${MOVE.x}, ${MOVE.y} px; load averages: ${loads.join(' | ')}`);
console.log(`same on both sides: viewport ${viewportText(viewport)} (the program's maximized window, given to Chromium); the real clock (zone ${ZONE}); drawing in software; fresh data every run; the same press point`);
if (BASE) console.log(`program before: ${BASE}`);
const width = Math.max(...names.map((n) => n.length)) + 2;
console.log('gaps between the page\'s animation frames during the drag, over all runs\' frames (the runs\' own figures in brackets):');
for (const side of names) console.log(`  ${(side + ':').padEnd(width)}${line(gaps[side], perRun[side])}`);
const ratio = (p, q) => (pct(gaps[p], 90) / pct(gaps[q], 90)).toFixed(2);
console.log(`  program / Chromium, 90th percentile: ${ratio('program', 'chromium')}×${BASE ? `; program / program before: ${ratio('program', 'program before')}×` : ''}; one frame at 60 a second: 16.7 ms`);
console.log('gaps between the window\'s draws during the drag (test build):');
for (const side of names.filter((s) => drawGaps[s].length)) {
  const xs = drawGaps[side];
  console.log(`  ${(side + ':').padEnd(width)}90th percentile ${pct(xs, 90).toFixed(1)} ms, over ${SLOW} ms ${(100 * slow(xs)).toFixed(0)}%, median ${median(xs).toFixed(1)} ms; ${(xs.length / RUNS).toFixed(0)} draws a drag`);
}
