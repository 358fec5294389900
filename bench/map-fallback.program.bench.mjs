// The darkened fallback map in the real program (the test build; software drawing, as the
// program runs): the dark map's tiles fail (404), the OpenStreetMap tiles (a fixture) take
// their place under the darkening filter. Per run, a fresh program with fresh folders:
//   start    from DOMContentLoaded to the load event, and the longest stretch in that
//            second in which the page's main thread could not run a timer (its first frame,
//            painted in software, is the usual one);
//   zooming  once the fallback shows, three zooms in and three out, one every 0.7 s: the
//            frames drawn in those 4.2 s and the 90th percentile of the time between two
//            frames (every frame repaints the whole map through the filter).
// With --base=PATH, one more side: another test build of the program (say, of the main
// branch before a change, with its own "web-extensions" next to it); runs interleaved.
// Medians with minimum and maximum.
// Run (DISPLAY with a window manager): node bench/map-fallback.program.bench.mjs [runs] [--base=PATH]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, PAGE_WAIT } from './program-kit.mjs';
import { median } from './lib.mjs';
import { ESRI } from '../web/src/core/config.js';

const args = process.argv.slice(2);
const RUNS = Math.max(3, Number(args.find((a) => /^\d+$/.test(a))) || 7);
const basePath = args.find((a) => a.startsWith('--base='));
const sides = { program: process.env.PV_TEST_PROGRAM };
if (basePath) sides['program before'] = path.resolve(basePath.slice(7));

const esri = new URL(ESRI).origin;
const proxy = await startFixtureProxy({}, {
  tile: (req, url) => (url.origin === esri ? { status: 404, body: '' } : 'screen-tile-osm.png'),
});
const work = mkdtempSync(path.join(tmpdir(), 'pv-fallback-bench-'));

// Before the page's own script: DOMContentLoaded, load, and every stretch of more than
// 12 ms between two runs of a 2 ms timer in the first 3 s.
const INIT = `(() => {
  const ev = window.__ev = [];
  document.addEventListener('DOMContentLoaded', () => ev.push(['dcl', performance.now()]));
  window.addEventListener('load', () => ev.push(['load', performance.now()]));
  let last = performance.now();
  const tick = () => {
    const n = performance.now();
    if (n - last > 12) ev.push(['gap', last, n - last]);
    last = n;
    if (n < 3000) setTimeout(tick, 2);
  };
  setTimeout(tick, 2);
})();`;

const EVAL = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  ${PAGE_WAIT}
  const shown = await until(() => document.querySelector('#map.osm-dark') &&
    document.querySelectorAll('#map img.leaflet-tile-loaded[src*="openstreetmap"]').length >= 12);
  if (!shown) return { failed: 'the fallback map did not show' };
  await sleep(1500);
  const frames = [];
  let last = 0;
  let run = true;
  const loop = (t) => { if (last) frames.push(t - last); last = t; if (run) requestAnimationFrame(loop); };
  requestAnimationFrame(loop);
  for (let i = 0; i < 6; i++) {
    document.querySelector(i % 2 ? '.leaflet-control-zoom-out' : '.leaflet-control-zoom-in').click();
    await sleep(700);
  }
  run = false;
  const ev = window.__ev;
  const dcl = ev.find((e) => e[0] === 'dcl')[1];
  const load = ev.find((e) => e[0] === 'load')[1];
  const gaps = ev.filter((e) => e[0] === 'gap' && e[1] >= dcl - 2 && e[1] < dcl + 1000).map((e) => e[2]);
  const sorted = frames.sort((a, b) => a - b);
  return { start: { load: load - dcl, block: Math.max(0, ...gaps) },
    zoom: { frames: frames.length, p90: sorted[Math.floor(sorted.length * 0.9)] } };
`;

const out = {};
try {
  for (let round = 0; round < RUNS; round++) {
    const names = Object.keys(sides);
    for (let k = 0; k < names.length; k++) {
      const name = names[(round + k) % names.length];
      const run = launch(work, `${name.replace(' ', '-')}-${round}`, {
        program: sides[name], evalScript: EVAL, initScript: INIT, proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' },
      });
      try {
        const r = await run.result((e) => 'start' in e || 'failed' in e, 60000);
        if (r.failed) throw new Error(`${name}: ${r.failed}`);
        (out[name] ??= []).push(r);
      } finally {
        await run.stop();
      }
    }
  }
} finally {
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}

const line = (xs, unit) => `${median(xs).toFixed(0)}${unit} (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}, n=${xs.length})`;
console.log(`runs: ${RUNS} per side, interleaved; fresh folders every run`);
for (const [name, rs] of Object.entries(out)) {
  console.log(`${name}:`);
  console.log(`  DOMContentLoaded → load:             ${line(rs.map((r) => r.start.load), ' ms')}`);
  console.log(`  longest block after DOMContentLoaded: ${line(rs.map((r) => r.start.block), ' ms')}`);
  console.log(`  frames in 4.2 s of zooming:           ${line(rs.map((r) => r.zoom.frames), '')}`);
  console.log(`  90th percentile between frames:      ${line(rs.map((r) => r.zoom.p90), ' ms')}`);
}
if (out['program before']) {
  const m = (name, f) => median(out[name].map(f));
  const ratio = (f) => (m('program', f) / m('program before', f)).toFixed(2);
  console.log(`program / program before: DOMContentLoaded → load ${ratio((r) => r.start.load)}×, longest block ${ratio((r) => r.start.block)}×, frames ${ratio((r) => r.zoom.frames)}×`);
}
