// Memory soak of the real program: searches in three cities, each followed by a
// place selected and picked and another day chosen, every outside service answered
// by the fixture proxy. After the page has loaded and after every search the memory
// of every process of the program is read from /proc/PID/smaps_rollup (PSS and
// anonymous memory; for reference RSS, private memory, and PSS without the shares of
// mapped files: the share of a library's pages rises when other programs on the
// machine that map it end, so those two do not move with other programs).
// After every 10th search the program is also left alone for QUIET ms (the same for
// every variant) and read again, the page and its engine at rest (the engine module
// collects the page's script heap two seconds into a rest, so QUIET stays above that).
//
// Growth per search, from search 10 on, is given three ways:
//   "every search"  least-squares slope over the readings after each search (41 of
//                   them for 50 searches): the script heap grows by tens of MiB between
//                   its collections and drops at each; a line through all readings
//                   follows that saw-tooth's middle, not where two readings fall in it
//   "at rest"       slope over the readings after the quiet periods at 10, 20, ...
//   "every 10th"    slope over the readings at once after searches 10, 20, ... (the
//                   figure this benchmark gave before; a reading can fall anywhere in
//                   the heap's cycle)
//
//   node bench/soak/run.mjs [searches=50] [runs=3] [variants=shipped,web-browser] [quiet=3000]
//
// A variant names the web context's cache model of that run: "shipped" is the
// program as built; "web-browser", "document-browser" and "document-viewer" set it
// through the test build's PV_TEST_CACHE_MODEL. Added to it with "+":
// "limit=MB/s" sets the engine's memory limit and poll interval (PV_TEST_MEMORY_LIMIT);
// "NAME=value" puts a variable into the environment the program and its engine
// processes start with (e.g. "shipped+GLIBC_TUNABLES=glibc.malloc.arena_max=2").
// With PV_SOAK_SMAPS=folder, every reading at 0, 10, 20, ... also keeps /proc/PID/smaps of each process
// there (VARIANT-PROCESS-SEARCHES.smaps), to find which mappings grow.
// Runs of the variants alternate.
// Needs DISPLAY (an Xvfb with a window manager) and the test build (PV_TESTS=ON), in
// PV_TEST_PROGRAM or build/.
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, memoryOf, load, PAGE_WAIT } from '../program-kit.mjs';
import { CITIES, TILE, cityRoutes } from './cities.mjs';
import { median } from '../lib.mjs';

const searches = Number(process.argv[2] || 50);
const runs = Number(process.argv[3] || 3);
const variants = (process.argv[4] || 'shipped,web-browser').split(',');
const QUIET = Number(process.argv[5] || 3000);

// Memory of every process of the program, in MiB: the totals and each process by name.
function programMemory(pid) {
  const m = memoryOf(pid);
  const per = {};
  for (const p of m.procs) per[p.name] = p;
  return { per, total: { pss: m.pss, anon: m.anon, rss: m.rss, priv: m.priv, pssNoFile: m.pss - m.pssFile } };
}

const SOAK = (n) => `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  ${PAGE_WAIT}
  const mark = (i) => fetch('https://bench.test/mark?n=' + i).then((r) => r.json());
  const cities = ${JSON.stringify(CITIES.map((c) => c.name))};
  await sleep(1500);
  await mark(0);
  let failed = 0;
  for (let i = 0; i < ${n}; i++) {
    const name = cities[i % cities.length];
    document.getElementById('city').value = name;
    document.getElementById('goBtn').click();
    const ok = await until(() => document.getElementById('place').textContent.includes(name) &&
      document.querySelectorAll('#list .item').length > 0 && document.getElementById('loading').hidden &&
      !document.querySelector('#list .more-load'));
    if (!ok) failed++;
    await sleep(400);
    // A row not picked yet, where there is one (the list builds the rows in view).
    const rows = [...document.querySelectorAll('#list .item')];
    const fresh = rows.filter((r) => !r.querySelector('.fav'));
    const pool = fresh.length ? fresh : rows;
    if (pool.length) pool[(i * 7) % pool.length].click();
    await sleep(400);
    const fav = document.getElementById('favBtn');
    if (fav && !fav.classList.contains('on')) fav.click(); // picked, not taken out again
    const days = document.querySelectorAll('#days .day');
    if (days.length) days[(i + 1) % days.length].click();
    await sleep(600);
    await mark(i + 1);
    if ((i + 1) % 10 === 0) {
      await sleep(${QUIET});
      await mark((i + 1) + '&rest=1');
    }
  }
  return { done: ${n}, failed, picks: Object.keys(JSON.parse(localStorage.getItem('pv.favs') || '{}')).length };
`;

async function soak(variant) {
  const work = mkdtempSync(path.join(tmpdir(), 'pv-soak-'));
  const samples = [];
  let pid = 0;
  const proxy = await startFixtureProxy(cityRoutes((q) => {
    const n = Number(q.get('n'));
    const rest = q.has('rest');
    samples.push({ n, rest, ...programMemory(pid) });
    if (process.env.PV_SOAK_SMAPS && n % 10 === 0) for (const p of memoryOf(pid).procs) {
      const name = `${variant}-${p.name}-${n}${rest ? '-rest' : ''}.smaps`;
      try { writeFileSync(`${process.env.PV_SOAK_SMAPS}/${name}`, readFileSync(`/proc/${p.pid}/smaps`)); } catch { /* gone */ }
    }
  }), { tile: TILE });
  const env = { PV_TEST_IGNORE_TLS: '1' };
  const [model, ...extras] = variant.split('+');
  if (model !== 'shipped') env.PV_TEST_CACHE_MODEL = model;
  for (const x of extras) {
    if (x.startsWith('limit=')) env.PV_TEST_MEMORY_LIMIT = x.slice(6).replace('/', ',');
    else if (/^[A-Z][A-Za-z_]*=/.test(x)) env[x.slice(0, x.indexOf('='))] = x.slice(x.indexOf('=') + 1);
  }
  const run = launch(work, 'soak', { evalScript: SOAK(searches), proxy: proxy.url, env });
  pid = run.child.pid;
  try {
    const end = await run.result((e) => 'done' in e, searches * 30000);
    return { samples, ...end };
  } finally {
    await run.stop();
    await proxy.close();
    rmSync(work, { recursive: true, force: true });
  }
}

const f = (x) => x.toFixed(2);
const stat = (xs) => `${f(median(xs))} (min ${f(Math.min(...xs))}, max ${f(Math.max(...xs))})`;
const results = Object.fromEntries(variants.map((v) => [v, []]));
// The readings of a run: after each search ("every search"), at rest after every 10th
// ("at rest"), and at once after every 10th ("every 10th").
const picked = {
  'every search': (res) => res.samples.filter((s) => !s.rest),
  'at rest': (res) => res.samples.filter((s) => s.rest || s.n === 0),
  'every 10th': (res) => res.samples.filter((s) => !s.rest && s.n % 10 === 0),
};
for (let r = 0; r < runs; r++) {
  for (const v of variants) {
    const res = await soak(v);
    results[v].push(res);
    console.log(`run ${r + 1} ${v}: ${res.failed} searches timed out, ${res.picks} picks; load ${load()}`);
    for (const s of res.samples.filter((x) => x.n % 10 === 0)) {
      const per = Object.entries(s.per).map(([k, m]) => `${k} ${f(m.pss)}/${f(m.anon)}`).join(', ');
      const at = `${String(s.n).padStart(3)}${s.rest ? ' at rest' : '        '}`;
      console.log(`  after ${at}: PSS ${f(s.total.pss)} anon ${f(s.total.anon)} RSS ${f(s.total.rss)} private ${f(s.total.priv)} PSS-files ${f(s.total.pssNoFile)} MiB  [${per}]`);
    }
    console.log(`  anon after each search: ${picked['every search'](res).map((s) => s.total.anon.toFixed(0)).join(' ')}`);
    if (!complete(res)) console.log('  (incomplete)');
  }
}

function complete(res) {
  return [10, searches].every((n) => res.samples.some((s) => s.n === n && !s.rest) && res.samples.some((s) => s.n === n && s.rest));
}

// Least-squares slope, MiB per search, of the readings from search 10 on.
function slope(readings, k) {
  const pts = readings.filter((s) => s.n >= 10).map((s) => [s.n, s.total[k]]);
  const mx = pts.reduce((a, [x]) => a + x, 0) / pts.length;
  const my = pts.reduce((a, [, y]) => a + y, 0) / pts.length;
  return pts.reduce((a, [x, y]) => a + (x - mx) * (y - my), 0) / pts.reduce((a, [x]) => a + (x - mx) ** 2, 0);
}

console.log(`\nGrowth per search from search 10 to search ${searches} (least-squares slope), all processes, MiB: median (min, max) over ${runs} runs; quiet period ${QUIET} ms`);
for (const v of variants) {
  const done = results[v].filter(complete);
  if (!done.length) { console.log(`${v}: no complete run`); continue; }
  console.log(`${v}:`);
  for (const [name, pick] of Object.entries(picked)) {
    const of = (k) => stat(done.map((res) => slope(pick(res), k)));
    console.log(`  ${name.padEnd(12)} PSS ${of('pss')}, anon ${of('anon')}, RSS ${of('rss')}, private ${of('priv')}, PSS without files ${of('pssNoFile')}`);
  }
  const level = (res, n, k, rest) => res.samples.find((s) => s.n === n && !!s.rest === rest).total[k];
  const lv = (n, k, rest) => stat(done.map((res) => level(res, n, k, rest)));
  console.log(`  PSS at load ${lv(0, 'pss', false)}; after ${searches} at rest: PSS ${lv(searches, 'pss', true)}, anon ${lv(searches, 'anon', true)}, PSS without files ${lv(searches, 'pssNoFile', true)}`);
}
