// Start-up and memory after load: the program against Debian's MiniBrowser showing the
// same page. The headline is the program against MiniBrowser drawing as the program does
// (full-screen, software rendering), spawn → the first frame after the load event shown;
// the other MiniBrowser sides are extra lines. Same conditions on every side:
//   - the same data-folder treatment: by default every side keeps its own data and cache
//     folders from run to run (as a user's program does; a first run per side fills them
//     and is not counted); with --fresh every run of every side gets new empty folders;
//   - the same clock: the moment of the spawn (wall clock, taken by this script) to the
//     moment the first frame after the page's load event is shown, and to the load event
//     itself (wall clock, performance.timeOrigin + the page's own time, sent by the page
//     itself to a local listener), so no side is polled and no polling delays it. The frame
//     is asked for from the load event; it is shown when the frame after it begins (the
//     start of the second animation frame callback): WebKitGTK drawing in software begins
//     a frame only once the window has taken the one before (bench/screen-probe.mjs; the
//     screen benchmark shows the program's window drawing it within a few ms of then).
//     With composited drawing (MiniBrowser's default) the engine may begin the next frame
//     earlier, so there that moment is a lower bound;
//   - the same network: outside hosts go to a closed local port, so they fail at once (the
//     dark map's tiles fail, and the page puts the darkened fallback map in their place);
//   - memory: PSS and RSS of the process and all its children, 2 s after the load event;
//     also PSS per process (the window's, the web and the network process) and the web
//     process's C heap ([heap] in its smaps), where freed buffers stay unless released.
// Sides: the program (test build: the same program with its test hooks, which it needs to
// be told the page's load moment; software rendering, maximized by the window manager);
// MiniBrowser full-screen with software rendering (WEBKIT_DISABLE_COMPOSITING_MODE=1),
// which is how the program runs (the headline's peer);
// MiniBrowser as it starts by default; MiniBrowser full-screen with its default rendering.
// MiniBrowser's default window is far smaller than the screen, so there the page has less
// to do (6 map tiles instead of 30, a smaller paint): the full-screen sides are the ones
// with the program's amount of work. Each side's viewport is printed with its figures. MiniBrowser opens a
// copy of the page bundle from files; the program serves its own bundle. Both start at the
// bundle's root page, the forwarder, which sends the window on to the page (with --direct,
// MiniBrowser opens the page itself and skips that hop, which the program always makes).
// With --module, one more side: the same program copied into a folder without its
// engine module ("web-extensions" next to the executable), for that module's cost.
// With --base=PATH, one more side: another test build of the program (say, of the main
// branch before a change, with its own "web-extensions" next to it), for a before/after.
// The test builds also log the moment of each step of their start-up (main, the context,
// the settings, GTK, the web context, the window, each request and load); each step is
// shown as its median time after the spawn, so that a gap can be seen where it opens.
// Runs are interleaved (one of each side per round). Medians with minimum and maximum.
//   node bench/startup/run.mjs [runs] [--fresh] [--direct] [--module] [--base=PATH]   (DISPLAY with a window manager)
import { spawn } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, mkdirSync, chmodSync, readFileSync, writeFileSync, copyFileSync, cpSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { memoryOf, load, sleep } from '../program-kit.mjs';
import { median } from '../lib.mjs';

const args = process.argv.slice(2);
const fresh = args.includes('--fresh');
const direct = args.includes('--direct');
const RUNS = Number(args.find((a) => /^\d+$/.test(a)) || 9);
const program = process.env.PV_TEST_PROGRAM;
const MINI = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
if (!existsSync(MINI)) throw new Error(`no MiniBrowser at ${MINI} (package libwebkit2gtk-4.1-0)`);
const work = mkdtempSync(path.join(tmpdir(), 'pv-startup-'));

// The page's moments arrive here as /loaded?side=<name>&t=<load, epoch ms>&f=<frame shown>&….
const loaded = new Map();
const server = http.createServer((req, res) => {
  const u = new URL(req.url, 'http://x');
  if (u.pathname === '/loaded') {
    const n = (k) => Number(u.searchParams.get(k));
    loaded.set(u.searchParams.get('side'), { t: n('t'), f: n('f'), o: n('o'), dcl: n('dcl'), view: u.searchParams.get('view') });
  }
  res.writeHead(204, { 'access-control-allow-origin': '*' });
  res.end();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const port = server.address().port;

// Sent once the first frame after the page's load event is shown (the next frame has
// begun), from the page itself (not the forwarder).
const reporter = (side) => `(function () {
  if (!/\\/pintrel-venly\\/index\\.html$/.test(location.pathname)) return;
  addEventListener('load', function () {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        var f = performance.timeOrigin + performance.now();
        var nav = performance.getEntriesByType('navigation')[0];
        var t = performance.timeOrigin + (nav ? nav.loadEventStart : performance.now());
        var q = '&t=' + t + '&f=' + f + '&o=' + performance.timeOrigin + '&dcl=' + (nav ? performance.timeOrigin + nav.domContentLoadedEventStart : 0) +
          '&view=' + innerWidth + 'x' + innerHeight + 'x' + devicePixelRatio;
        fetch('http://127.0.0.1:${port}/loaded?side=${encodeURIComponent(side)}' + q, { mode: 'no-cors' }).catch(function () {});
      });
    });
  });
})();`;

// MiniBrowser's copy of the page bundle, with the reporter as the page's first script.
const miniDist = path.join(work, 'dist');
cpSync(path.resolve('dist'), miniDist, { recursive: true });
const miniPage = path.join(miniDist, 'pintrel-venly/index.html');
const miniStart = 'file://' + (direct ? miniPage : path.join(miniDist, 'index.html'));
const pageText = readFileSync(miniPage, 'utf8');
function pageFor(side) {
  writeFileSync(miniPage, pageText.replace('<head>', `<head><script>${reporter(side)}</script>`));
}

const closed = 'http://127.0.0.1:9';
const netEnv = { http_proxy: closed, https_proxy: closed, no_proxy: 'localhost,127.0.0.1' };

function folders(side, run) {
  const base = path.join(work, fresh ? `${side}-${run}` : side);
  return { XDG_DATA_HOME: path.join(base, 'data'), XDG_CACHE_HOME: path.join(base, 'cache') };
}

const programSide = (exe, side, folder) => (run) => {
  const init = path.join(work, `${folder}-reporter.js`);
  writeFileSync(init, reporter(side));
  const log = path.join(work, `${folder}.log`);
  writeFileSync(log, '');
  return [exe, [], { PV_TEST_INIT: init, PV_TEST_LOG: log, ...folders(folder, run) }, log];
};

// The steps a test build logged ("mark STEP WALL MONO"), as ms after the spawn at t0;
// a step that comes more than once (a request, a load) is named with its count.
function stepsOf(log, t0) {
  const out = {};
  const seen = {};
  for (const line of readFileSync(log, 'utf8').split('\n')) {
    const m = /^mark (.+) (\d+\.\d+) (\d+\.\d+)$/.exec(line);
    if (!m) continue;
    const n = (seen[m[1]] = (seen[m[1]] || 0) + 1);
    out[n > 1 ? `${m[1]} (${n})` : m[1]] = Number(m[2]) - t0;
  }
  return out;
}

const HEADLINE_PEER = 'MiniBrowser full-screen, software';
const SIDES = {
  program: programSide(program, 'program', 'program'),
  [HEADLINE_PEER]: (run) => {
    pageFor(HEADLINE_PEER);
    return [MINI, ['--full-screen', miniStart], { WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...folders('mini-fs', run) }];
  },
  'MiniBrowser default': (run) => {
    pageFor('MiniBrowser default');
    return [MINI, [miniStart], folders('mini-default', run)];
  },
  'MiniBrowser full-screen': (run) => {
    pageFor('MiniBrowser full-screen');
    return [MINI, ['--full-screen', miniStart], folders('mini-fs-default', run)];
  },
};

const base = args.find((a) => a.startsWith('--base='));
if (base) SIDES['program before'] = programSide(path.resolve(base.slice(7)), 'program before', 'program-before');

if (args.includes('--module')) {
  const bare = path.join(work, 'bare');
  mkdirSync(bare);
  const copy = path.join(bare, path.basename(program));
  copyFileSync(program, copy);
  chmodSync(copy, 0o755);
  const side = 'program without its engine module';
  SIDES[side] = programSide(copy, side, 'program-bare');
}

async function once(side, run) {
  const [cmd, argv, env, log] = SIDES[side](run);
  loaded.delete(side);
  const t0 = Date.now();
  const child = spawn(cmd, argv, { env: { ...process.env, ...netEnv, ...env }, stdio: 'ignore' });
  const end = t0 + 30000;
  while (!loaded.has(side) && Date.now() < end) await sleep(20);
  const l = loaded.get(side);
  const t = l ? l.t - t0 : null;
  const shown = l ? l.f - t0 : null;
  await sleep(2000);
  const mem = memoryOf(child.pid);
  const kind = (name) => (/^WebKitWebProces/.test(name) ? 'web' : /^WebKitNetworkPr/.test(name) ? 'network' : 'window');
  const by = { window: 0, web: 0, network: 0, heap: 0 };
  for (const p of mem.procs) {
    by[kind(p.name)] += p.pss;
    if (kind(p.name) === 'web') by.heap += heapPss(p.pid);
  }
  child.kill('SIGTERM');
  await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
  await sleep(300);
  return { t, shown, view: l?.view, nav: l ? l.o - t0 : null, dcl: l && l.dcl ? l.dcl - t0 : null, ...mem, by, steps: log ? stepsOf(log, t0) : {} };
}

// PSS in MB of the C heap of process `pid` (the [heap] mapping), 0 when it is gone.
function heapPss(pid) {
  try {
    const smaps = readFileSync(`/proc/${pid}/smaps`, 'utf8');
    const at = smaps.search(/^[0-9a-f]+-[0-9a-f]+ .*\[heap\]$/m);
    if (at < 0) return 0;
    return Number(smaps.slice(at).match(/^Pss:\s+(\d+)/m)[1]) / 1024;
  } catch {
    return 0;
  }
}

const fig = Object.fromEntries(Object.keys(SIDES).map((s) => [s, { shown: [], t: [], nav: [], dcl: [], pss: [], rss: [], window: [], web: [], network: [], heap: [], steps: {}, views: new Set() }]));
const loads = [];
try {
  if (!fresh) for (const side of Object.keys(SIDES)) await once(side, 'warm-up'); // fill the kept folders
  for (let run = 0; run < RUNS; run++) {
    loads.push(load());
    const order = Object.keys(SIDES);
    for (let i = 0; i < order.length; i++) {
      const side = order[(i + run) % order.length];
      const r = await once(side, run);
      if (r.t != null) fig[side].t.push(r.t);
      if (r.shown != null) fig[side].shown.push(r.shown);
      if (r.view) fig[side].views.add(r.view);
      if (r.nav != null) fig[side].nav.push(r.nav);
      if (r.dcl != null) fig[side].dcl.push(r.dcl);
      fig[side].pss.push(r.pss);
      fig[side].rss.push(r.rss);
      for (const k of ['window', 'web', 'network', 'heap']) fig[side][k].push(r.by[k]);
      for (const [k, v] of Object.entries(r.steps)) (fig[side].steps[k] ||= []).push(v);
    }
  }
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}

const f = (xs, unit, d = 0) => (xs.length ? `${median(xs).toFixed(d)} ${unit} (min ${Math.min(...xs).toFixed(d)}, max ${Math.max(...xs).toFixed(d)}, n=${xs.length})` : 'no figure');
console.log(`runs: ${RUNS} per side, interleaved; data folders: ${fresh ? 'fresh every run' : 'kept from run to run'}; MiniBrowser starts at ${direct ? 'the page itself (no forwarder)' : 'the forwarder, as the program does'}; load averages: ${loads.join(' | ')}`);
const ratios = (side) => {
  const p = fig.program;
  const m = fig[side];
  const r = (k) => (median(p[k]) / median(m[k])).toFixed(2);
  return `start-up to the frame shown ${r('shown')}×, to the load event ${r('t')}×, PSS ${r('pss')}×, RSS ${r('rss')}×`;
};
if (fig[HEADLINE_PEER].shown.length && fig.program.shown.length) {
  const p = fig.program;
  const m = fig[HEADLINE_PEER];
  console.log(`headline: program against ${HEADLINE_PEER} (drawing as the program does):`);
  console.log(`  spawn → first frame after load shown: program ${f(p.shown, 'ms')}; ${HEADLINE_PEER} ${f(m.shown, 'ms')}`);
  console.log(`  PSS after load: program ${f(p.pss, 'MB')}; ${HEADLINE_PEER} ${f(m.pss, 'MB')}`);
  console.log(`  RSS after load: program ${f(p.rss, 'MB')}; ${HEADLINE_PEER} ${f(m.rss, 'MB')}`);
  console.log(`  program / ${HEADLINE_PEER}: ${ratios(HEADLINE_PEER)}`);
}
for (const [side, v] of Object.entries(fig)) {
  console.log(`${side} (viewport ${[...v.views].join(', ') || 'not reported'}):`);
  console.log(`  spawn → first frame after load shown: ${f(v.shown, 'ms')}`);
  console.log(`  spawn → load event:           ${f(v.t, 'ms')}`);
  console.log(`    of which spawn → the page's navigation start: ${f(v.nav, 'ms')}`);
  console.log(`    spawn → DOMContentLoaded:                     ${f(v.dcl, 'ms')}`);
  console.log(`  PSS, all processes after load: ${f(v.pss, 'MB')}`);
  console.log(`  RSS, all processes after load: ${f(v.rss, 'MB')}`);
  console.log(`    PSS of the window's process: ${f(v.window, 'MB')}`);
  console.log(`    PSS of the web process:      ${f(v.web, 'MB')}, of it the C heap ${f(v.heap, 'MB')}`);
  console.log(`    PSS of the network process:  ${f(v.network, 'MB')}`);
  const steps = Object.entries(v.steps).sort((a, b) => median(a[1]) - median(b[1]));
  if (steps.length) console.log('  its steps, ms after the spawn:');
  for (const [k, xs] of steps) console.log(`    ${k.padEnd(60)} ${f(xs, 'ms')}`);
}
for (const side of Object.keys(SIDES).filter((s) => s !== 'program' && s !== HEADLINE_PEER)) {
  if (!fig[side].shown.length || !fig.program.shown.length) continue;
  console.log(`extra: program / ${side}: ${ratios(side)}`);
}
