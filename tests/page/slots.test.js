import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../web/src/core/state.js';
import { hourAt, slotTimes, bestForAt } from '../../web/src/rules/slots.js';
import { curWx, bestFor, forecastOf } from '../../web/src/services/forecast.js';
import { sunDay } from '../../web/src/rules/sun.js';
import { localMidnight, hm } from '../../web/src/rules/time.js';

const H = 3600000;
const T0 = Date.UTC(2025, 5, 21); // a day starting at 00:00 UTC

// A forecast record of `n` hours from `startMs`; `at(i)` gives overrides for hour i.
const answer = (...args) => forecastOf(wireAnswer(...args));

// The forecast service's answer of the same.
function wireAnswer(startMs, n, at = () => ({}), { visibility = true } = {}) {
  const keys = {
    temperature_2m: 'tp', precipitation_probability: 'pp', precipitation: 'pr', cloud_cover: 'cc',
    visibility: 'vis', wind_speed_10m: 'ws', wind_gusts_10m: 'wg', weather_code: 'code', is_day: 'day',
  };
  const calm = { tp: 18, pp: 0, pr: 0, cc: 0, vis: 30000, ws: 5, wg: 10, code: 0, day: 1 };
  const hourly = { time: [] };
  for (const k of Object.keys(keys)) if (k !== 'visibility' || visibility) hourly[k] = [];
  for (let i = 0; i < n; i++) {
    hourly.time.push(startMs / 1000 + i * 3600);
    const h = { ...calm, ...at(i) };
    for (const [k, f] of Object.entries(keys)) if (hourly[k]) hourly[k].push(h[f]);
  }
  return { timezone: 'UTC', hourly };
}

// Rain chance giving a whole score on a calm hour without cloud: 100 − 0.6 × pp, rounded.
const PP = { 100: 0, 93: 12, 86: 23, 50: 83, 20: 133 };

// Synthetic sun day: slots bm 03:15, gm 04:00, md 12:00, ge 19:30, be 20:15, ni 21:30 (UTC).
const SUN = {
  civilDawn: T0 + 3 * H, blueEnd: T0 + 3.5 * H, sunrise: T0 + 4 * H, goldenMorningEnd: T0 + 4.5 * H,
  goldenEveningStart: T0 + 19 * H, sunset: T0 + 19.5 * H, blueStart: T0 + 20 * H, civilDusk: T0 + 20.5 * H,
  noon: T0 + 12 * H, noonAlt: 50, pts: [],
};
const SLOT_HOUR = { bm: 3, gm: 4, md: 12, ge: 19, be: 20, ni: 21 };

// Forecast in which each named slot's hour has the given score (all other hours 100).
const scored = (scores) => answer(T0, 48, (i) => {
  for (const [slot, sc] of Object.entries(scores)) if (SLOT_HOUR[slot] === i) return { pp: PP[sc] };
  return {};
});

beforeEach(() => {
  S.sun = null;
  S.sel = null;
  S.wx = null;
  for (const k of Object.keys(S.spotWx)) delete S.spotWx[k];
});

test('slotTimes: Berlin midsummer', () => {
  const tz = 'Europe/Berlin';
  const sun = sunDay(localMidnight(2025, 6, 21, tz), localMidnight(2025, 6, 22, tz), 52.52, 13.405);
  const st = slotTimes(sun);
  const want = { bm: '04:03', gm: '04:56', md: '13:08', ge: '21:20', be: '22:13', ni: '23:23' };
  assert.deepEqual(Object.keys(st), ['bm', 'gm', 'md', 'ge', 'be', 'ni']);
  for (const [k, v] of Object.entries(want)) assert.equal(hm(st[k], tz), v, k);
  assert.equal(st.gm, (sun.blueEnd + sun.goldenMorningEnd) / 2);
  assert.equal(st.ni, sun.civilDusk + H);
});

test('slotTimes: a missing input makes its slot none', () => {
  const cases = [
    [{ civilDawn: null }, ['bm']],
    [{ blueEnd: null }, ['bm', 'gm']],
    [{ goldenMorningEnd: null }, ['gm']],
    [{ goldenEveningStart: null }, ['ge']],
    [{ blueStart: null }, ['ge', 'be']],
    [{ civilDusk: null }, ['be', 'ni']],
    [{ sunrise: null, sunset: null }, []],
  ];
  for (const [change, gone] of cases) {
    const st = slotTimes({ ...SUN, ...change });
    for (const k of ['bm', 'gm', 'md', 'ge', 'be', 'ni']) {
      if (gone.includes(k)) assert.equal(st[k], null, `${JSON.stringify(change)} ${k}`);
      else assert.ok(Number.isFinite(st[k]), `${JSON.stringify(change)} ${k}`);
    }
  }
});

test('slotTimes and best times where the sun misses −4°', () => {
  const cases = [
    // Midnight sun: only noon remains; architecture has no best time, nature gets noon.
    { name: 'Tromsø June', at: [69.65, 18.96, 'Europe/Oslo', 2025, 6, 21], slots: { md: '12:46' },
      best: { architektur: null, natur: 'md', aussicht: null } },
    // White night at Reykjavik: no blue hour either way.
    { name: 'Reykjavik June', at: [64.15, -21.94, 'Atlantic/Reykjavik', 2025, 6, 10], slots: { md: '13:28' },
      best: { architektur: null, streetart: 'md' } },
    // Polar night with twilight: morning and evening blue hours exist.
    { name: 'Tromsø December', at: [69.65, 18.96, 'Europe/Oslo', 2025, 12, 21],
      slots: { bm: '10:00', md: '11:42', be: '13:24', ni: '14:53' },
      best: { architektur: 'be', natur: 'md', urban: 'be' } },
    // The previous evening's dusk after midnight is no evening: no evening blue hour, no night slot.
    { name: 'Oslo June', at: [59.91, 10.75, 'Europe/Oslo', 2025, 6, 21],
      slots: { bm: '02:36', gm: '04:07', md: '13:19', ge: '22:30' },
      best: { urban: 'ge', industrie: 'ge', bruecken: 'ge', architektur: 'gm' } },
  ];
  for (const c of cases) {
    const [lat, lng, tz, y, m, d] = c.at;
    const sun = sunDay(localMidnight(y, m, d, tz), localMidnight(y, m, d + 1, tz), lat, lng);
    const st = slotTimes(sun);
    for (const k of ['bm', 'gm', 'md', 'ge', 'be', 'ni']) {
      if (c.slots[k]) assert.equal(hm(st[k], tz), c.slots[k], `${c.name} ${k}`);
      else assert.equal(st[k], null, `${c.name} ${k}`);
    }
    for (const [cat, slot] of Object.entries(c.best)) {
      const b = bestForAt(cat, sun, null);
      if (slot === null) assert.equal(b, null, `${c.name} ${cat}`);
      else assert.equal(b.slot, slot, `${c.name} ${cat}`);
    }
  }
});

test('hourAt edges', () => {
  const wx = answer(T0, 5);
  const last = T0 + 4 * H;
  const cases = [
    [T0, T0],
    [T0 - 1, null],
    [T0 - 0.001, null],
    [T0 + 0.5, T0],
    [T0 + 2 * H, T0 + 2 * H],
    [T0 + 2 * H - 1, T0 + H],
    [last, last],
    [last + H, last],
    [last + H + 1, null],
    [last + H + 0.001, null],
  ];
  for (const [ms, start] of cases) {
    const h = hourAt(ms, wx);
    if (start === null) assert.equal(h, null, `ms ${ms - T0}`);
    else assert.equal(h.t, start, `ms ${ms - T0}`);
  }
});

test('hourAt without hours gives none', () => {
  const cases = [
    ['no forecast', null],
    ['nothing passed', undefined],
    ['empty record', {}],
    ['no hours', { timezone: 'UTC', hours: [] }],
    ['an answer without hourly lists', forecastOf({ timezone: 'UTC' })],
    ['an answer without a time list', forecastOf({ hourly: {} })],
    ['an answer with an empty time list', forecastOf({ hourly: { time: [] } })],
  ];
  for (const [name, wx] of cases) assert.equal(hourAt(T0, wx), null, name);
  assert.equal(hourAt(null, answer(T0, 5)), null);
});

test('the forecast hour is the hour of the answer as the service gave it', () => {
  const wx = answer(T0, 3, (i) => (i === 1
    ? { tp: null, pp: 40, pr: 0.4, cc: 77, vis: 0, ws: 12.5, wg: null, code: 61, day: 0 }
    : {}));
  assert.deepEqual(hourAt(T0 + H + 1, wx), {
    t: T0 + H, tp: null, pp: 40, pr: 0.4, cc: 77, vis: 0, ws: 12.5, wg: null, code: 61, day: 0,
  });
  // Without a visibility list the hour has none, which never costs score.
  const noVis = answer(T0, 3, () => ({}), { visibility: false });
  assert.equal(hourAt(T0, noVis).vis, null);
  S.sun = SUN;
  S.wx = answer(T0, 48, () => ({}), { visibility: false });
  assert.equal(bestFor({ id: 'x', cat: 'natur' }).sc, 100);
});

test('curWx: the selected spot\'s own forecast once it has arrived, else the city\'s', () => {
  const city = answer(T0, 2);
  const own = answer(T0, 3);
  assert.equal(curWx(), null);
  S.wx = city;
  assert.equal(curWx(), city);
  S.sel = { id: 'way/1', cat: 'natur' };
  assert.equal(curWx(), city); // still loading
  S.spotWx['way/2'] = own;
  assert.equal(curWx(), city); // another spot's answer
  S.spotWx['way/1'] = own;
  assert.equal(curWx(), own);
  S.wx = null;
  assert.equal(curWx(), own);
  S.sel = null;
  assert.equal(curWx(), null);
});

test('bestFor without a forecast: first preferred slot with a time wins at 70', () => {
  S.sun = SUN;
  const cases = [
    ['aussicht', SUN, 'ge'],
    ['architektur', SUN, 'gm'],
    ['industrie', SUN, 'be'],
    ['streetart', SUN, 'gm'],
    ['urban', SUN, 'be'],
    ['bruecken', SUN, 'be'],
    ['natur', SUN, 'gm'],
  ];
  for (const [cat, , slot] of cases) {
    const b = bestFor({ id: 'a', cat });
    assert.deepEqual(b, { slot, t: slotTimes(SUN)[slot], sc: null, val: 70, h: null }, cat);
  }
  // A day beyond the forecast: same rule.
  S.wx = answer(T0 + 10 * 24 * H, 24);
  assert.deepEqual(bestFor({ id: 'a', cat: 'urban' }).val, 70);
  S.sun = null;
  assert.equal(bestFor({ id: 'a', cat: 'urban' }), null);
});

// Scores per slot against the category `architektur` (gm, be, ge).
const RANKING = [
  { name: 'a better later slot wins by value', scores: { gm: 50, be: 86, ge: 93 }, slot: 'ge', val: 79.98 },
  { name: '100 at rank 1 is exactly 93 and does not beat 93 at rank 0', scores: { gm: 93, be: 100, ge: 20 }, slot: 'gm', val: 93 },
  { name: '100 at rank 2 is exactly 86 and does not beat 86 at rank 0', scores: { gm: 86, be: 20, ge: 100 }, slot: 'gm', val: 86 },
  { name: '86 at rank 1 (79.97999999999999) loses to 93 at rank 2 (79.98)', scores: { gm: 20, be: 86, ge: 93 }, slot: 'ge', val: 79.98 },
  { name: 'rank 1 beats rank 0 when strictly higher', scores: { gm: 50, be: 100, ge: 20 }, slot: 'be', val: 93 },
];

test('bestFor ranking and ties', () => {
  S.sun = SUN;
  for (const c of RANKING) {
    S.wx = scored(c.scores);
    const b = bestFor({ id: 's', cat: 'architektur' });
    assert.equal(b.slot, c.slot, c.name);
    assert.equal(b.val, c.val, c.name);
    assert.equal(b.sc, c.scores[c.slot], c.name);
    assert.equal(b.t, slotTimes(SUN)[c.slot]);
    assert.equal(b.h.t, T0 + SLOT_HOUR[c.slot] * H);
  }
});

test('bestForAt follows the same ranking without the hour', () => {
  for (const c of RANKING) {
    const b = bestForAt('architektur', SUN, scored(c.scores));
    assert.deepEqual(b, { slot: c.slot, t: slotTimes(SUN)[c.slot], sc: c.scores[c.slot], val: c.val }, c.name);
  }
});

test('a missing first slot does not promote the others', () => {
  const sun = { ...SUN, blueEnd: null }; // no bm, no gm
  // natur: gm (none), ge rank 1, md rank 2.
  const cases = [
    [{}, 'ge', 65.1], // no forecast: 70 × 0.93
    [{ ge: 93, md: 100 }, 'ge', 86.49],
    [{ ge: 86, md: 100 }, 'md', 86], // 79.98 < 86
  ];
  for (const [scores, slot, val] of cases) {
    const wx = Object.keys(scores).length ? scored(scores) : null;
    const b = bestForAt('natur', sun, wx);
    assert.equal(b.slot, slot);
    assert.equal(b.val, val);
  }
});

test('golden flag only for the golden slots', () => {
  // Cloud 40 % earns the golden bonus; with pp 23 a golden slot scores 90, any other 86.
  const wx = answer(T0, 48, () => ({ pp: 23, cc: 40 }));
  const cases = [['natur', 'gm', 90], ['streetart', 'gm', 90], ['urban', 'be', 86], ['aussicht', 'ge', 90]];
  for (const [cat, slot, sc] of cases) {
    const b = bestForAt(cat, SUN, wx);
    assert.equal(b.slot, slot, cat);
    assert.equal(b.sc, sc, cat);
  }
});

test('the night slot after the day\'s end is covered by the next day\'s hour', () => {
  const sun = { ...SUN, blueStart: T0 + 23 * H, civilDusk: T0 + 23.5 * H };
  const st = slotTimes(sun);
  assert.equal(st.ni, T0 + 24.5 * H);
  const wx = answer(T0, 48, (i) => (i === 24 ? { pp: 0 } : { pp: 83 }));
  assert.equal(hourAt(st.ni, wx).t, T0 + 24 * H);
  // industrie: be 50, ge 50, ni 100 at rank 2 → 86 wins.
  const b = bestForAt('industrie', sun, wx);
  assert.deepEqual([b.slot, b.sc, b.val], ['ni', 100, 86]);
});

test('bestForAt: unknown category uses the architecture slots', () => {
  for (const cat of ['gibtsnicht', undefined, 'toString', '__proto__']) {
    assert.equal(bestForAt(cat, SUN, null).slot, 'gm', String(cat));
    assert.equal(bestForAt(cat, { ...SUN, blueEnd: null }, null).slot, 'be', String(cat));
  }
});

test('bestForAt without a forecast never reads the screen\'s forecasts', () => {
  const saved = { wx: S.wx, sel: S.sel, spotWx: S.spotWx };
  for (const k of ['wx', 'sel', 'spotWx']) {
    Object.defineProperty(S, k, { configurable: true, get() { throw new Error(`read S.${k}`); } });
  }
  try {
    for (const wx of [null, undefined]) {
      const b = bestForAt('urban', SUN, wx);
      assert.deepEqual(b, { slot: 'be', t: slotTimes(SUN).be, sc: null, val: 70 });
    }
  } finally {
    for (const [k, v] of Object.entries(saved)) {
      Object.defineProperty(S, k, { configurable: true, enumerable: true, writable: true, value: v });
    }
  }
});

test('bestFor uses the selected spot\'s forecast for every row', () => {
  S.sun = SUN;
  S.wx = scored({ be: 50, ni: 20, ge: 20 });
  S.sel = { id: 'sel', cat: 'natur' };
  const row = { id: 'other', cat: 'urban' };
  assert.equal(bestFor(row).sc, 50);
  S.spotWx.sel = scored({ be: 93, ni: 20, ge: 20 });
  assert.equal(bestFor(row).sc, 93);
});
