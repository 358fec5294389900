// Pure parts of the client report: which stored picks are usable, the stored report
// texts, the day text and the print title, the places line, the map address, the
// satellite tiles around a point, and the report markup's texts, escaping and numbering.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { ESRI, GOOGLE_MAPS } from '../../web/src/core/config.js';
import { dayWindow } from '../../web/src/screens/days.js';
import { storedMeta } from '../../web/src/screens/report/report.js';
import {
  dayText, reportTitle, placesText, mapsUrl, placeHtml, reportHtml, hasWeather,
} from '../../web/src/screens/report/markup.js';
import { satMosaic } from '../../web/src/screens/report/tiles.js';
import { MSG } from '../../web/src/core/messages.js';
import { validPick, readPicks } from '../../web/src/services/picks.js';
import { slotTimes } from '../../web/src/rules/slots.js';
import { sunDay } from '../../web/src/rules/sun.js';
import { wxForecast } from './wx-answer.js';

const TZ = 'Europe/Berlin';
const dayOf = (key, tz = TZ) => {
  const [start, end] = dayWindow(key, tz);
  return { start, end, tz };
};
const PICK = { n: 'Sparrenburg', lat: 52.0136, lon: 8.5281, c: 'architektur', city: 'Bielefeld', region: 'NRW', wd: 'Q1', wp: 'de:Sparrenburg' };

// ---- picks ----

test('stored picks: usable ones need a name and finite coordinates on the globe', () => {
  const cases = [
    ['a complete pick', PICK, true],
    ['no city, region or tags', { n: 'X', lat: 0, lon: 0 }, true],
    ['the edges of the globe', { n: 'X', lat: -90, lon: 180 }, true],
    ['no name', { lat: 52, lon: 8 }, false],
    ['an empty name', { n: '  ', lat: 52, lon: 8 }, false],
    ['a name that is no text', { n: 42, lat: 52, lon: 8 }, false],
    ['coordinates as text', { n: 'X', lat: '52.0', lon: 8 }, false],
    ['a missing longitude', { n: 'X', lat: 52 }, false],
    ['null coordinates (NaN written as JSON)', { n: 'X', lat: null, lon: null }, false],
    ['a latitude beyond the pole', { n: 'X', lat: 91, lon: 8 }, false],
    ['a longitude beyond the date line', { n: 'X', lat: 52, lon: -180.5 }, false],
    ['NaN', { n: 'X', lat: NaN, lon: 8 }, false],
    ['Infinity', { n: 'X', lat: 52, lon: Infinity }, false],
    ['null', null, false],
    ['a text', 'Sparrenburg', false],
    ['an array', ['Sparrenburg', 52, 8], false],
  ];
  for (const [what, p, want] of cases) assert.equal(validPick(p), want, what);
});

test('picks are read in the order of picking, damaged entries skipped, texts made texts', () => {
  const favs = {
    w1001: PICK,
    bad1: { n: 'kaputt', lat: 'x', lon: 1 },
    n7: { n: 'Ohne Kategorie', lat: 52.5, lon: 13.4, c: 7, city: null },
    bad2: null,
    k9: { n: 'Kunsthalle', lat: 52.0244, lon: 8.5253, c: 'architektur', city: 'Bielefeld' },
  };
  assert.deepEqual(readPicks(favs), [
    { id: 'w1001', n: 'Sparrenburg', lat: 52.0136, lon: 8.5281, c: 'architektur', city: 'Bielefeld' },
    { id: 'n7', n: 'Ohne Kategorie', lat: 52.5, lon: 13.4, c: '', city: '' },
    { id: 'k9', n: 'Kunsthalle', lat: 52.0244, lon: 8.5253, c: 'architektur', city: 'Bielefeld' },
  ]);
  for (const favs of [null, 'x', 5, []]) assert.deepEqual(readPicks(favs), [], String(favs));
});

// ---- stored report texts ----

let saved;
beforeEach(() => {
  saved = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
  const items = new Map();
  Object.defineProperty(globalThis, 'localStorage', {
    configurable: true,
    value: { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)) },
  });
});
afterEach(() => {
  if (saved) Object.defineProperty(globalThis, 'localStorage', saved);
  else delete globalThis.localStorage;
});

test('stored report texts: each member a text, whatever was stored', () => {
  const cases = [
    ['absent', undefined, { kunde: '', projekt: '', notiz: '' }],
    ['complete', { kunde: 'Muster GmbH', projekt: 'Imagefilm', notiz: 'a\nb' }, { kunde: 'Muster GmbH', projekt: 'Imagefilm', notiz: 'a\nb' }],
    ['members of other types', { kunde: 5, projekt: null, notiz: ['x'] }, { kunde: '', projekt: '', notiz: '' }],
    ['a text instead of an object', 'Muster', { kunde: '', projekt: '', notiz: '' }],
    ['null', null, { kunde: '', projekt: '', notiz: '' }],
  ];
  for (const [what, stored, want] of cases) {
    if (stored !== undefined) globalThis.localStorage.setItem('pv.pdfMeta', JSON.stringify(stored));
    assert.deepEqual(storedMeta(), want, what);
  }
  globalThis.localStorage.setItem('pv.pdfMeta', '{broken');
  assert.deepEqual(storedMeta(), { kunde: '', projekt: '', notiz: '' }, 'unreadable');
});

// ---- day text, title, places, map address ----

test('day text and print title of the chosen day in the page zone', () => {
  const cases = [
    // [date key, zone, client, day text, title]
    ['2026-06-03', TZ, 'Muster GmbH', 'Mi, 3. Jun 2026', 'Location Scouting - Muster GmbH - 3.6.2026'],
    ['2026-06-03', TZ, '', 'Mi, 3. Jun 2026', 'Location Scouting - 3.6.2026'],
    // 23- and 25-hour days
    ['2026-03-29', TZ, 'A', 'So, 29. Mär 2026', 'Location Scouting - A - 29.3.2026'],
    ['2026-10-25', TZ, 'A', 'So, 25. Okt 2026', 'Location Scouting - A - 25.10.2026'],
    // far from Greenwich on both sides, at the turn of the year
    ['2025-12-31', 'Pacific/Kiritimati', '', 'Mi, 31. Dez 2025', 'Location Scouting - 31.12.2025'],
    ['2026-01-01', 'Pacific/Pago_Pago', '', 'Do, 1. Jan 2026', 'Location Scouting - 1.1.2026'],
  ];
  for (const [key, tz, kunde, text, title] of cases) {
    const { start } = dayOf(key, tz);
    assert.equal(dayText(start, tz), text, `${key} ${tz}`);
    assert.equal(reportTitle(kunde, start, tz), title, `${key} ${tz}`);
  }
});

test('places line: distinct city names in pick order', () => {
  const p = (city) => ({ city });
  const cases = [
    [[p('Berlin'), p('Berlin'), p('Hamburg')], 'Berlin, Hamburg'],
    [[p('Hamburg'), p(''), p('Berlin'), p('Hamburg')], 'Hamburg, Berlin'],
    [[p(''), p('')], ''],
    [[], ''],
  ];
  for (const [picks, want] of cases) assert.equal(placesText(picks), want);
});

test('Google Maps address with five decimals', () => {
  assert.equal(mapsUrl(52.0136, 8.5281), GOOGLE_MAPS + '/maps/search/?api=1&query=52.01360,8.52810');
  assert.equal(mapsUrl(-33.856784, -151.215297), GOOGLE_MAPS + '/maps/search/?api=1&query=-33.85678,-151.21530');
});

// ---- satellite tiles ----

const TILE_RE = /<img class="tl" src="([^"]+)" alt="" style="left:(-?\d+)px;top:(-?\d+)px">/g;
const tilesOf = (html) => [...html.matchAll(TILE_RE)].map(([, src, left, top]) => ({ src, left: +left, top: +top }));

test('satellite tiles: zoom 17 tiles covering the 300 × 190 window around the point', () => {
  const W = 2 ** 17 * 256;
  const cases = [
    // [point, number of tiles]
    [[52.0302, 8.5325], 4],
    [[0, 0], 4], // the window's centre on a tile corner
    [[52.51628, 13.3777], null],
    [[-33.8568, 151.2153], null],
    [[69.6496, 18.956], null],
    [[0.0001, 179.9999], null], // past the date line: columns beyond the world's edge
  ];
  for (const [[lat, lon], n] of cases) {
    const html = satMosaic(lat, lon);
    assert.match(html, /^<div class="mos">(<img [^>]+>)*<\/div><div class="pin"><\/div>$/);
    const tiles = tilesOf(html);
    if (n != null) assert.equal(tiles.length, n, `${lat},${lon}`);
    assert.ok(tiles.length >= 2 && tiles.length <= 6, `${lat},${lon}: ${tiles.length} tiles`);
    const phi = (lat * Math.PI) / 180;
    const x0 = ((lon + 180) / 360) * W - 150;
    const y0 = ((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * W - 95;
    const cols = new Set();
    const rows = new Set();
    for (const t of tiles) {
      const m = t.src.match(/^(.*)World_Imagery\/MapServer\/tile\/17\/(-?\d+)\/(-?\d+)$/);
      assert.ok(m && m[1] === ESRI, t.src);
      const row = +m[2];
      const col = +m[3];
      rows.add(row);
      cols.add(col);
      assert.equal(t.left, Math.round(col * 256 - x0), t.src);
      assert.equal(t.top, Math.round(row * 256 - y0), t.src);
    }
    // Together the tiles cover the window without gaps.
    const lefts = [...cols].sort((a, b) => a - b).map((c) => Math.round(c * 256 - x0));
    const tops = [...rows].sort((a, b) => a - b).map((r) => Math.round(r * 256 - y0));
    assert.equal(tiles.length, cols.size * rows.size, 'every column has every row');
    assert.ok(lefts[0] <= 0 && lefts.at(-1) + 256 >= 300, `${lat},${lon} columns ${lefts}`);
    assert.ok(tops[0] <= 0 && tops.at(-1) + 256 >= 190, `${lat},${lon} rows ${tops}`);
  }
  // The tile order: columns outside, rows inside, row before column in the address.
  assert.deepEqual(tilesOf(satMosaic(52.0302, 8.5325)).map((t) => t.src.replace(ESRI, '')), [
    'World_Imagery/MapServer/tile/17/43276/68642',
    'World_Imagery/MapServer/tile/17/43277/68642',
    'World_Imagery/MapServer/tile/17/43276/68643',
    'World_Imagery/MapServer/tile/17/43277/68643',
  ]);
});

test('satellite tiles at the south pole: the frame keeps only its pin, and nothing hangs', () => {
  assert.equal(satMosaic(-90, 0), '<div class="mos"></div><div class="pin"></div>');
});

// ---- report markup ----

const DAY = dayOf('2025-06-20');
const [D0] = dayWindow('2025-06-20', TZ);
const WX = wxForecast(D0, 7 * 24);

test('place block: number, name, category, city and coordinates; markup in outside texts stays text', () => {
  const cases = [
    // [pick, index, wanted pieces]
    [{ ...PICK }, 0, ['<div class="rp-num">01</div>', '<h2>Sparrenburg</h2>',
      '<div class="rp-cat">Architektur &amp; Altstadt · Bielefeld · 52.01360, 8.52810</div>']],
    [{ ...PICK, n: 'Brücke', c: 'bruecken', city: '' }, 8, ['<div class="rp-num">09</div>',
      '<div class="rp-cat">Brücken · 52.01360, 8.52810</div>']],
    [{ ...PICK, c: 'nope' }, 98, ['<div class="rp-num">99</div>', '<div class="rp-cat">Architektur &amp; Altstadt · Bielefeld']],
    [{ ...PICK, c: 'toString' }, 99, ['<div class="rp-num">100</div>', '<div class="rp-cat">Architektur &amp; Altstadt']],
    [{ ...PICK, n: '<img src=x onerror=alert(1)>', city: 'A"B<i>' }, 0, [
      '<h2>&lt;img src=x onerror=alert(1)&gt;</h2>', '· A&quot;B&lt;i&gt; ·']],
  ];
  for (const [p, i, pieces] of cases) {
    const html = placeHtml(p, i, WX, DAY);
    for (const piece of pieces) assert.ok(html.includes(piece), `${p.n} #${i}: ${piece}\n${html}`);
    assert.ok(!html.includes('<img src=x'), 'no markup from outside');
    assert.ok(html.includes(`<a class="rp-link" href="${GOOGLE_MAPS}/maps/search/?api=1&amp;query=52.01360,8.52810">`));
  }
});

test('place block: weather row or the no-forecast line', () => {
  const sun = sunDay(DAY.start, DAY.end, PICK.lat, PICK.lon);
  const st = slotTimes(sun);
  const lastDay = wxForecast(D0 - 6 * 24 * 3600000, 7 * 24); // ends with the chosen day
  const before = wxForecast(D0 - 8 * 24 * 3600000, 7 * 24); // ends the day before
  const cases = [
    ['a forecast over the day', WX, true],
    ['a forecast ending with the day', lastDay, true],
    ['a forecast of the week before', before, false],
    ['no forecast', null, false],
    ['a forecast without hours', { timezone: 'UTC', hours: [] }, false],
  ];
  for (const [what, wx, want] of cases) {
    assert.equal(hasWeather(st, wx), want, what);
    const html = placeHtml(PICK, 0, wx, DAY);
    assert.equal(html.includes('<div class="rp-wx">'), want, what);
    assert.equal(html.includes(`<div class="rp-wxnone">${MSG.noWx}</div>`), !want, what);
  }
});

test('report: header facts, the note as text, places fallback, footer', () => {
  const picks = readPicks({ a: { ...PICK, city: 'Berlin' }, b: { ...PICK, city: 'Hamburg' }, c: { ...PICK, city: 'Berlin' } });
  const none = readPicks({ a: { ...PICK, city: '' } });
  const wx = new Map();
  const cases = [
    // [meta, picks, current city, facts, note]
    [{ kunde: 'Muster <GmbH>', projekt: 'Imagefilm', notiz: 'Hallo,\n  <b>bis bald</b>' }, picks, 'Bielefeld',
      ['Muster &lt;GmbH&gt;', 'Imagefilm', 'Fr, 20. Jun 2025', 'Berlin, Hamburg'], 'Hallo,\n  &lt;b&gt;bis bald&lt;/b&gt;'],
    [{ kunde: '', projekt: '', notiz: '' }, none, 'Bielefeld', ['–', '–', 'Fr, 20. Jun 2025', 'Bielefeld'], null],
    [{ kunde: '', projekt: '', notiz: '' }, none, '', ['–', '–', 'Fr, 20. Jun 2025', '–'], null],
  ];
  for (const [meta, list, city, facts, note] of cases) {
    const html = reportHtml(meta, list, wx, DAY, { logo: 'data:image/png;base64,AAAA', city });
    const got = [...html.matchAll(/<div><span>(Kunde|Projekt|Drehtag|Ort)<\/span>(.*?)<\/div>/g)].map((m) => m[2]);
    assert.deepEqual(got, facts);
    const n = html.match(/<div class="rp-note">([\s\S]*?)<\/div>/);
    assert.equal(n ? n[1] : null, note);
    assert.ok(html.startsWith('<div class="rp"><div class="rp-head"><div class="rp-top"><img src="data:image/png;base64,AAAA" alt="Ostrivane">'));
    assert.ok(html.includes('<span>Location Scouting · Fr, 20. Jun 2025</span>'));
    assert.ok(html.includes('<div class="rp-h1">location scouting</div>'));
    assert.equal((html.match(/class="rp-loc"/g) ?? []).length, list.length);
    assert.match(html, /<div class="rp-foot"><span>Ostrivane · [^<]+ · [^<]+@[^<]+<\/span><span>© Ostrivane[^<]*<\/span><\/div><\/div>$/);
  }
});
