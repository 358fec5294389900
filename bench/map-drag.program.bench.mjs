// Frames of a map drag with 200 pins where the user runs it: the real program (WebKitGTK,
// the test build, every outside service answered by the fixture proxy), with Chromium
// (playwright on Debian's chromium) as the second figure, runs interleaved. One search finds
// 200 places; then the pointer presses on the map, moves 240 × 120 px in 60 steps about
// 16 ms apart and lets go. The page notes the time of every animation frame between the
// press and the release: the gaps between them are the frames of the drag (16.7 ms at 60
// frames a second). In the program the pointer is moved by xdotool on the X display, in
// Chromium by playwright.
// Each run starts a fresh program with fresh data and cache folders.
// With --base=PATH, one more side: another test build of the program (say, of the main
// branch before a change, with its own "web-extensions" next to it), for a before/after.
// Prints per side the median frame gap over all runs' frames, with minimum and maximum of
// the runs' own medians, and the frames per second that median gives.
// Run (DISPLAY with a window manager, xdotool): node bench/map-drag.program.bench.mjs [runs] [--base=PATH]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, interleave, sleep } from './program-kit.mjs';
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

const routes = gridSearchRoutes(N);
const work = mkdtempSync(path.join(tmpdir(), 'pv-drag-bench-'));
const proxy = await startFixtureProxy(routes);

// The program's window is maximized on the screen; the press comes at this place of it,
// inside the map (the page checks that it landed there), after this wait from the start.
const PRESS = { x: 900, y: 500 };
const SETTLE_MS = 7000;

// In the page: one search, then the frames between the next press and release. Whether
// the press came before the search's pins were all drawn, or off the map, is reported.
async function dragFrames({ n }) {
  /* global window, document, performance, requestAnimationFrame */
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let ready = false;
  let up = false;
  let press = null;
  const times = [];
  const released = new Promise((resolve) => {
    window.addEventListener('pointerdown', (ev) => {
      press = { early: !ready, onMap: !!(ev.target instanceof Element && ev.target.closest('#map')) };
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
  window.__dragFrom = { x: Math.round(map.left + map.width * 0.3), y: Math.round(map.top + map.height * 0.4) };
  ready = true;
  await released;
  await sleep(100);
  return { gaps: times.slice(1).map((t, i) => t - times[i]), ...press };
}

async function inProgram(run, program, name) {
  const p = launch(work, `run${run}-${name}`, {
    program,
    evalScript: `
      if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
      return { drag: await (${dragFrames})({ n: ${N} }) };`,
    proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1' },
  });
  try {
    await sleep(SETTLE_MS);
    const win = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(p.child.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
    const xd = (...a) => execFileSync('xdotool', a.map(String));
    xd('mousemove', '--window', win, PRESS.x, PRESS.y);
    await sleep(200);
    xd('mousedown', 1);
    for (let i = 1; i <= STEPS; i++) {
      xd('mousemove', '--window', win, PRESS.x + i * MOVE.x, PRESS.y + i * MOVE.y);
      await sleep(16);
    }
    xd('mouseup', 1);
    return (await p.result((e) => 'drag' in e, 30000)).drag;
  } finally {
    await p.stop();
  }
}

async function inChromium() {
  let out;
  await withScreen({ routes }, async ({ page }) => {
    const frames = page.evaluate(dragFrames, { n: N });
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
const perRun = Object.fromEntries(names.map((n) => [n, []]));
let loads;
try {
  loads = await interleave(RUNS, SIDES, (side, r) => {
    if (r.early || !r.onMap) throw new Error(`${side}: the press came ${r.early ? 'before the pins were drawn' : 'off the map'}`);
    gaps[side].push(...r.gaps);
    perRun[side].push(median(r.gaps));
  });
} finally {
  await shutdown();
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}

console.log(`places: ${N}, runs: ${RUNS} (fresh program each), drag: ${STEPS} moves of ${MOVE.x}, ${MOVE.y} px; load averages: ${loads.join(' | ')}`);
if (BASE) console.log(`program before: ${BASE}`);
const width = Math.max(...names.map((n) => n.length)) + 2;
console.log('frame gap during the drag (median over all frames; min and max of the runs\' medians):');
for (const side of names) {
  const m = median(gaps[side]);
  const runs = perRun[side];
  console.log(`  ${(side + ':').padEnd(width)}${m.toFixed(1)} ms (runs ${Math.min(...runs).toFixed(1)}–${Math.max(...runs).toFixed(1)}), ${(1000 / m).toFixed(0)} frames a second, ${(gaps[side].length / RUNS).toFixed(0)} frames a drag`);
}
const ratio = (p, q) => (median(gaps[p]) / median(gaps[q])).toFixed(2);
console.log(`  program / Chromium: ${ratio('program', 'chromium')}×${BASE ? `; program / program before: ${ratio('program', 'program before')}×` : ''}; one frame at 60 a second: 16.7 ms`);
