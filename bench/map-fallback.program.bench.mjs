// The darkened fallback map in the real program (the test build; software drawing, as the
// program runs): the dark map's tiles fail (404), the OpenStreetMap tiles (a fixture) take
// their place under the darkening filter. Per run, a fresh program with fresh folders:
//   start    (headline) from DOMContentLoaded to the window's draw of the frame that shows
//            the fallback with 12 of its tiles loaded (the test build logs each draw of
//            the window, PV_TEST_DRAWS; see frameMarks in screen-probe.mjs); beside it, from
//            DOMContentLoaded to the load event, and the longest stretch in the second
//            after it in which the page's main thread could not run a timer (its first
//            frame, painted in software, is the usual one);
//   zooming  once the fallback shows, three zooms in and three out, one every 0.7 s: the
//            90th percentile of the gaps between the page's animation frames in those
//            4.2 s and the share of gaps over 33 ms (headline), the median gap and the
//            number of frames beside (every frame repaints the whole map through the filter).
// With --base=PATH, one more side: another test build of the program (say, of the main
// branch before a change, with its own "web-extensions" next to it); runs interleaved.
// Medians with minimum and maximum.
// Run (DISPLAY with a window manager): node bench/map-fallback.program.bench.mjs [runs] [--base=PATH]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, PAGE_WAIT, load, windowDraws, drawOf } from './program-kit.mjs';
import { frameMarks } from './screen-probe.mjs';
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
// 12 ms between two runs of a 2 ms timer in the first 3 s; the marks of the frame that
// first shows the fallback with 12 tiles loaded (nothing forced: a class change is watched).
const INIT = `(${frameMarks})(); (() => {
  const ev = window.__ev = [];
  const shows = () => document.querySelector('#map.osm-dark') &&
    document.querySelectorAll('#map img.leaflet-tile-loaded[src*="openstreetmap"]').length >= 12;
  document.addEventListener('DOMContentLoaded', () => {
    ev.push(['dcl', performance.now()]);
    const watch = new MutationObserver(() => {
      if (!shows()) return;
      watch.disconnect();
      window.__frameMarks([]).then((m) => (window.__shown = m));
    });
    watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  });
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
  const shown = await until(() => window.__shown);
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
  return { start: { load: load - dcl, block: Math.max(0, ...gaps), dcl, marks: window.__shown },
    zoom: { frames: frames.length, p90: sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.9) - 1)],
      slow: frames.filter((g) => g > 33).length / frames.length, median: sorted[Math.floor(sorted.length / 2)] } };
`;

const out = {};
const loads = [];
try {
  for (let round = 0; round < RUNS; round++) {
    loads.push(load());
    const names = Object.keys(sides);
    for (let k = 0; k < names.length; k++) {
      const name = names[(round + k) % names.length];
      const run = launch(work, `${name.replace(' ', '-')}-${round}`, {
        program: sides[name], evalScript: EVAL, initScript: INIT, proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1', PV_TEST_DRAWS: '1' },
      });
      try {
        const r = await run.result((e) => 'start' in e || 'failed' in e, 60000);
        if (r.failed) throw new Error(`${name}: ${r.failed}`);
        const drawn = drawOf(windowDraws(run.lines()), r.start.marks);
        if (drawn === undefined) throw new Error(`${name}: no draw of the window after the fallback's frame`);
        r.start.shown = drawn - r.start.dcl;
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
console.log(`runs: ${RUNS} per side, interleaved; fresh folders every run; load averages: ${loads.join(' | ')}`);
for (const [name, rs] of Object.entries(out)) {
  console.log(`${name}:`);
  console.log(`  DOMContentLoaded → fallback shown (window's draw): ${line(rs.map((r) => r.start.shown), ' ms')}`);
  console.log(`    DOMContentLoaded → load:               ${line(rs.map((r) => r.start.load), ' ms')}`);
  console.log(`    longest block after DOMContentLoaded:  ${line(rs.map((r) => r.start.block), ' ms')}`);
  console.log(`  zooming, 90th percentile between frames: ${line(rs.map((r) => r.zoom.p90), ' ms')}`);
  console.log(`  zooming, share of gaps over 33 ms:       ${line(rs.map((r) => 100 * r.zoom.slow), '%')}`);
  console.log(`    median gap between frames:            ${line(rs.map((r) => r.zoom.median), ' ms')}`);
  console.log(`    frames in 4.2 s of zooming:            ${line(rs.map((r) => r.zoom.frames), '')}`);
}
if (out['program before']) {
  const m = (name, f) => median(out[name].map(f));
  const ratio = (f) => (m('program', f) / m('program before', f)).toFixed(2);
  console.log(`program / program before: fallback shown ${ratio((r) => r.start.shown)}×, zooming 90th percentile ${ratio((r) => r.zoom.p90)}×, DOMContentLoaded → load ${ratio((r) => r.start.load)}×, longest block ${ratio((r) => r.start.block)}×, frames ${ratio((r) => r.zoom.frames)}×`);
}
