// Style choices of the survey screen weighed in the real program (WebKitGTK, the test
// build, every outside service answered by the fixture proxy): one program, one search to
// warm it, then rounds of the same search with 200 places and day clicks, each round once
// per variant in a turning order, a variant being extra style rules put on the page
// before its search. Differences of a few milliseconds between two builds drown in the
// spread of fresh programs on a shared machine; within one program, interleaved, they show.
//   arrival  the place database's answer parsed → list rows, chips and pins in the
//            document and laid out (as in screen.program.bench.mjs, whose probe it uses);
//   setDay   one click on a day button, the whole screen redrawn, laid out.
// The variant "as built" adds nothing. Median with minimum and maximum, and the medians of
// the split into script and style+layout.
// Run (DISPLAY with a window manager):
//   node bench/screen-styles.program.bench.mjs [rounds] --variant='NAME=CSS' [--variant=…]
// e.g. --variant='every ::before and ::after=*::before,*::after{box-sizing:border-box}'
//      --variant='columns not contained=@media (min-width:861px){.side,.right,#map{contain:none}}'
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, load } from './program-kit.mjs';
import { probe, gridSearchRoutes } from './screen-probe.mjs';
import { median, fmt } from './lib.mjs';

const args = process.argv.slice(2);
const ROUNDS = Math.max(3, Number(args.find((a) => /^\d+$/.test(a))) || 10);
const VARIANTS = { 'as built': '' };
for (const a of args.filter((x) => x.startsWith('--variant='))) {
  const v = a.slice('--variant='.length);
  const at = v.indexOf('=');
  if (at < 1) throw new Error(`a variant is NAME=CSS: ${a}`);
  VARIANTS[v.slice(0, at)] = v.slice(at + 1);
}
const N = 200;
const DAYS = 4;
const NOW = new Date('2025-06-20T10:00:00+02:00');

const routes = gridSearchRoutes(N);

// In the page: the rounds, with the probe's marks for each search.
async function rounds({ variants, rounds: count, days }) {
  /* global window, document, performance */
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frameEnd = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const extra = document.createElement('style');
  document.head.append(extra);
  const search = async () => {
    window.__answerAt = window.__drawnAt = window.__scriptAt = window.__frameAt = undefined;
    document.getElementById('city').value = 'Bielefeld';
    document.getElementById('goBtn').click();
    const end = Date.now() + 20000;
    while (window.__frameAt === undefined) {
      if (Date.now() > end) throw new Error('timed out waiting for the places');
      await sleep(20);
    }
    for (const row of window.__shownRows) row.style.removeProperty('content-visibility');
    return { ms: window.__drawnAt - window.__answerAt, script: window.__scriptAt - window.__answerAt, layout: window.__drawnAt - window.__scriptAt };
  };
  const names = Object.keys(variants);
  const out = Object.fromEntries(names.map((n) => [n, { arrival: [], setDay: [] }]));
  await search();
  await sleep(400);
  for (let round = 0; round < count; round++) {
    for (let i = 0; i < names.length; i++) {
      const name = names[(i + round) % names.length];
      extra.textContent = variants[name];
      await frameEnd();
      await sleep(200);
      out[name].arrival.push(await search());
      await sleep(400);
      for (let d = 0; d < days; d++) {
        const b = document.querySelectorAll('#days .day')[2 + (d % 2)];
        const t0 = performance.now();
        b.click();
        const t1 = performance.now();
        void document.body.offsetHeight;
        const t2 = performance.now();
        out[name].setDay.push({ ms: t2 - t0, script: t1 - t0, layout: t2 - t1 });
        await frameEnd();
        await sleep(50);
      }
    }
  }
  return out;
}

const work = mkdtempSync(path.join(tmpdir(), 'pv-screen-styles-'));
const proxy = await startFixtureProxy(routes);
const loadBefore = load();
let result;
try {
  const p = launch(work, 'styles', {
    initScript: `(${probe})({ n: ${N}, now: ${NOW.getTime()} });`,
    evalScript: `
      if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
      return { styles: await (${rounds})(${JSON.stringify({ variants: VARIANTS, rounds: ROUNDS, days: DAYS })}) };
    `,
    proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1' },
  });
  try {
    result = (await p.result((e) => 'styles' in e, 60000 + ROUNDS * Object.keys(VARIANTS).length * 5000)).styles;
  } finally {
    await p.stop();
  }
} finally {
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}

console.log(`places: ${N}, rounds: ${ROUNDS} (one program, warm), day clicks per round: ${DAYS}; load averages: ${loadBefore} | ${load()}`);
for (const [label, key] of [['answer → drawn, search again', 'arrival'], ['one day click (setDay)', 'setDay']]) {
  console.log(`${label}:`);
  for (const [name, r] of Object.entries(result)) {
    const xs = r[key];
    const m = (k) => median(xs.map((x) => x[k])).toFixed(1);
    console.log(`  ${name}: ${fmt(xs.map((x) => x.ms))}; script ${m('script')} ms, style+layout ${m('layout')} ms`);
  }
}
