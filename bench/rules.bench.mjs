// Speed of the page's sun and best-time rules in Node.
// Run: node bench/rules.bench.mjs
import { performance } from 'node:perf_hooks';
import { sunDay } from '../web/src/rules/sun.js';
import { localMidnight } from '../web/src/rules/time.js';
import { bestForAt } from '../web/src/rules/slots.js';
import { forecastOf } from '../web/src/services/forecast.js';
import { CATS } from '../web/src/rules/categories.js';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const fmt = (ms) => (ms < 0.01 ? `${(ms * 1000).toFixed(2)} µs` : `${ms.toFixed(3)} ms`);

const TZ = 'Europe/Berlin';
const LAT = 52.52;
const LNG = 13.405;
const dayStart = localMidnight(2025, 6, 21, TZ);
const dayEnd = localMidnight(2025, 6, 22, TZ);

// sunDay: one day at one place, each call timed on its own.
function benchSunDay(runs) {
  const times = [];
  let sink = 0;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const s = sunDay(dayStart, dayEnd, LAT, LNG);
    times.push(performance.now() - t0);
    sink += s.pts.length;
  }
  return { times, sink };
}

// One seven-day forecast of 168 hours starting at the day's local midnight.
function forecast() {
  const n = 168;
  const h = {
    time: [], temperature_2m: [], precipitation_probability: [], precipitation: [], cloud_cover: [],
    visibility: [], wind_speed_10m: [], wind_gusts_10m: [], weather_code: [], is_day: [],
  };
  for (let i = 0; i < n; i++) {
    h.time.push(dayStart / 1000 + i * 3600);
    h.temperature_2m.push(15 + (i % 10));
    h.precipitation_probability.push((i * 7) % 100);
    h.precipitation.push(i % 9 === 0 ? 0.6 : 0);
    h.cloud_cover.push((i * 13) % 101);
    h.visibility.push(i % 17 === 0 ? 2500 : 24000);
    h.wind_speed_10m.push((i * 3) % 35);
    h.wind_gusts_10m.push((i * 5) % 60);
    h.weather_code.push([0, 1, 2, 3, 61, 95][i % 6]);
    h.is_day.push(i % 24 > 5 && i % 24 < 22 ? 1 : 0);
  }
  return forecastOf({ timezone: TZ, hourly: h });
}

// bestForAt: 200 places (categories in turn) against one forecast; each batch of 200 timed.
function benchBest(batches, sun, wx) {
  const cats = Array.from({ length: 200 }, (_, i) => CATS[i % CATS.length].id);
  const times = [];
  let sink = 0;
  for (let b = 0; b < batches; b++) {
    const t0 = performance.now();
    for (const c of cats) sink += bestForAt(c, sun, wx).val;
    times.push(performance.now() - t0);
  }
  return { times, sink };
}

benchSunDay(200); // warm-up
const sd = benchSunDay(2000);
const sun = sunDay(dayStart, dayEnd, LAT, LNG);
const wx = forecast();
benchBest(200, sun, wx); // warm-up
const bf = benchBest(2000, sun, wx);

const sdMed = median(sd.times);
const bfMed = median(bf.times);
console.log(`node ${process.version}, ${process.platform}/${process.arch}`);
console.log(`sunDay (Berlin, 21 June 2025, 1,441 samples): median ${fmt(sdMed)} per call over ${sd.times.length} calls`);
console.log(`bestForAt, 200 places, one 168-hour forecast: median ${fmt(bfMed)} per 200 places, ${fmt(bfMed / 200)} per call over ${bf.times.length} batches`);
console.log(`target sunDay < 0.5 ms: ${sdMed < 0.5 ? 'met' : 'NOT met'}`);
if (!(sd.sink > 0 && Number.isFinite(bf.sink))) process.exitCode = 1;
