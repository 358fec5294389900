// Light slots of a day and the best filming time of a place: each slot that the
// place's category prefers is weighed by the filming score of the forecast hour
// that covers it, lowered by the slot's rank in the category's list.

import { S } from '../core/state.js';
import { shootScore } from './weather.js';
import { categoryOf } from './categories.js';
import { HOUR } from './time.js';

const NO_WEATHER = 70;
const EMPTY_ANSWER = Object.freeze({});

/** Weather answer of the selected spot once it has arrived, else the city's (or null). */
export function curWx() {
  const own = S.sel ? S.spotWx[S.sel.id] : undefined;
  if (own != null) return own;
  return S.wx ?? null;
}

const entry = (list, i) => (Array.isArray(list) && list[i] != null ? list[i] : null);

/**
 * Forecast hour covering instant `ms`, or null. Uses only `wxOverride` when one is
 * passed (null included: no answer, no hour), else the current forecast.
 */
export function hourAt(ms, wxOverride) {
  const w = wxOverride !== undefined ? wxOverride : curWx();
  if (w == null || w.hourly == null || ms == null) return null;
  const H = w.hourly;
  const T = H.time;
  if (!Array.isArray(T) || T.length === 0) return null;
  const sec = ms / 1000;
  const last = T.length - 1;
  if (!(sec >= T[0]) || !(sec <= T[last] + 3600)) return null;
  let i = 0;
  while (i < last && T[i + 1] <= sec) i++;
  return {
    t: T[i] * 1000,
    tp: entry(H.temperature_2m, i),
    pp: entry(H.precipitation_probability, i),
    pr: entry(H.precipitation, i),
    cc: entry(H.cloud_cover, i),
    vis: entry(H.visibility, i),
    ws: entry(H.wind_speed_10m, i),
    wg: entry(H.wind_gusts_10m, i),
    code: entry(H.weather_code, i),
    day: entry(H.is_day, i),
  };
}

const mid = (a, b) => (a == null || b == null ? null : (a + b) / 2);

/** Instants of the six light slots of a sun day record (null where an input is missing). */
export function slotTimes(sun) {
  return {
    bm: mid(sun.civilDawn, sun.blueEnd),
    gm: mid(sun.blueEnd, sun.goldenMorningEnd),
    md: sun.noon,
    ge: mid(sun.goldenEveningStart, sun.blueStart),
    be: mid(sun.blueStart, sun.civilDusk),
    ni: sun.civilDusk == null ? null : sun.civilDusk + HOUR,
  };
}

// Best of the preferred slots; `hour(t)` gives the forecast hour covering t.
function pickBest(prefs, sun, hour, keepHour) {
  const st = slotTimes(sun);
  let best = null;
  prefs.forEach((p, r) => {
    const t = st[p];
    if (t == null) return;
    const h = hour(t);
    const sc = shootScore(h, p === 'gm' || p === 'ge');
    const val = (sc ?? NO_WEATHER) * (1 - 0.07 * r);
    if (best === null || val > best.val) {
      best = keepHour ? { slot: p, t, sc, val, h } : { slot: p, t, sc, val };
    }
  });
  return best;
}

/** Best time of a spot on the selected day with the current forecast, or null. */
export function bestFor(spot) {
  if (S.sun == null) return null;
  return pickBest(categoryOf(spot.cat).prefs, S.sun, (t) => hourAt(t), true);
}

/** Best time of a category for a given sun day and weather answer (or none), or null. */
export function bestForAt(cat, sun, wx) {
  if (sun == null) return null;
  const answer = wx ?? EMPTY_ANSWER;
  return pickBest(categoryOf(cat).prefs, sun, (t) => hourAt(t, answer), false);
}
