// Light slots of a day and the best filming time of a place: each slot that the
// place's category prefers is weighed by the filming score of the forecast hour
// that covers it, lowered by the slot's rank in the category's list.

import { shootScore } from './weather.js';
import { categoryOf } from './categories.js';
import { HOUR } from './time.js';

const NO_WEATHER = 70;

/**
 * Forecast hour covering instant `ms` in a forecast record ({ hours }, hour records in
 * time order, as the forecast service makes them), or null: none without a forecast, an
 * instant or hours, and none before the first hour or after the last hour's end.
 */
export function hourAt(ms, forecast) {
  const hours = forecast?.hours;
  if (!Array.isArray(hours) || hours.length === 0 || ms == null) return null;
  const last = hours.length - 1;
  if (!(ms >= hours[0].t) || !(ms <= hours[last].t + HOUR)) return null;
  let i = 0;
  while (i < last && hours[i + 1].t <= ms) i++;
  return hours[i];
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

/**
 * Best time of a category for a given sun day and forecast record (or none), or null;
 * with `withHour`, the record carries the forecast hour of its slot as `h`.
 */
export function bestForAt(cat, sun, forecast, withHour = false) {
  if (sun == null) return null;
  return pickBest(categoryOf(cat).prefs, sun, (t) => hourAt(t, forecast), withHour);
}
