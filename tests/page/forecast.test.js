import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { network, reply, watch, fixture } from './net-stub.js';
import { fetchWeather, forecastOf } from '../../web/src/services/forecast.js';
import { OPEN_METEO_FORECAST } from '../../web/src/core/config.js';

let net;
afterEach(() => net?.restore());

const HOURLY =
  'temperature_2m,precipitation_probability,precipitation,cloud_cover,visibility,wind_speed_10m,wind_gusts_10m,weather_code,is_day';

test('asks for seven days of hours at the point, commas unescaped, and hands on hour records', async () => {
  const answer = fixture('open-meteo-forecast-bielefeld.json');
  net = network({ [OPEN_METEO_FORECAST]: reply.json(answer) });
  const wx = await fetchWeather({ lat: 52.03024, lon: 8.5 });
  assert.equal(wx.timezone, answer.timezone);
  assert.equal(wx.hours.length, answer.hourly.time.length);
  const i = 2;
  const H = answer.hourly;
  // This answer has no visibility list: its hours have none.
  assert.deepEqual(wx.hours[i], {
    t: H.time[i] * 1000, tp: H.temperature_2m[i], pp: H.precipitation_probability[i], pr: H.precipitation[i],
    cc: H.cloud_cover[i], vis: null, ws: H.wind_speed_10m[i], wg: H.wind_gusts_10m[i],
    code: H.weather_code[i], day: H.is_day[i],
  });
  assert.equal(
    net.calls[0].url,
    OPEN_METEO_FORECAST + '?latitude=52.0302&longitude=8.5000&hourly=' + HOURLY +
      '&timezone=auto&forecast_days=7&timeformat=unixtime&wind_speed_unit=kmh',
  );
  assert.equal(new URL(net.calls[0].url).pathname, '/v1/forecast');
});

test('coordinates go out with exactly four decimals', async () => {
  net = network({ [OPEN_METEO_FORECAST]: reply.json({}) });
  const cases = [
    [8.5, '8.5000'],
    [52.03024, '52.0302'],
    [-3.7, '-3.7000'],
    [0.03125, '0.0313'], // an exact tie rounds away from zero
    [-0.03125, '-0.0313'],
    [180, '180.0000'],
  ];
  for (const [lat, text] of cases) {
    await fetchWeather({ lat, lon: lat });
    const u = new URL(net.calls.at(-1).url);
    assert.equal(u.searchParams.get('latitude'), text, String(lat));
    assert.equal(u.searchParams.get('longitude'), text, String(lat));
  }
});

test('the same point asked twice sends two requests', async () => {
  net = network({ [OPEN_METEO_FORECAST]: reply.json({ timezone: 'Europe/Berlin' }) });
  const c = { lat: 52, lon: 8 };
  await fetchWeather(c);
  await fetchWeather(c);
  assert.equal(net.calls.length, 2);
});

test('a status outside 2xx rejects with its number', async () => {
  net = network({ [OPEN_METEO_FORECAST]: reply.json({ error: true, reason: 'Latitude must be in range' }, { status: 400 }) });
  await assert.rejects(fetchWeather({ lat: 91, lon: 8 }), { message: 'HTTP 400' });
});

test('gives up after 20 s and leaves no timer behind', async () => {
  net = network({ [OPEN_METEO_FORECAST]: reply.hang() });
  const w = watch(fetchWeather({ lat: 52, lon: 8 }));
  await net.advance(19999, 1000);
  assert.equal(w.done, false);
  await net.advance(1);
  assert.equal(w.error?.name, 'AbortError');
  assert.equal(net.live.size, 0);
});

test('hour records from answers with gaps: a missing list or value is null, a missing time list no hours', () => {
  const cases = [
    ['no object', null, null],
    ['a list', [1, 2], { timezone: null, hours: [] }],
    ['no hourly', { timezone: 'UTC' }, { timezone: 'UTC', hours: [] }],
    ['a zone that is no text', { timezone: 5, hourly: { time: [] } }, { timezone: null, hours: [] }],
    ['times only', { hourly: { time: [3600] } },
      { timezone: null, hours: [{ t: 3600000, tp: null, pp: null, pr: null, cc: null, vis: null, ws: null, wg: null, code: null, day: null }] }],
    ['a short list and a gap', { hourly: { time: [0, 3600], temperature_2m: [4.5], weather_code: [null, 61] } },
      { timezone: null, hours: [
        { t: 0, tp: 4.5, pp: null, pr: null, cc: null, vis: null, ws: null, wg: null, code: null, day: null },
        { t: 3600000, tp: null, pp: null, pr: null, cc: null, vis: null, ws: null, wg: null, code: 61, day: null },
      ] }],
  ];
  for (const [what, answer, want] of cases) assert.deepEqual(forecastOf(answer), want, what);
});
