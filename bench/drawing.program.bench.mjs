// How the window draws, side by side in the real program (the test build, every outside
// service answered by the fixture proxy), runs interleaved, a fresh program with fresh data
// and cache folders each run:
//   software    the program's own choice on a machine whose GL is drawn in software (or not
//               at all): drawing in software without compositing; the engine then leaves
//               backdrop filters out and the page draws its blurs itself (the map under
//               the busy overlay, the copy of the map under the Karte/Satellit switch);
//   composited  WEBKIT_FORCE_COMPOSITING_MODE=1 (which the program's drawing rule honours):
//               the engine composites through GL (here llvmpipe, where there is no GPU) and
//               draws the backdrop filters itself; the page draws none;
//   no blurs    drawing in software with the page's blurs taken out by an init script
//               (the engine's media query for 3D transforms answered as where it
//               composites, and the blur filters overridden): as the program drew before
//               the page drew the blurs, which it showed sharp.
// Each run, in one program: a search that finds 200 places (the busy overlay shows while
// the place database takes 300 ms to answer); a drag of the map by real input (xdotool:
// press, 60 moves of 4, 2 px about 16 ms apart, release); three zooms in and three out by
// the zoom buttons, one every 0.7 s; then the memory of the web process.
// Figures per side, the median over the runs with minimum and maximum:
//   search   the place database's answer → the window's draw of the frame that shows the
//            list, chips and pins (the test build logs each draw, PV_TEST_DRAWS; see
//            frameMarks in screen-probe.mjs: the first draw after the frame's work in the
//            page; composited, the engine's compositor draws the frame after that work
//            as well); beside it, when all was in the document and when the next frame
//            began;
//   drag     the 90th percentile of the gaps between the page's animation frames from the
//            press to the release, and the share of gaps over 33 ms (a frame the user sees
//            stutter); the window's draws during the drag beside, as a check;
//   zoom     the same of the page's animation frames over the 4.2 s of zooming, and their
//            number;
//   CPU      beside: the CPU time of the program's own process (which puts the frames in
//            the window) and the web process, all threads, from the press to 1.5 s
//            after the release, and over the zooms, in all and per frame (little moved by
//            the machine's load, unlike the gaps);
//   memory   the web process's PSS and RSS (MB) after all that; the whole program's PSS
//            (with the network process and the program itself) beside.
// Same on every side: the viewport of the maximized window, the real clock and the zone
// Europe/Berlin, the same press point (which the page names once its pins are drawn).
// Run (DISPLAY with a window manager, xdotool): node bench/drawing.program.bench.mjs [runs]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, interleave, sleep, windowDraws, drawOf, memoryOf, processTree } from './program-kit.mjs';
import { frameMarks, probe, gridSearchRoutes } from './screen-probe.mjs';
import { median } from './lib.mjs';

const args = process.argv.slice(2);
const RUNS = Math.max(3, Number(args.find((a) => /^\d+$/.test(a))) || 5);
const N = 200;
const STEPS = 60;
const MOVE = { x: 4, y: 2 };
const ZONE = 'Europe/Berlin';
const SLOW = 33; // ms: a gap of two screen refreshes or more

// Before the page's own script, on the "no blurs" side: the engine's media query for 3D
// transforms answers as where it composites (so the switch gets no copy of the map), and
// the blur filters that the page's styles give the map and the page are overridden.
const NO_BLURS = `(() => {
  const own = window.matchMedia.bind(window);
  window.matchMedia = (q) => (String(q).replace(/\\s/g, '') === '(-webkit-transform-3d)'
    ? { matches: true, media: q, onchange: null, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }
    : own(q));
  const style = document.createElement('style');
  style.textContent = '.mapwrap > #map, .app { filter: none !important; clip-path: none !important; }';
  document.addEventListener('DOMContentLoaded', () => document.head.append(style));
})();`;

const SIDES = {
  software: { env: {}, drawing: 'software', copy: true },
  composited: { env: { WEBKIT_FORCE_COMPOSITING_MODE: '1' }, drawing: 'composited', copy: false },
  'no blurs': { env: {}, drawing: 'software', copy: false, init: NO_BLURS },
};

// The page names its press point by asking the fixture proxy for bench.test/ready, and
// the ends of the drag and of the zooms by bench.test/mark.
let ready = null;
let mark = null;
const routes = {
  ...gridSearchRoutes(N),
  'bench.test/ready': (req, url) => {
    ready?.({ x: Number(url.searchParams.get('x')), y: Number(url.searchParams.get('y')) });
    return { body: { ok: true } };
  },
  'bench.test/mark': (req, url) => {
    mark?.(url.searchParams.get('at'));
    return { body: { ok: true } };
  },
};

/** The CPU time (ms, user and system, all threads) that the processes `pids` have used. */
function cpuOf(pids) {
  let ticks = 0;
  for (const pid of pids) {
    const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    ticks += Number(f[11]) + Number(f[12]);
  }
  return (ticks * 1000) / TICKS;
}
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const work = mkdtempSync(path.join(tmpdir(), 'pv-drawing-bench-'));
const proxy = await startFixtureProxy(routes);

// In the page, after frameMarks and probe: the search, the drag (made by the benchmark once
// the page has named the press point), the zooms.
async function session({ zooms }) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (s) => document.querySelector(s);
  // Whether the busy overlay blurred the map while it showed (the page's or no blur).
  let busyFilter = null;
  const busy = new MutationObserver(() => {
    if (!$('#loading').hidden && busyFilter === null) busyFilter = getComputedStyle($('#map')).filter;
  });
  busy.observe($('#loading'), { attributes: true, attributeFilter: ['hidden'] });
  const search = await window.__screenSearch({ city: 'Bielefeld' });
  busy.disconnect();
  await sleep(1000);

  let up = false;
  let press = null;
  const times = [];
  const released = new Promise((resolve) => {
    window.addEventListener('pointerdown', (ev) => {
      press = { onMap: !!(ev.target instanceof Element && ev.target.closest('#map')), at: { x: ev.clientX, y: ev.clientY } };
      const tick = () => {
        times.push(performance.now());
        if (!up) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    }, { capture: true, once: true });
    window.addEventListener('pointerup', () => { up = true; resolve(); }, { capture: true, once: true });
  });
  const box = $('#map').getBoundingClientRect();
  const from = { x: Math.round(box.left + box.width * 0.3), y: Math.round(box.top + box.height * 0.4) };
  await fetch(`https://bench.test/ready?x=${from.x}&y=${from.y}`);
  await released;
  await sleep(100);
  const drag = { gaps: times.slice(1).map((t, i) => t - times[i]), from: times[0] + performance.timeOrigin,
    to: times.at(-1) + performance.timeOrigin, ...press, asked: from };
  await sleep(1500);
  await fetch('https://bench.test/mark?at=dragged');

  const frames = [];
  let last = 0;
  let run = true;
  const loop = (t) => {
    if (last) frames.push(t - last);
    last = t;
    if (run) requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  for (let i = 0; i < zooms; i++) {
    $(i < zooms / 2 ? '.leaflet-control-zoom-in' : '.leaflet-control-zoom-out').click();
    await sleep(700);
  }
  run = false;
  await fetch('https://bench.test/mark?at=zoomed');
  return { search, drag, zoom: frames, busyFilter, copy: !!$('.viewseg .seg-backdrop') };
}

async function once(run, name) {
  const side = SIDES[name];
  const told = new Promise((resolve) => (ready = resolve));
  const p = launch(work, `run${run}-${name.replace(' ', '-')}`, {
    initScript: `${side.init ?? ''}(${frameMarks})(); (${probe})({ n: ${N} });`,
    evalScript: `
      if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
      try {
        return { session: JSON.stringify(await (${session})({ zooms: 6 })) };
      } catch (e) {
        return { session: JSON.stringify({ failed: String((e && (e.stack || e.message)) || e) }) };
      }`,
    proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1', PV_TEST_DRAWS: '1', TZ: ZONE, ...side.env },
  });
  try {
    const ended = p.exited.then(() => { throw new Error(`${name} ended before the drag: ${p.stderr()}`); });
    ended.catch(() => {});
    const from = await Promise.race([told, ended]);
    const webs = processTree(p.child.pid).filter((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProc'));
    if (webs.length !== 1) throw new Error(`${name}: ${webs.length} web processes`);
    const cpu = {};
    const drawers = [p.child.pid, webs[0]];
    mark = (at) => (cpu[at] = cpuOf(drawers));
    const win = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(p.child.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
    const xd = (...a) => execFileSync('xdotool', a.map(String));
    xd('mousemove', '--window', win, from.x, from.y);
    await sleep(200);
    cpu.pressed = cpuOf(drawers);
    xd('mousedown', 1);
    for (let i = 1; i <= STEPS; i++) {
      xd('mousemove', '--window', win, from.x + i * MOVE.x, from.y + i * MOVE.y);
      await sleep(16);
    }
    xd('mouseup', 1);
    // Handed over as JSON text, which takes any value the page gives (the engine hands
    // over only some types of value), a failure in the page as its text.
    const r = JSON.parse((await p.result((e) => 'session' in e, 60000)).session);
    if (r.failed) throw new Error(`${name}: in the page: ${r.failed}`);
    const lines = p.lines();
    const drawing = lines.find((l) => l.startsWith('drawing '));
    if (drawing !== `drawing ${side.drawing}`) throw new Error(`${name}: ${drawing}, not drawing ${side.drawing}`);
    if (r.copy !== side.copy) throw new Error(`${name}: the switch has ${r.copy ? 'a' : 'no'} copy of the map`);
    if (!r.drag.onMap) throw new Error(`${name}: the press came off the map`);
    if (Math.abs(r.drag.at.x - r.drag.asked.x) > 1 || Math.abs(r.drag.at.y - r.drag.asked.y) > 1) {
      throw new Error(`${name}: pressed at ${r.drag.at.x}, ${r.drag.at.y}, not at ${r.drag.asked.x}, ${r.drag.asked.y}`);
    }
    const draws = windowDraws(lines);
    const shown = drawOf(draws, r.search);
    if (shown === undefined) throw new Error(`${name}: no draw of the window after the search's frame`);
    const inDrag = draws.filter((t) => t >= r.drag.from && t <= r.drag.to);
    const memory = memoryOf(p.child.pid);
    const web = memory.procs.filter((x) => x.name.startsWith('WebKitWebProc'));
    if (web.length !== 1) throw new Error(`${name}: ${web.length} web processes`);
    return {
      search: { shown: shown - r.search.at, inDoc: r.search.inDoc - r.search.at, next: r.search.next - r.search.at },
      drag: r.drag.gaps, dragDraws: inDrag.slice(1).map((t, i) => t - inDrag[i]), zoom: r.zoom,
      cpu: { drag: cpu.dragged - cpu.pressed, zoom: cpu.zoomed - cpu.dragged },
      web: web[0], pss: memory.pss, busyFilter: r.busyFilter,
    };
  } finally {
    ready = null;
    mark = null;
    await p.stop();
  }
}

const names = Object.keys(SIDES);
const out = Object.fromEntries(names.map((n) => [n, []]));
let loads;
try {
  loads = await interleave(RUNS, Object.fromEntries(names.map((n) => [n, (run) => once(run, n)])), (side, r) => out[side].push(r));
} finally {
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}

/** The p-th percentile (nearest rank) of a list of numbers. */
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const slow = (xs) => (100 * xs.filter((g) => g > SLOW).length) / xs.length;
const stat = (xs, f, unit) => `${median(xs).toFixed(f)}${unit} (${Math.min(...xs).toFixed(f)}–${Math.max(...xs).toFixed(f)})`;

const width = Math.max(...names.map((n) => n.length)) + 2;
const rows = [
  ['search: answer → frame shown (window\'s draw)', (r) => r.search.shown, 0, ' ms'],
  ['  answer → list, chips and pins in the document', (r) => r.search.inDoc, 0, ' ms'],
  ['  answer → next frame begun', (r) => r.search.next, 0, ' ms'],
  ['drag: frame gaps, 90th percentile', (r) => pct(r.drag, 90), 1, ' ms'],
  [`drag: gaps over ${SLOW} ms`, (r) => slow(r.drag), 0, '%'],
  ['  frames a drag', (r) => r.drag.length, 0, ''],
  ['  window\'s draws: gaps, 90th percentile', (r) => pct(r.dragDraws, 90), 1, ' ms'],
  ['  CPU (program and web process), press to 1.5 s after the release', (r) => r.cpu.drag, 0, ' ms'],
  ['  CPU (program and web process) per frame of the drag', (r) => r.cpu.drag / r.drag.length, 1, ' ms'],
  ['zoom: frame gaps, 90th percentile', (r) => pct(r.zoom, 90), 1, ' ms'],
  [`zoom: gaps over ${SLOW} ms`, (r) => slow(r.zoom), 0, '%'],
  ['  frames in 4.2 s of zooming', (r) => r.zoom.length, 0, ''],
  ['  CPU (program and web process), 4.2 s of zooming', (r) => r.cpu.zoom, 0, ' ms'],
  ['  CPU (program and web process) per frame of the zooms', (r) => r.cpu.zoom / r.zoom.length, 1, ' ms'],
  ['web process PSS', (r) => r.web.pss, 0, ' MB'],
  ['web process RSS', (r) => r.web.rss, 0, ' MB'],
  ['  whole program PSS', (r) => r.pss, 0, ' MB'],
];
console.log(`places: ${N}, runs: ${RUNS} per side (a fresh program each), interleaved; drag: ${STEPS} moves of ${MOVE.x}, ${MOVE.y} px; load averages: ${loads.join(' | ')}`);
console.log('median over the runs (minimum–maximum):');
for (const [label, f, digits, unit] of rows) {
  console.log(`${label}:`);
  for (const side of names) console.log(`  ${(side + ':').padEnd(width)}${stat(out[side].map(f), digits, unit)}`);
}
const filters = names.map((side) => `${side} ${[...new Set(out[side].map((r) => r.busyFilter))].join(', ')}`);
console.log(`the map's filter while the busy overlay showed: ${filters.join('; ')}`);
