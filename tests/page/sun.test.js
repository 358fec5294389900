import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  J1970, J2000, OBL, toDays, sunPos, sunDay, dayEvents, DIRS, dirName, phaseOf, sunRows,
} from '../../web/src/rules/sun.js';
import { RAD } from '../../web/src/rules/sphere.js';
import { localMidnight, hm, DAY } from '../../web/src/rules/time.js';

const EVENT_FIELDS = [
  'civilDawn', 'blueEnd', 'sunrise', 'goldenMorningEnd',
  'goldenEveningStart', 'sunset', 'blueStart', 'civilDusk',
];

function dayAt(lat, lng, tz, y, m, d) {
  const start = localMidnight(y, m, d, tz);
  const end = localMidnight(y, m, d + 1, tz);
  return { start, end, sun: sunDay(start, end, lat, lng) };
}

test('constants', () => {
  assert.equal(RAD, Math.PI / 180);
  assert.equal(DAY, 86400000);
  assert.equal(J1970, 2440588);
  assert.equal(J2000, 2451545);
  assert.equal(OBL, RAD * 23.4397);
  assert.equal(toDays(0), -10957.5);
  assert.equal(toDays(Date.UTC(2000, 0, 1, 12)), 0);
});

test('sunPos worked values', () => {
  const t = Date.UTC(2025, 5, 21, 12);
  const cases = [
    { lat: 0, lng: 0, alt: 66.55, az: 1.2 },
    { lat: 52.52, lng: 13.405, alt: 59.3, az: 203.62 },
  ];
  for (const c of cases) {
    const p = sunPos(t, c.lat, c.lng);
    assert.ok(Math.abs(p.alt - c.alt) < 0.005, `alt ${p.alt} at ${c.lat}`);
    assert.ok(Math.abs(p.az - c.az) < 0.005, `az ${p.az} at ${c.lat}`);
  }
});

test('sunPos azimuth stays in [0, 360) over a year of hours at many places', () => {
  for (const lat of [-89.9, -45, 0, 45, 89.9]) {
    for (const lng of [-180, -33.3, 0, 77.7, 180]) {
      for (let t = Date.UTC(2025, 0, 1); t < Date.UTC(2026, 0, 1); t += 3600000 * 7) {
        const { az, alt } = sunPos(t, lat, lng);
        assert.ok(az >= 0 && az < 360, `az ${az}`);
        assert.ok(alt >= -90 && alt <= 90);
      }
    }
  }
});

// Worked days: expected clock minutes in the day's zone; null = no event.
const DAYS = [
  {
    name: 'Berlin midsummer',
    at: [52.52, 13.405, 'Europe/Berlin', 2025, 6, 21],
    samples: 1441,
    ev: {
      civilDawn: '03:53', blueEnd: '04:13', sunrise: '04:43', goldenMorningEnd: '05:39',
      goldenEveningStart: '20:37', sunset: '21:33', blueStart: '22:03', civilDusk: '22:23',
    },
    noon: '13:08', noonAlt: 60.9,
  },
  {
    name: 'Berlin, clocks go forward (23 hours)',
    at: [52.52, 13.405, 'Europe/Berlin', 2025, 3, 30],
    samples: 1381,
    ev: { sunrise: '06:46', sunset: '19:37' },
  },
  {
    name: 'Berlin, clocks go back (25 hours)',
    at: [52.52, 13.405, 'Europe/Berlin', 2025, 10, 26],
    samples: 1501,
    ev: {},
  },
  {
    name: 'Tromsø midnight sun',
    at: [69.65, 18.96, 'Europe/Oslo', 2025, 6, 21],
    samples: 1441,
    ev: {
      civilDawn: null, blueEnd: null, sunrise: null, goldenMorningEnd: '02:57',
      goldenEveningStart: '22:35', sunset: null, blueStart: null, civilDusk: null,
    },
  },
  {
    name: 'Tromsø polar night',
    at: [69.65, 18.96, 'Europe/Oslo', 2025, 12, 21],
    samples: 1441,
    ev: {
      civilDawn: '09:31', blueEnd: '10:29', sunrise: null, goldenMorningEnd: null,
      goldenEveningStart: null, sunset: null, blueStart: '12:55', civilDusk: '13:53',
    },
    noonAlt: -3.1,
  },
  {
    name: 'Reykjavik white night',
    at: [64.15, -21.94, 'Atlantic/Reykjavik', 2025, 6, 10],
    samples: 1441,
    ev: {
      civilDawn: null, blueEnd: null, sunrise: '03:04', sunset: '23:52', blueStart: null, civilDusk: null,
    },
  },
  {
    // The −6° crossing at 00:28 is the tail of the previous evening: not this day's dusk.
    name: 'Oslo, previous dusk after midnight',
    at: [59.91, 10.75, 'Europe/Oslo', 2025, 6, 21],
    samples: 1441,
    ev: { civilDawn: '02:09', blueStart: '23:35', civilDusk: null },
  },
];

for (const c of DAYS) {
  test(`sunDay: ${c.name}`, () => {
    const [lat, lng, tz] = c.at;
    const { start, end, sun } = dayAt(...c.at);
    assert.equal(sun.pts.length, c.samples);
    assert.equal(sun.pts.at(-1)[0], end);
    sun.pts.forEach(([t, alt], i) => {
      assert.equal(t, start + i * 60000);
      assert.equal(alt, sunPos(t, lat, lng).alt);
    });
    for (const [field, want] of Object.entries(c.ev)) {
      if (want === null) assert.equal(sun[field], null, field);
      else assert.equal(hm(sun[field], tz), want, field);
    }
    for (const f of EVENT_FIELDS) {
      const v = sun[f];
      assert.ok(v === null || (Number.isFinite(v) && v >= start && v <= end), `${f} inside the window`);
    }
    if (c.noon) assert.equal(hm(sun.noon, tz), c.noon);
    if (c.noonAlt !== undefined) assert.ok(Math.abs(sun.noonAlt - c.noonAlt) < 0.05, `noonAlt ${sun.noonAlt}`);
    const top = Math.max(...sun.pts.map((p) => p[1]));
    assert.equal(sun.noonAlt, top);
    assert.ok(sun.pts.some((p) => p[0] === sun.noon));
  });
}

test('sunDay: record fields come in their order', () => {
  const { sun } = dayAt(52.52, 13.405, 'Europe/Berlin', 2025, 6, 21);
  assert.deepEqual(Object.keys(sun), [...EVENT_FIELDS, 'noon', 'noonAlt', 'pts']);
});

test('sunDay: Berlin sunrise and sunset bearings', () => {
  const { sun } = dayAt(52.52, 13.405, 'Europe/Berlin', 2025, 6, 21);
  const rise = sunPos(sun.sunrise, 52.52, 13.405).az;
  const set = sunPos(sun.sunset, 52.52, 13.405).az;
  assert.ok(Math.abs(rise - 47.7) < 0.05, `rise ${rise}`);
  assert.ok(Math.abs(set - 312.3) < 0.05, `set ${set}`);
  assert.equal(dirName(rise), 'NO');
  assert.equal(dirName(set), 'NW');
});

test('sunDay: Oslo, the evening after midnight is left out, not taken as dusk', () => {
  const { sun } = dayAt(59.91, 10.75, 'Europe/Oslo', 2025, 6, 21);
  // The samples do sink through −6° shortly after midnight ...
  const early = sun.pts.findIndex((p, i) => i > 0 && sun.pts[i - 1][1] >= -6 && p[1] < -6);
  assert.ok(early > 0 && sun.pts[early][0] < sun.civilDawn);
  // ... yet that crossing is no evening event of this day.
  assert.equal(sun.civilDusk, null);
  assert.ok(sun.blueStart > sun.noon);
});

test('sunDay: sub-minute window end leaves the last sample before the end', () => {
  const start = Date.UTC(2025, 5, 21);
  const sun = sunDay(start, start + 90_500, 10, 10);
  assert.deepEqual(sun.pts.map((p) => p[0]), [start, start + 60000]);
});

test('sunDay: zero-length window', () => {
  const t = Date.UTC(2025, 5, 21, 12);
  const sun = sunDay(t, t, 52.52, 13.405);
  assert.equal(sun.pts.length, 1);
  for (const f of EVENT_FIELDS) assert.equal(sun[f], null, f);
  assert.equal(sun.noon, t);
  assert.equal(sun.noonAlt, sunPos(t, 52.52, 13.405).alt);
});

// Synthetic altitude curves (one sample per minute) for the crossing rules.
const M = 60000;
const curve = (alts) => alts.map((a, i) => [i * M, a]);

test('dayEvents: crossing rules on synthetic curves', () => {
  const cases = [
    {
      name: 'linear interpolation, not rounded',
      alts: [-10, -2, 10, 2, -10],
      want: { civilDawn: 0.5 * M, blueEnd: 0.75 * M, goldenMorningEnd: M + (8 / 12) * M,
        goldenEveningStart: 2 * M + 0.5 * M, blueStart: 3 * M + 0.5 * M, civilDusk: 3 * M + (8 / 12) * M },
    },
    {
      name: 'sample exactly at a level: rising at that sample, setting at that sample',
      alts: [-8, -6, -5, 7, -6, -8],
      want: { civilDawn: 1 * M, civilDusk: 4 * M + 0 },
    },
    {
      name: 'touching a level exactly at noon gives rising and setting at the same instant',
      alts: [-9, -7, -6, -7, -9],
      want: { civilDawn: 2 * M, civilDusk: 2 * M, blueEnd: null, blueStart: null },
    },
    {
      name: 'a setting crossing before noon and a rising one after noon are no events',
      alts: [-3, -8, 8, 8.5, -9, -5],
      want: { civilDawn: 1 * M + (2 / 16) * M, civilDusk: 3 * M + (14.5 / 17.5) * M },
    },
    {
      name: 'a rising crossing only after noon is no morning event',
      alts: [5, 0, -8, -5],
      want: { civilDawn: null, civilDusk: 1 * M + (6 / 8) * M },
    },
    {
      name: 'a setting crossing only before noon is no evening event',
      alts: [-5, -8, -7, 2],
      want: { civilDusk: null, civilDawn: 2 * M + (1 / 9) * M },
    },
    {
      name: 'equal highest samples: the first is noon',
      alts: [1, 5, 5, 2],
      want: { noon: 1 * M, noonAlt: 5 },
    },
    {
      name: 'below −6° all day: all events none, noon is the highest sample',
      alts: [-20, -12, -7, -7.5, -30],
      want: Object.fromEntries([...EVENT_FIELDS.map((f) => [f, null]), ['noon', 2 * M], ['noonAlt', -7]]),
    },
  ];
  for (const c of cases) {
    const rec = dayEvents(curve(c.alts));
    for (const [f, v] of Object.entries(c.want)) {
      if (v === null) assert.equal(rec[f], null, `${c.name}: ${f}`);
      else assert.ok(Math.abs(rec[f] - v) < 1e-6, `${c.name}: ${f} = ${rec[f]}, want ${v}`);
    }
  }
});

test('dirName', () => {
  const cases = [
    [0, 'N'], [11.24, 'N'], [11.25, 'NNO'], [22.5, 'NNO'], [45, 'NO'], [90, 'O'], [135, 'SO'],
    [180, 'S'], [202.5, 'SSW'], [270, 'W'], [315, 'NW'], [337.5, 'NNW'], [348.74, 'NNW'],
    [348.75, 'N'], [359.9, 'N'],
  ];
  for (const [az, name] of cases) assert.equal(dirName(az), name, `az ${az}`);
  assert.equal(DIRS.length, 16);
  DIRS.forEach((name, i) => assert.equal(dirName(i * 22.5), name));
});

test('phaseOf', () => {
  const cases = [
    [60, 'Tag', 'ph-day'], [6, 'Tag', 'ph-day'], [5.99, 'Golden Hour', 'ph-gold'],
    [-4, 'Golden Hour', 'ph-gold'], [-4.01, 'Blue Hour', 'ph-blue'], [-6, 'Blue Hour', 'ph-blue'],
    [-6.01, 'Nacht', 'ph-night'], [-80, 'Nacht', 'ph-night'],
  ];
  for (const [alt, label, cls] of cases) assert.deepEqual(phaseOf(alt), [label, cls], `alt ${alt}`);
});

test('sunRows: the six light rows shared by the sun card and the report', () => {
  const row = (kind, label, value) => ({ kind, label, value });
  const cases = [
    {
      name: 'ordinary summer day',
      at: [52.0219, 8.5314, 'Europe/Berlin', 2025, 6, 21],
      want: [
        row('blue', 'Blue Hour morgens', '04:16 – 04:36'),
        row('gold', 'Golden Hour morgens', '04:36 – 06:00'),
        row('sun', 'Sonnenaufgang · NO', '05:05'),
        row('sun', 'Sonnenuntergang · NW', '21:50'),
        row('gold', 'Golden Hour abends', '20:54 – 22:19'),
        row('blue', 'Blue Hour abends', '22:19 – 22:39'),
      ],
    },
    {
      name: 'polar day: no rise or set, no direction, missing ends read "–"',
      at: [69.6492, 18.9553, 'Europe/Oslo', 2025, 6, 21],
      want: [
        row('blue', 'Blue Hour morgens', '– – –'),
        row('gold', 'Golden Hour morgens', '– – 02:57'),
        row('sun', 'Sonnenaufgang', '–'),
        row('sun', 'Sonnenuntergang', '–'),
        row('gold', 'Golden Hour abends', '22:35 – –'),
        row('blue', 'Blue Hour abends', '– – –'),
      ],
    },
    {
      name: 'polar night with twilight',
      at: [69.6492, 18.9553, 'Europe/Oslo', 2025, 12, 21],
      want: [
        row('blue', 'Blue Hour morgens', '09:31 – 10:29'),
        row('gold', 'Golden Hour morgens', '10:29 – –'),
        row('sun', 'Sonnenaufgang', '–'),
        row('sun', 'Sonnenuntergang', '–'),
        row('gold', 'Golden Hour abends', '– – 12:55'),
        row('blue', 'Blue Hour abends', '12:55 – 13:53'),
      ],
    },
    {
      name: 'deep polar night: every event missing',
      at: [78.2232, 15.6267, 'Arctic/Longyearbyen', 2025, 12, 21],
      want: [
        row('blue', 'Blue Hour morgens', '– – –'),
        row('gold', 'Golden Hour morgens', '– – –'),
        row('sun', 'Sonnenaufgang', '–'),
        row('sun', 'Sonnenuntergang', '–'),
        row('gold', 'Golden Hour abends', '– – –'),
        row('blue', 'Blue Hour abends', '– – –'),
      ],
    },
  ];
  for (const { name, at, want } of cases) {
    const [lat, lng, tz, y, m, d] = at;
    const { sun } = dayAt(lat, lng, tz, y, m, d);
    assert.deepEqual(sunRows(sun, lat, lng, tz), want, name);
  }
});
