// Shared pieces of the benchmarks that run the real program (the test build with its
// hooks): starting it with its outside services answered by the fixture proxy, reading
// one evaluated result, and the memory of a process with all its children.
//   PV_TEST_PROGRAM  the test build (default: build/src/main/pintrel-venly-test)
// Needs DISPLAY (Xvfb with a window manager, so that the window opens maximized).
import { execFileSync } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';

process.env.PV_TEST_PROGRAM ||= path.resolve('build/src/main/pintrel-venly-test');
if (!existsSync(process.env.PV_TEST_PROGRAM)) throw new Error(`no test build at ${process.env.PV_TEST_PROGRAM}`);
if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (start Xvfb and a window manager)');

const { launch, sleep, PAGE_WAIT } = await import('../tests/program/launch.js');
const { startFixtureProxy } = await import('../tests/program/fixture-proxy.js');
export { launch, sleep, startFixtureProxy, PAGE_WAIT };

/**
 * The page's viewport in the program: { width, height, scale } (innerWidth, innerHeight,
 * devicePixelRatio) of a fresh program's window on this display, maximized by the window
 * manager, for a Chromium side to be given the same.
 */
export async function programViewport(work, { program = process.env.PV_TEST_PROGRAM } = {}) {
  const p = launch(work, 'viewport', {
    program,
    evalScript: `
      if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
      return { viewport: { width: innerWidth, height: innerHeight, scale: devicePixelRatio } };`,
  });
  try {
    return (await p.result((e) => 'viewport' in e, 30000)).viewport;
  } finally {
    await p.stop();
  }
}

/** "1920×1061 at 1×" */
export const viewportText = (v) => `${v.width}×${v.height} at ${v.scale}×`;

/**
 * The moments (wall clock, ms) at which a test build started with PV_TEST_DRAWS drew its
 * web view into the window, from its log lines.
 */
export function windowDraws(lines) {
  return lines.filter((l) => l.startsWith('drawn ')).map((l) => Number(l.split(' ')[1]));
}

/**
 * The window's draw that shows the frame of `marks` (see frameMarks in screen-probe.mjs),
 * in the page's time, or undefined: the first draw after the frame's work in the page was
 * done. No earlier draw can show it: the page hands a frame over only once it is painted.
 * A draw of the frame before could come later only if the window fell behind by all of
 * this frame's work, since the page began this frame once the window had taken that one;
 * the screen benchmark prints how these draws line up with the next frame's start.
 */
export function drawOf(draws, marks) {
  const end = marks.epoch + marks.end;
  const d = draws.find((t) => t >= end);
  return d === undefined ? undefined : d - marks.epoch;
}

/** The process `pid` and all its descendants. */
export function processTree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      const kids = execFileSync('ps', ['--ppid', String(all[i]), '-o', 'pid='], { encoding: 'utf8' })
        .split('\n').map((s) => Number(s.trim())).filter(Boolean);
      all.push(...kids);
    } catch { /* none */ }
  }
  return all;
}

/**
 * PSS, RSS, anonymous and private memory in MB of `pid` and its descendants, and of each
 * process by name: { pss, pssFile, rss, anon, priv, procs: [{ pid, name, pss, pssFile, rss, anon, priv }] }.
 * PSS shares the pages used by several processes among them, so the sum over the tree
 * counts each page once; but the share of a library's pages (in `pssFile`, the PSS of
 * mapped files) also falls and rises as other programs on the machine map the same
 * library. Private memory (pages no other process maps) does not depend on other programs.
 */
export function memoryOf(pid) {
  const procs = [];
  for (const p of processTree(pid)) {
    try {
      const roll = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = (k) => Number(roll.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm'))[1]);
      const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      procs.push({ pid: p, name, pss: kb('Pss') / 1024, pssFile: kb('Pss_File') / 1024, rss: kb('Rss') / 1024,
        anon: kb('Anonymous') / 1024, priv: (kb('Private_Clean') + kb('Private_Dirty')) / 1024 });
    } catch { /* gone */ }
  }
  const sum = (k) => procs.reduce((a, x) => a + x[k], 0);
  return { pss: sum('pss'), pssFile: sum('pssFile'), rss: sum('rss'), anon: sum('anon'), priv: sum('priv'), procs };
}

/** The load average of the machine, to be printed with the figures. */
export function load() {
  return readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

/**
 * Runs each side of `sides` (name → async (run) → result) once a round for `runs` rounds,
 * in a turning order (round r begins with side r), handing each result to
 * `take(side, result)`; returns the machine's load average at the start of each round.
 */
export async function interleave(runs, sides, take) {
  const names = Object.keys(sides);
  const loads = [];
  for (let run = 0; run < runs; run++) {
    loads.push(load());
    for (let i = 0; i < names.length; i++) {
      const side = names[(i + run) % names.length];
      take(side, await sides[side](run));
    }
  }
  return loads;
}
