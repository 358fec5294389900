// Builds forecast answers in the forecast service's wire shape for tests (`wxAnswer`), and
// the forecast records the page makes of them (`wxForecast`): `n` hours from
// `startMs`, calm clear weather unless `at(i, t)` overrides fields of hour i (starting at
// t ms). Fields: tp, pp, pr, cc, vis, ws, wg, code, day; an override of `undefined`
// leaves the value out (null in the answer), like a gap in the service's data.
const KEYS = {
  temperature_2m: 'tp',
  precipitation_probability: 'pp',
  precipitation: 'pr',
  cloud_cover: 'cc',
  visibility: 'vis',
  wind_speed_10m: 'ws',
  wind_gusts_10m: 'wg',
  weather_code: 'code',
  is_day: 'day',
};
import { forecastOf } from '../../web/src/services/forecast.js';

export const CALM = { tp: 18, pp: 0, pr: 0, cc: 0, vis: 30000, ws: 5, wg: 10, code: 0, day: 1 };

export function wxAnswer(startMs, n, at = () => ({}), timezone = 'Europe/Berlin') {
  const hourly = { time: [] };
  for (const k of Object.keys(KEYS)) hourly[k] = [];
  for (let i = 0; i < n; i++) {
    const t = startMs + i * 3600000;
    hourly.time.push(t / 1000);
    const h = { ...CALM, ...at(i, t) };
    for (const [k, f] of Object.entries(KEYS)) hourly[k].push(h[f] === undefined ? null : h[f]);
  }
  return { timezone, hourly_units: { time: 'unixtime' }, hourly };
}

/** The forecast record of `wxAnswer(...)`, as the forecast service hands it on. */
export const wxForecast = (...args) => forecastOf(wxAnswer(...args));
