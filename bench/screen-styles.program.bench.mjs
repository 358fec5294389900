// Style choices of the survey screen weighed in the real program (WebKitGTK, the test
// build, every outside service answered by the fixture proxy): one program, one search to
// warm it, then rounds of the same search with 200 places and day clicks, each round once
// per variant in a turning order, a variant being extra style rules put on the page
// before its search. Differences of a few milliseconds between two builds drown in the
// spread of fresh programs on a shared machine; within one program, interleaved, they show.
//   arrival  the place database's answer parsed → the window's draw of the frame that shows
//            list rows, chips and pins (as in screen.program.bench.mjs, whose probe it uses;
//            nothing forced, the test build logs each draw of the window);
//   setDay   one click on a day button → the window's draw of the frame with the whole
//            screen redrawn.
// Each round and variant also runs a search and the day clicks once more the split way
// (script, style+layout forced at once), so that forcing never touches the headline.
// The variant "as built" adds nothing. Median with minimum and maximum, and the medians of
// the split into script and style+layout.
// Run (DISPLAY with a window manager):
//   node bench/screen-styles.program.bench.mjs [rounds] --variant='NAME=CSS' [--variant=…]
// e.g. --variant='every ::before and ::after=*::before,*::after{box-sizing:border-box}'
//      --variant='columns not contained=@media (min-width:861px){.side,.right,#map{contain:none}}'
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, startFixtureProxy, load, windowDraws, drawOf } from './program-kit.mjs';
import { probe, frameMarks, gridSearchRoutes } from './screen-probe.mjs';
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

// In the page: the rounds, each step measured the frames way and then the split way.
async function rounds({ variants, rounds: count, days }) {
  /* global window, document */
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frameEnd = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const extra = document.createElement('style');
  document.head.append(extra);
  const names = Object.keys(variants);
  const out = Object.fromEntries(names.map((n) => [n, { arrival: [], setDay: [], splitArrival: [], splitDay: [] }]));
  await window.__screenSearch();
  await sleep(400);
  for (let round = 0; round < count; round++) {
    for (let i = 0; i < names.length; i++) {
      const name = names[(i + round) % names.length];
      extra.textContent = variants[name];
      await frameEnd();
      await sleep(200);
      for (const split of [false, true]) {
        out[name][split ? 'splitArrival' : 'arrival'].push(await window.__screenSearch({ split }));
        await sleep(400);
        for (let d = 0; d < days; d++) {
          out[name][split ? 'splitDay' : 'setDay'].push(await window.__screenDay(document.querySelectorAll('#days .day')[2 + (d % 2)], split));
          await sleep(50);
        }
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
    initScript: `(${frameMarks})(); (${probe})({ n: ${N}, now: ${NOW.getTime()} });`,
    evalScript: `
      if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
      return { styles: await (${rounds})(${JSON.stringify({ variants: VARIANTS, rounds: ROUNDS, days: DAYS })}) };
    `,
    proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1', PV_TEST_DRAWS: '1' },
  });
  try {
    result = (await p.result((e) => 'styles' in e, 60000 + ROUNDS * Object.keys(VARIANTS).length * 10000)).styles;
    // Each frames step's frame shown: the window's draw of it.
    const draws = windowDraws(p.lines());
    for (const r of Object.values(result)) for (const step of [...r.arrival, ...r.setDay]) step.shown = drawOf(draws, step);
  } finally {
    await p.stop();
  }
} finally {
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}

console.log(`places: ${N}, rounds: ${ROUNDS} (one program, warm), day clicks per round: ${DAYS}; load averages: ${loadBefore} | ${load()}`);
for (const [label, key, split] of [['answer → frame shown (window\'s draw), search again', 'arrival', 'splitArrival'], ['one day click (setDay) → frame shown (window\'s draw)', 'setDay', 'splitDay']]) {
  console.log(`${label}:`);
  for (const [name, r] of Object.entries(result)) {
    const xs = r[key].filter((x) => x.shown !== undefined).map((x) => x.shown - x.at);
    const lost = r[key].length - xs.length;
    const m = (k) => median(r[split].map((x) => x[k])).toFixed(1);
    console.log(`  ${name}: ${fmt(xs)}${lost ? ` (${lost} without a draw)` : ''}; split, separate steps: script ${m('script')} ms, style+layout ${m('layout')} ms, the end of the frame's work ${m('frame')} ms`);
  }
}
