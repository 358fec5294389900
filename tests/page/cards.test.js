// Pure parts of the right-hand cards: outside links and Google addresses of a spot, the
// pick record, the sun chart's scales, ticks, curve and readouts, and the weather card's
// hours, light bands, verdict and warnings.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../web/src/core/state.js';
import { GOOGLE_MAPS, GOOGLE_MAPS_EMBED, APPLE_MAPS, OSM_SITE } from '../../web/src/core/config.js';
import { gmUrl, spotLinks, wikiUrl, decimalText } from '../../web/src/screens/cards/links.js';
import { pickRecord } from '../../web/src/services/picks.js';
import { sliderMax, scaleTop, chartGeo, chartTicks, curvePath, readouts } from '../../web/src/screens/cards/suncard.js';
import { dayHours, inBand, verdict, maxGust, allDayRain } from '../../web/src/screens/cards/wxcard.js';
import { dayWindow } from '../../web/src/screens/days.js';
import { sunDay } from '../../web/src/rules/sun.js';
import { slotTimes } from '../../web/src/rules/slots.js';
import { wxForecast } from './wx-answer.js';

const H = 3600000;
const CITY = { lat: 52.03333, lon: 8.53333, name: 'Bielefeld', region: 'Nordrhein-Westfalen, Deutschland' };

// ---- location card ----

test('outside links by kind of place', () => {
  const at = (ll) => ({
    sv: `${GOOGLE_MAPS}/maps/@?api=1&map_action=pano&viewpoint=${ll}`,
    gm: `${GOOGLE_MAPS}/maps/search/?api=1&query=${ll}`,
  });
  const cases = [
    // [what, spot, expected links]
    ['node without tags', { id: 'n1002', lat: 52.019, lon: 8.519, name: 'Aussicht Johannisberg', tags: {} }, [
      ['Street View', at('52.019,8.519').sv],
      ['Apple Karten', `${APPLE_MAPS}/?ll=52.019,8.519&q=Aussicht%20Johannisberg`],
      ['Google Maps', at('52.019,8.519').gm],
      ['OSM', `${OSM_SITE}/node/1002`],
    ]],
    ['way with a German article', { id: 'w1001', lat: 52.0136, lon: 8.5281, name: 'Sparrenburg', tags: { wikipedia: 'de:Sparrenburg' } }, [
      ['Street View', at('52.0136,8.5281').sv],
      ['Apple Karten', `${APPLE_MAPS}/?ll=52.0136,8.5281&q=Sparrenburg`],
      ['Google Maps', at('52.0136,8.5281').gm],
      ['Wikipedia', 'https://de.wikipedia.org/wiki/Sparrenburg'],
      ['OSM', `${OSM_SITE}/way/1001`],
    ]],
    ['relation', { id: 'r77', lat: -33.5, lon: -70.25, name: 'Plaza', tags: {} }, [
      ['Street View', at('-33.5,-70.25').sv],
      ['Apple Karten', `${APPLE_MAPS}/?ll=-33.5,-70.25&q=Plaza`],
      ['Google Maps', at('-33.5,-70.25').gm],
      ['OSM', `${OSM_SITE}/relation/77`],
    ]],
    ['encyclopedia place: no OSM link', { id: 'k70412', lat: 52.0136, lon: 8.5281, name: 'Sparrenburg', tags: { wikipedia: 'de:Sparrenburg' } }, [
      ['Street View', at('52.0136,8.5281').sv],
      ['Apple Karten', `${APPLE_MAPS}/?ll=52.0136,8.5281&q=Sparrenburg`],
      ['Google Maps', at('52.0136,8.5281').gm],
      ['Wikipedia', 'https://de.wikipedia.org/wiki/Sparrenburg'],
    ]],
    ['name with quotes and markup, odd id rest', { id: 'n12/../x', lat: 1e-7, lon: 8, name: `O'Neil "Bar" & <img>`, tags: {} }, [
      ['Street View', at('0.0000001,8').sv],
      ['Apple Karten', `${APPLE_MAPS}/?ll=0.0000001,8&q=O'Neil%20%22Bar%22%20%26%20%3Cimg%3E`],
      ['Google Maps', at('0.0000001,8').gm],
      ['OSM', `${OSM_SITE}/node/12%2F..%2Fx`],
    ]],
  ];
  for (const [what, spot, want] of cases) {
    assert.deepEqual(
      spotLinks(spot).map((l) => [l.text, l.url]),
      want,
      what,
    );
  }
});

test('encyclopedia address of a wikipedia tag; outside data never picks the host', () => {
  const cases = [
    ['de:Sparrenburg', 'https://de.wikipedia.org/wiki/Sparrenburg'],
    ['en:Sparrenburg Castle', 'https://en.wikipedia.org/wiki/Sparrenburg_Castle'],
    ['nds:Builefeld', 'https://nds.wikipedia.org/wiki/Builefeld'],
    ['zh-min-nan:Bielefeld', 'https://zh-min-nan.wikipedia.org/wiki/Bielefeld'],
    ['fr:Château: histoire', 'https://fr.wikipedia.org/wiki/Ch%C3%A2teau%3A_histoire'],
    ['Bielefelder Altstadt', 'https://de.wikipedia.org/wiki/Bielefelder_Altstadt'],
    // Text before the colon that is no language code stays part of a German title.
    ['evil.example:Foo', 'https://de.wikipedia.org/wiki/evil.example%3AFoo'],
    ['https://evil.example/x', 'https://de.wikipedia.org/wiki/https%3A%2F%2Fevil.example%2Fx'],
    ['de.evil.example/a?b#c:T', 'https://de.wikipedia.org/wiki/de.evil.example%2Fa%3Fb%23c%3AT'],
    ['EN:Title', 'https://de.wikipedia.org/wiki/EN%3ATitle'],
    ['x:Title', 'https://de.wikipedia.org/wiki/x%3ATitle'],
    [':Title', 'https://de.wikipedia.org/wiki/%3ATitle'],
    ['', ''],
    ['   ', ''],
  ];
  for (const [tag, want] of cases) assert.equal(wikiUrl(tag), want, tag);
  // A tag that is not text gives no link.
  assert.deepEqual(
    spotLinks({ id: 'k1', lat: 1, lon: 2, name: 'X', tags: { wikipedia: 42 } }).map((l) => l.text),
    ['Street View', 'Apple Karten', 'Google Maps'],
  );
});

test('Google embed addresses by mode', () => {
  const s = { lat: 52.0136, lon: 8.5281 };
  const ll = '52.0136,8.5281';
  const view = (t, z) => `${GOOGLE_MAPS_EMBED}/maps?q=${ll}&ll=${ll}&t=${t}&z=${z}&hl=de&output=embed`;
  const street = `${GOOGLE_MAPS_EMBED}/maps?layer=c&cbll=${ll}&cbp=12,0,0,0,0&output=svembed&hl=de`;
  const cases = [
    ['sat', 18, view('k', 18)],
    ['sat', undefined, view('k', 19)],
    ['karte', 19, view('m', 19)],
    ['karte', undefined, view('m', 19)],
    ['street', 18, street],
    ['street', undefined, street],
    ['anything', 12, view('k', 12)],
  ];
  for (const [mode, zoom, want] of cases) assert.equal(gmUrl(s, mode, zoom), want, `${mode} ${zoom}`);
});

test('coordinates in shortest exact decimal form, never in exponent form', () => {
  const cases = [
    [52.0136, '52.0136'], [-0.5, '-0.5'], [8, '8'], [1e-7, '0.0000001'], [-1.25e-8, '-0.0000000125'],
    [1.2345678901234566e-7, '0.00000012345678901234566'], [1e21, '1000000000000000000000'], [0.1 + 0.2, '0.30000000000000004'],
  ];
  for (const [x, want] of cases) assert.equal(decimalText(x), want, String(x));
});

test('the pick record of a spot', () => {
  S.city = CITY;
  const rec = pickRecord({ id: 'w1001', lat: 52.0136, lon: 8.5281, cat: 'architektur', name: 'Sparrenburg', tags: { wikidata: 'Q323374', wikipedia: 'de:Sparrenburg' } });
  assert.deepEqual(Object.entries(rec), [
    ['n', 'Sparrenburg'], ['lat', 52.0136], ['lon', 8.5281], ['c', 'architektur'],
    ['city', 'Bielefeld'], ['region', 'Nordrhein-Westfalen, Deutschland'], ['wd', 'Q323374'], ['wp', 'de:Sparrenburg'],
  ]);
  const bare = pickRecord({ id: 'k1', lat: 1, lon: 2, cat: 'natur', name: 'See' });
  assert.equal(bare.wd, '');
  assert.equal(bare.wp, '');
});

// ---- sun chart ----

const DAYS = [
  // [date, hours, slider maximum, tick labels]
  ['2025-06-20', 24, 1439, ['00', '03', '06', '09', '12', '15', '18', '21', '24']],
  ['2025-03-30', 23, 1379, ['00', '03', '06', '09', '12', '15', '18', '21']],
  ['2025-10-26', 25, 1499, ['00', '03', '06', '09', '12', '15', '18', '21', '24']],
];

test('slider range, ticks and time scale on days of 24, 23 and 25 hours', () => {
  for (const [key, hours, max, labels] of DAYS) {
    const [a, b] = dayWindow(key, 'Europe/Berlin');
    assert.equal((b - a) / H, hours, key);
    assert.equal(sliderMax(a, b), max, key);
    const geo = chartGeo(a, b, 40);
    assert.equal(geo.x(a), 0);
    assert.ok(Math.abs(geo.x(b) - 300) < 1e-9, `${key}: the day's end lies at the right edge`);
    const ticks = chartTicks(a, b, geo);
    assert.deepEqual(ticks.map((t) => t.label), labels, key);
    assert.equal(ticks[0].lx, 10, 'the first label is held off the left edge');
    for (const t of ticks) assert.ok(t.x <= 300 && t.lx >= 10 && t.lx <= 288);
  }
  const [a24, b24] = dayWindow('2025-06-20', 'Europe/Berlin');
  const t24 = chartTicks(a24, b24, chartGeo(a24, b24, 40)).at(-1);
  assert.deepEqual([t24.x, t24.lx], [300, 288]);
  const [a25, b25] = dayWindow('2025-10-26', 'Europe/Berlin');
  const t25 = chartTicks(a25, b25, chartGeo(a25, b25, 40)).at(-1);
  assert.ok(Math.abs(t25.x - 288) < 1e-9, 'the 24th hour of a 25-hour day lies at x 288');
});

test('altitude scale top by noon altitude', () => {
  const cases = [[60.3, 75], [15, 25], [20, 25], [10, 20], [8, 20], [0, 20], [-3.1, 20], [70, 75], [70.1, 85]];
  for (const [noon, top] of cases) assert.equal(scaleTop(noon), top, String(noon));
  const geo = chartGeo(0, 864e5, 60.3);
  assert.equal(geo.y(75), 10);
  assert.equal(geo.y(-12), 106);
  assert.deepEqual([geo.top, geo.bot], [10, 106]);
});

test('the curve takes every sixth sample and the last, held at the bottom below −12°', () => {
  const [a, b] = dayWindow('2025-06-20', 'Europe/Berlin');
  const sun = sunDay(a, b, CITY.lat, CITY.lon);
  const d = curvePath(sun.pts, chartGeo(a, b, sun.noonAlt));
  assert.equal(d.split(' ').filter((p) => /^[ML]/.test(p)).length, 241);
  assert.match(d, /^M0\.0 /);

  // Ten samples: indices 0 and 6, then the last (9); the deep one sits on the bottom edge.
  const pts = Array.from({ length: 10 }, (_, i) => [i * 60000, i === 6 ? -40 : 0]);
  const geo = chartGeo(0, 9 * 60000, 10);
  assert.equal(curvePath(pts, geo), `M0.0 ${geo.y(0).toFixed(1)} L200.0 106.0 L300.0 ${geo.y(0).toFixed(1)}`);
});

test('readouts: height, light direction, shadow and phase', () => {
  const cases = [
    // [alt, az, height, direction, shadow, phase, class]
    [1, 90, '1,0°', 'O · 90°', '–', 'Golden Hour', 'phase ph-gold'],
    [1.1, 90, '1,1°', 'O · 90°', '52,1× Höhe', 'Golden Hour', 'phase ph-gold'],
    [45, 180, '45,0°', 'S · 180°', '1,0× Höhe', 'Tag', 'phase ph-day'],
    [6, 359.6, '6,0°', 'N · 360°', '9,5× Höhe', 'Tag', 'phase ph-day'],
    [5.99, 22.5, '6,0°', 'NNO · 23°', '9,5× Höhe', 'Golden Hour', 'phase ph-gold'],
    [-0.04, 10, '0,0°', 'N · 10°', '–', 'Golden Hour', 'phase ph-gold'],
    [-4, 270, '-4,0°', 'W · 270°', '–', 'Golden Hour', 'phase ph-gold'],
    [-4.01, 270, '-4,0°', 'W · 270°', '–', 'Blue Hour', 'phase ph-blue'],
    [-6, 300, '-6,0°', 'WNW · 300°', '–', 'Blue Hour', 'phase ph-blue'],
    [-6.01, 300, '-6,0°', 'WNW · 300°', '–', 'Nacht', 'phase ph-night'],
    [-25.25, 0, '-25,2°', 'N · 0°', '–', 'Nacht', 'phase ph-night'],
  ];
  for (const [alt, az, h, dir, shadow, phase, cls] of cases) {
    assert.deepEqual(readouts({ alt, az }), { alt: h, az: dir, shadow, phase, phaseClass: cls }, String(alt));
  }
});

// ---- weather card ----

function setDay(key) {
  S.city = CITY;
  S.sel = null;
  S.spotWx = {};
  S.tz = 'Europe/Berlin';
  [S.dayStart, S.dayEnd] = dayWindow(key, S.tz);
  S.sun = sunDay(S.dayStart, S.dayEnd, CITY.lat, CITY.lon);
}

beforeEach(() => setDay('2025-06-20'));

test('the day’s hours: one per covered hour, 23 to 25 on clock-change days', () => {
  for (const [key, hours] of DAYS) {
    setDay(key);
    S.wx = wxForecast(S.dayStart - 48 * H, 24 * 9);
    const list = dayHours();
    assert.equal(list.length, hours, key);
    assert.deepEqual(list.map((h) => h.t), Array.from({ length: hours }, (_, k) => S.dayStart + k * H), key);
  }
  setDay('2025-06-20');
  S.wx = wxForecast(S.dayStart + 6 * H, 100);
  assert.equal(dayHours().length, 18, 'hours before the answer starts give no tile');
  S.wx = null;
  assert.deepEqual(dayHours(), []);
  // The selected spot's own answer replaces the city's.
  S.wx = wxForecast(S.dayStart, 48);
  S.sel = { id: 'n1' };
  S.spotWx = { n1: wxForecast(S.dayStart, 12) };
  assert.equal(dayHours().length, 12);
});

test('light bands switch at 6°, −4° and −6° of the sun half an hour into the hour', () => {
  const s = S.sun;
  const m = 60000;
  const half = H / 2;
  const cases = [
    [s.goldenEveningStart - half - m, null],
    [s.goldenEveningStart - half + m, 'gold'],
    [s.blueStart - half - m, 'gold'],
    [s.blueStart - half + m, 'blue'],
    [s.civilDusk - half - m, 'blue'],
    [s.civilDusk - half + m, null],
    [s.civilDawn - half + m, 'blue'],
    [s.blueEnd - half + m, 'gold'],
    [s.goldenMorningEnd - half + m, null],
  ];
  for (const [t, band] of cases) assert.equal(inBand(t), band, new Date(t).toISOString());
});

test('verdict: the better golden hour, the evening on ties and without scores', () => {
  const st = slotTimes(S.sun);
  const hourOf = (t) => Math.floor((t - S.dayStart) / H);
  const [ge, gm] = [hourOf(st.ge), hourOf(st.gm)];
  const day = (over) => wxForecast(S.dayStart, 48, (i) => over[i] ?? {});
  const cases = [
    ['tie', day({}), true, 100],
    ['morning clearer', day({ [ge]: { pp: 50 } }), false, 100],
    ['evening clearer', day({ [gm]: { pp: 50 } }), true, 100],
    ['no forecast', null, true, null],
  ];
  for (const [what, wx, evening, score] of cases) {
    S.wx = wx;
    const v = verdict();
    assert.equal(v.evening, evening, what);
    assert.equal(v.score, score, what);
    assert.equal(v.hour == null, score == null, what);
  }
  // Only the morning has a forecast hour: it wins over the missing evening.
  S.wx = wxForecast(S.dayStart, gm + 1);
  assert.equal(verdict().evening, false);
  // Polar day: no golden-hour slots at all.
  S.city = { ...CITY, lat: 78.2, lon: 15.6 };
  S.sun = sunDay(S.dayStart, S.dayEnd, 78.2, 15.6);
  S.wx = wxForecast(S.dayStart, 48);
  assert.deepEqual(verdict(), { evening: true, score: null, hour: null });
});

test('highest gust of the day: night hours count, a missing gust counts 0', () => {
  const cases = [
    [[10, 39.6, 20], 39.6],
    [[40, 10, 10], 40],
    [[null, undefined, 12], 12],
    [[null, null], 0],
  ];
  for (const [gusts, want] of cases) assert.equal(maxGust(gusts.map((wg) => ({ wg }))), want, String(gusts));
});

test('rain warning: every daylight hour at 60 % or more', () => {
  const rise = S.sun.sunrise;
  const set = S.sun.sunset;
  const day = (pp) => {
    S.wx = wxForecast(S.dayStart, 48, (i, t) => ({ pp: pp(t) }));
    return allDayRain(dayHours());
  };
  const light = (t) => t >= rise && t <= set;
  const firstLight = Math.ceil((rise - S.dayStart) / H) * H + S.dayStart;
  const cases = [
    ['all daylight hours at 60 %', (t) => (light(t) ? 60 : 0), true],
    ['one daylight hour at 59 %', (t) => (t === firstLight ? 59 : light(t) ? 80 : 0), false],
    ['one daylight hour without a value', (t) => (t === firstLight ? undefined : light(t) ? 80 : 0), false],
    ['rain only at night', (t) => (light(t) ? 10 : 100), false],
  ];
  for (const [what, pp, want] of cases) assert.equal(day(pp), want, what);
  assert.equal(allDayRain([]), false, 'no hours, no warning');
});
