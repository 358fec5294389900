// Where the drawing of a search's frame goes in the real program (WebKitGTK drawing in
// software, the test build, every outside service answered by the fixture proxy): one
// program, one search to warm it, then rounds of the same search with 200 places, each
// round once per variant in a turning order, a variant being extra style rules put on the
// page before its search (say, a box hidden or an effect left out), as in
// screen-styles.program.bench.mjs. While the rounds run, perf samples the web process's main
// thread (its CPU time, 2000 samples a second) and notes each new drawing buffer the engine
// makes for a frame (it makes one per frame, memfd_create, before it paints into it).
// Per search, from the place database's answer parsed to the end of the frame's work in
// the page (see frameMarks in screen-probe.mjs):
//   shown     wall clock, the answer → the window's draw of the frame (as the styles
//             benchmark; on a loaded machine it also holds the time spent waiting for a core);
//   CPU       the main thread's CPU time in that span (samples × 0.5 ms), which waiting
//             does not inflate, split at the frame's drawing buffer into
//   before    script, style and layout (and the frame's animation frame callbacks),
//   painting  the engine painting the frame into the buffer, and of it the kernel's part
//             (mostly first touches of fresh memory: the buffer itself, offscreen layers).
// The engine is stripped of its symbols, so perf names no function inside it: leaving a box
// or an effect out is how its share is found. Median with minimum and maximum per variant.
// Needs perf (Debian package linux-perf) and the right to trace the program (root here).
// Run (DISPLAY with a window manager):
//   node bench/screen-paint.program.bench.mjs [rounds] [--variant='NAME=CSS' …]
// Without --variant, the boxes and effects of the survey screen one by one.
import { mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { launch, startFixtureProxy, load, windowDraws, drawOf, processTree } from './program-kit.mjs';
import { probe, frameMarks, gridSearchRoutes } from './screen-probe.mjs';
import { median } from './lib.mjs';

const args = process.argv.slice(2);
const ROUNDS = Math.max(3, Number(args.find((a) => /^\d+$/.test(a))) || 8);
const N = 200;
const NOW = new Date('2025-06-20T10:00:00+02:00');
const HZ = 2000;

const BOXES = {
  'nothing drawn (the page hidden)': 'body{visibility:hidden!important}',
  'map tiles hidden': '#map .leaflet-tile-pane{visibility:hidden}',
  'map: base tiles hidden': '#map .leaflet-tile-pane>.leaflet-layer:nth-child(1){visibility:hidden}',
  'map: label tiles hidden': '#map .leaflet-tile-pane>.leaflet-layer:nth-child(2){visibility:hidden}',
  'map tiles blended at rest (plus-lighter)': '#map img.leaflet-tile{mix-blend-mode:plus-lighter!important}',
  'pins hidden': '#map .leaflet-marker-pane{visibility:hidden}',
  'pins: shadow image left out': '#map.pin-art .pins .pin:not(.sel)::before{display:none}',
  'pins: square, no ring': '.pin{border-radius:0!important;border:0!important}',
  'sun lines and labels hidden': '#map .leaflet-overlay-pane,#map .sunmark{visibility:hidden}',
  'list rows hidden': '#list{visibility:hidden}',
  'list rows: square corners and dots': '.item,.dot{border-radius:0!important}',
  'chips hidden': '#chips{visibility:hidden}',
  'right column hidden': '.right{visibility:hidden}',
  'right: sun chart hidden': '.sunsvg{visibility:hidden}',
  'right: flat tiles (no radius, no inset shadows)': '.card,.tm,.wh,.now>div{border-radius:0!important;box-shadow:none!important}',
  'title bar and search bar hidden': '.tb,.bar{visibility:hidden}',
  'search button: no shadows, no gradient': '.mbtn{box-shadow:none!important;background:#a070f0!important}',
  'sparkles hidden': '.magic canvas{display:none}',
};
const given = args.filter((x) => x.startsWith('--variant='));
const VARIANTS = { 'as built': '' };
if (given.length === 0) Object.assign(VARIANTS, BOXES);
for (const a of given) {
  const v = a.slice('--variant='.length);
  const at = v.indexOf('=');
  if (at < 1) throw new Error(`a variant is NAME=CSS: ${a}`);
  VARIANTS[v.slice(0, at)] = v.slice(at + 1);
}

try {
  execFileSync('perf', ['--version'], { stdio: 'ignore' });
} catch {
  throw new Error('perf is missing (Debian package linux-perf)');
}

// In the page: the rounds, each a search per variant, the frames way.
async function rounds({ variants, rounds: count }) {
  /* global window, document */
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frameEnd = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const extra = document.createElement('style');
  document.head.append(extra);
  const names = Object.keys(variants);
  const out = [];
  await window.__screenSearch();
  await sleep(1000);
  for (let round = 0; round < count; round++) {
    for (let i = 0; i < names.length; i++) {
      const name = names[(i + round) % names.length];
      extra.textContent = variants[name];
      await frameEnd();
      await sleep(250);
      out.push({ name, ...(await window.__screenSearch()) });
      await sleep(450);
    }
  }
  return out;
}

// perf's samples and buffer notes of thread `tid`: [{ t (ms, monotonic), buffer, kernel }].
function perfEvents(file, tid) {
  const text = execFileSync('perf', ['script', '-i', file, '-F', 'event,time,tid,ip,dso'], { encoding: 'utf8', maxBuffer: 1 << 28 });
  const out = [];
  for (const line of text.split('\n')) {
    const m = line.match(/^\s*(\d+)\s+([\d.]+):\s+(\S+):.*\((.*)\)\s*$/) || line.match(/^\s*(\d+)\s+([\d.]+):\s+(\S+):/);
    if (!m || Number(m[1]) !== tid) continue;
    out.push({ t: Number(m[2]) * 1000, buffer: m[3].includes('memfd_create'), kernel: (m[4] || '').includes('kernel') });
  }
  return out.sort((a, b) => a.t - b.t);
}

const routes = gridSearchRoutes(N);
const work = mkdtempSync(path.join(tmpdir(), 'pv-screen-paint-'));
const data = path.join(work, 'perf.data');
const proxy = await startFixtureProxy(routes);
const loadBefore = load();
let runs;
let events;
let lines;
try {
  const p = launch(work, 'paint', {
    initScript: `(${frameMarks})(); (${probe})({ n: ${N}, now: ${NOW.getTime()} });`,
    evalScript: `
      if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
      return { runs: await (${rounds})(${JSON.stringify({ variants: VARIANTS, rounds: ROUNDS })}) };
    `,
    proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1', PV_TEST_DRAWS: '1' },
  });
  let perf;
  try {
    // The web process, as soon as it is there (its main thread has its process id).
    let web;
    for (let i = 0; i < 200 && !web; i++) {
      await new Promise((r) => setTimeout(r, 50));
      web = processTree(p.child.pid).find((pid) => {
        try {
          return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'WebKitWebProces';
        } catch {
          return false;
        }
      });
    }
    if (!web) throw new Error('no web process');
    perf = spawn('perf', ['record', '-q', '-k', 'CLOCK_MONOTONIC', '-e', 'cpu-clock', '-F', String(HZ),
      '-e', 'syscalls:sys_enter_memfd_create', '-o', data, '-t', String(web)], { stdio: ['ignore', 'inherit', 'inherit'] });
    const perfDone = new Promise((r) => perf.on('exit', r));
    runs = (await p.result((e) => 'runs' in e, 60000 + ROUNDS * Object.keys(VARIANTS).length * 8000)).runs;
    perf.kill('SIGINT');
    await perfDone;
    lines = p.lines();
    events = perfEvents(data, web);
  } finally {
    if (perf && perf.exitCode === null) perf.kill('SIGINT');
    await p.stop();
  }
} finally {
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}

// The draw log gives the wall clock and the monotonic clock at once: the page's marks
// (wall clock through performance.timeOrigin) are placed on perf's clock with it.
const pairs = lines.filter((l) => l.startsWith('drawn ')).map((l) => l.split(' ').slice(1, 3).map(Number));
const wallToMono = median(pairs.map(([wall, mono]) => wall - mono));
const draws = windowDraws(lines);
const per = {};
for (const r of runs) {
  const v = (per[r.name] ??= { shown: [], cpu: [], before: [], painting: [], kernel: [], unsplit: 0 });
  const shown = drawOf(draws, r);
  if (shown !== undefined) v.shown.push(shown - r.at);
  const from = r.epoch + r.at - wallToMono;
  const to = r.epoch + r.end - wallToMono;
  const span = events.filter((e) => e.t >= from && e.t <= to);
  const buffers = span.filter((e) => e.buffer);
  if (!buffers.length) v.unsplit++;
  const cut = buffers.length ? buffers[buffers.length - 1].t : to;
  const ms = (f) => (span.filter((e) => !e.buffer && f(e)).length * 1000) / HZ;
  v.cpu.push(ms(() => true));
  v.before.push(ms((e) => e.t < cut));
  v.painting.push(ms((e) => e.t >= cut));
  v.kernel.push(ms((e) => e.t >= cut && e.kernel));
}

const f = (xs) => (xs.length ? `${median(xs).toFixed(1)} (${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)})` : '–');
const built = median(per['as built'].painting);
console.log(`places: ${N}, rounds: ${ROUNDS} (one program, warm; a search per variant and round); load averages: ${loadBefore} | ${load()}`);
console.log('answer → frame: ms, median (min–max); CPU of the web process\'s main thread, split at the frame\'s drawing buffer');
const rows = [['variant', 'shown (wall)', 'CPU to frame end', 'before painting', 'painting', 'of it kernel', 'painting − as built']];
for (const [name, v] of Object.entries(per)) {
  const d = median(v.painting) - built;
  rows.push([name + (v.unsplit ? ` (${v.unsplit} without a buffer)` : ''), f(v.shown), f(v.cpu), f(v.before), f(v.painting), f(v.kernel), name === 'as built' ? '' : `${d > 0 ? '+' : ''}${d.toFixed(1)}`]);
}
const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
for (const r of rows) console.log('  ' + r.map((c, i) => c.padEnd(widths[i])).join('  ').trimEnd());
