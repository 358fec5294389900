import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../web/src/core/state.js';
import { sunLines, metresPerPixel } from '../../web/src/screens/map/sunlines.js';
import { dayWindow } from '../../web/src/screens/days.js';
import { sunDay, sunPos } from '../../web/src/rules/sun.js';
import { distM } from '../../web/src/rules/sphere.js';

const CITY = { lat: 52.03333, lon: 8.53333, radius: 5000, name: 'Bielefeld', region: '' };
const SPOT = { id: 'w1', lat: 52.0136, lon: 8.5281, cat: 'architektur', name: 'Sparrenburg' };

// Compass bearing from a to b, degrees.
function bearing([la1, lo1], [la2, lo2]) {
  const r = Math.PI / 180;
  const y = Math.sin((lo2 - lo1) * r) * Math.cos(la2 * r);
  const x = Math.cos(la1 * r) * Math.sin(la2 * r) - Math.sin(la1 * r) * Math.cos(la2 * r) * Math.cos((lo2 - lo1) * r);
  return (Math.atan2(y, x) / r + 360) % 360;
}

function setDayAt(key, tz = 'Europe/Berlin') {
  S.tz = tz;
  [S.dayStart, S.dayEnd] = dayWindow(key, tz);
  S.sun = sunDay(S.dayStart, S.dayEnd, CITY.lat, CITY.lon);
}

// Minute of the day at which the sun stands at `alt` degrees in the evening (falling).
function minuteAtAlt(alt) {
  for (let m = 720; m < 1440; m++) {
    if (sunPos(S.dayStart + m * 60000, CITY.lat, CITY.lon).alt <= alt) return m;
  }
  throw new Error('no such minute');
}

beforeEach(() => {
  S.city = CITY;
  S.sel = null;
  setDayAt('2025-06-21');
  S.minute = 600;
});

test('no lines without a city or a sun day', () => {
  S.city = null;
  assert.deepEqual(sunLines(13), []);
  S.city = CITY;
  S.sun = null;
  assert.deepEqual(sunLines(13), []);
});

test('sunrise, sunset and light lines with their labels, lengths and directions', () => {
  const lines = sunLines(13);
  assert.deepEqual(lines.map((l) => l.kind), ['rise', 'set', 'now']);
  assert.deepEqual(lines.map((l) => l.label), ['Aufgang 05:05', 'Untergang 21:50', null]);
  const m = 150 * metresPerPixel(CITY.lat, 13);
  const wantAz = [S.sun.sunrise, S.sun.sunset, S.dayStart + 600 * 60000].map((t) => sunPos(t, CITY.lat, CITY.lon).az);
  lines.forEach((l, i) => {
    assert.deepEqual(l.from, [CITY.lat, CITY.lon]);
    const len = distM(l.from[0], l.from[1], l.to[0], l.to[1]);
    assert.ok(Math.abs(len - m * (l.kind === 'now' ? 0.62 : 1)) < 0.01, `${l.kind} length ${len}`);
    assert.ok(Math.abs(bearing(l.from, l.to) - wantAz[i]) < 1e-6, `${l.kind} direction`);
  });
  // One zoom step in halves the length in metres.
  const closer = sunLines(14);
  for (let i = 0; i < 3; i++) {
    const a = distM(...lines[i].from, ...lines[i].to);
    const b = distM(...closer[i].from, ...closer[i].to);
    assert.ok(Math.abs(a / b - 2) < 1e-9, lines[i].kind);
  }
});

test('a selected spot moves the start, not the directions', () => {
  const atCity = sunLines(15);
  S.sel = SPOT;
  const atSpot = sunLines(15);
  atSpot.forEach((l, i) => {
    assert.deepEqual(l.from, [SPOT.lat, SPOT.lon]);
    assert.ok(Math.abs(bearing(l.from, l.to) - bearing(atCity[i].from, atCity[i].to)) < 0.01, l.kind);
    // The length is 150 px at the spot's own latitude.
    const want = 150 * metresPerPixel(SPOT.lat, 15) * (l.kind === 'now' ? 0.62 : 1);
    assert.ok(Math.abs(distM(...l.from, ...l.to) - want) < 0.01);
  });
});

test('the light line shows above -6 degrees only', () => {
  const m6 = minuteAtAlt(-6);
  const cases = [
    [m6 - 1, true],
    [m6, false],
    [m6 + 30, false],
    [0, false],
  ];
  for (const [minute, shown] of cases) {
    S.minute = minute;
    const alt = sunPos(S.dayStart + minute * 60000, CITY.lat, CITY.lon).alt;
    assert.equal(sunLines(13).some((l) => l.kind === 'now'), shown, `minute ${minute}, altitude ${alt.toFixed(2)}`);
  }
});

test('polar day and night leave out the missing lines; labels follow the page zone', () => {
  S.city = { ...CITY, lat: 78.22, lon: 15.65 }; // Longyearbyen
  setDayAt('2025-06-21', 'Arctic/Longyearbyen');
  S.sun = sunDay(S.dayStart, S.dayEnd, S.city.lat, S.city.lon);
  assert.deepEqual(sunLines(10).map((l) => l.kind), ['now']);
  setDayAt('2025-12-21', 'Arctic/Longyearbyen');
  S.sun = sunDay(S.dayStart, S.dayEnd, S.city.lat, S.city.lon);
  S.minute = 720;
  assert.deepEqual(sunLines(10).map((l) => l.kind), []);

  S.city = CITY;
  setDayAt('2025-06-21', 'UTC');
  assert.deepEqual(sunLines(13).slice(0, 2).map((l) => l.label), ['Aufgang 03:05', 'Untergang 19:50']);
});
