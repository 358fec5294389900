// Seven-day hourly forecast of one point, handed on as the rules read it: the point's
// time zone and its hours as records. The forecast the screen shows now (the selected
// spot's own once it has arrived, else the city's) and the best time of a spot with it.
import { S } from '../core/state.js';
import { getJSON } from './network.js';
import { OPEN_METEO_FORECAST } from '../core/config.js';
import { bestForAt } from '../rules/slots.js';

// Field of an hour record -> the service's hourly list it comes from.
const FIELDS = {
  tp: 'temperature_2m',
  pp: 'precipitation_probability',
  pr: 'precipitation',
  cc: 'cloud_cover',
  vis: 'visibility',
  ws: 'wind_speed_10m',
  wg: 'wind_gusts_10m',
  code: 'weather_code',
  day: 'is_day',
};
const HOURLY = Object.values(FIELDS).join(',');

const entry = (list, i) => (Array.isArray(list) && list[i] != null ? list[i] : null);

/**
 * The forecast record of a service answer: { timezone, hours }, the time zone's name (or
 * null) and one record per hour in the answer's order: t (ms) and the fields above, null
 * where the answer has no value. An answer that is no object gives null.
 */
export function forecastOf(answer) {
  if (answer == null || typeof answer !== 'object') return null;
  const H = answer.hourly ?? {};
  const T = Array.isArray(H.time) ? H.time : [];
  const hours = T.map((sec, i) => {
    const h = { t: sec * 1000 };
    for (const [f, list] of Object.entries(FIELDS)) h[f] = entry(H[list], i);
    return h;
  });
  return { timezone: typeof answer.timezone === 'string' ? answer.timezone : null, hours };
}

/** Resolves with the forecast record of a point; every call sends a new request. */
export async function fetchWeather(c) {
  const url =
    OPEN_METEO_FORECAST +
    '?latitude=' + Number(c.lat).toFixed(4) +
    '&longitude=' + Number(c.lon).toFixed(4) +
    '&hourly=' + HOURLY +
    '&timezone=auto&forecast_days=7&timeformat=unixtime&wind_speed_unit=kmh';
  return forecastOf(await getJSON(url, undefined, 20000));
}

/** Forecast of the selected spot once it has arrived, else the city's (or null). */
export function curWx() {
  const own = S.sel ? S.spotWx[S.sel.id] : undefined;
  if (own != null) return own;
  return S.wx ?? null;
}

/** Best time of a spot on the selected day with the current forecast (its hour included), or null. */
export function bestFor(spot) {
  return bestForAt(spot.cat, S.sun, curWx(), true);
}
