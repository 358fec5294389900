// What the page's rest costs in the real program: after a search has settled the page
// does nothing for 5 s (no request), and a timer asked every millisecond records how
// long the page's thread was away between two of its turns. The engine module collects
// the script heap two seconds after the page's last request (its tiles, photos,
// forecast: about when the search settles), so its cost shows as a stall in the
// window 1.5-3.5 s into the rest; the figures are the longest stall in that window and
// the longest in the rest of the rest (other programs on the machine cause those too,
// on every side alike), and when the window's came. Three searches
// (three cities) per run, each with its rest; a fresh program with fresh folders for
// every run; every outside service answered by the fixture proxy.
// With --base=PATH, one more side: another test build of the program (say, of the main
// branch before a change, with its own "web-extensions" next to it), for a before/after.
// Runs of the sides alternate. Medians with minimum and maximum over all rests.
//   node bench/soak/rest.mjs [runs=5] [--base=PATH]   (DISPLAY with a window manager)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, load, PAGE_WAIT } from '../program-kit.mjs';
import { CITIES, TILE, cityRoutes } from './cities.mjs';
import { median } from '../lib.mjs';

const args = process.argv.slice(2);
const runs = Number(args.find((a) => /^\d+$/.test(a)) || 5);
const base = args.find((a) => a.startsWith('--base='))?.slice(7);
const sides = { program: process.env.PV_TEST_PROGRAM, ...(base ? { base: path.resolve(base) } : {}) };

const REST = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  ${PAGE_WAIT}
  const cities = ${JSON.stringify(CITIES.map((c) => c.name))};
  const rests = [];
  await sleep(1500);
  for (const name of cities) {
    document.getElementById('city').value = name;
    document.getElementById('goBtn').click();
    await until(() => document.getElementById('place').textContent.includes(name) &&
      document.querySelectorAll('#list .item').length > 0 && document.getElementById('loading').hidden &&
      !document.querySelector('#list .more-load'));
    // Every tile of the map in, then the rest.
    await until(() => [...document.querySelectorAll('.leaflet-tile')].every((t) => t.complete), 10000);
    const start = performance.now();
    let last = start;
    const worst = { window: { ms: 0, at: 0 }, outside: { ms: 0, at: 0 } };
    await new Promise((done) => {
      const tick = () => {
        const now = performance.now();
        const at = last - start; // the stall began there
        const w = at >= 1500 && at < 3500 ? worst.window : worst.outside;
        if (now - last > w.ms) Object.assign(w, { ms: now - last, at });
        last = now;
        if (now - start < 5000) setTimeout(tick, 1); else done();
      };
      setTimeout(tick, 1);
    });
    rests.push(worst);
  }
  return { rests };
`;

// Another build runs in place of the test build that launch() starts (exec, same pid).
const instead = (program) => (program === process.env.PV_TEST_PROGRAM ? [] : ['sh', '-c', 'shift; exec "$0" "$@"', program]);

async function once(program) {
  const work = mkdtempSync(path.join(tmpdir(), 'pv-rest-'));
  const proxy = await startFixtureProxy(cityRoutes(() => {}), { tile: TILE });
  const run = launch(work, 'rest', { evalScript: REST, proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' }, wrap: instead(program) });
  try {
    return (await run.result((e) => 'rests' in e, 90000)).rests;
  } finally {
    await run.stop();
    await proxy.close();
    rmSync(work, { recursive: true, force: true });
  }
}

const f = (x) => x.toFixed(1);
const stat = (xs) => `median ${f(median(xs))} (min ${f(Math.min(...xs))}, max ${f(Math.max(...xs))}, n=${xs.length})`;
const all = Object.fromEntries(Object.keys(sides).map((s) => [s, []]));
for (let r = 0; r < runs; r++) {
  for (const [side, program] of Object.entries(sides)) {
    const rests = await once(program);
    all[side].push(...rests);
    const show = (x) => `${f(x.window.ms)} ms at ${Math.round(x.window.at)} / ${f(x.outside.ms)} ms`;
    console.log(`run ${r + 1} ${side}: longest stall 1.5-3.5 s / elsewhere: ${rests.map(show).join(', ')}; load ${load()}`);
  }
}
console.log('\nLongest stall of the page\'s thread, ms, in a 5 s rest after a search: 1.5-3.5 s into the rest (and when), and elsewhere in it');
for (const [side, program] of Object.entries(sides)) {
  const rs = all[side];
  console.log(`${side} (${program}):\n  1.5-3.5 s ${stat(rs.map((x) => x.window.ms))}, at ${stat(rs.map((x) => x.window.at))}\n  elsewhere ${stat(rs.map((x) => x.outside.ms))}`);
}
