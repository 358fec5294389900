// The survey screen's main road in Chromium, every outside service answered from fixtures:
// the search from a typed city to list, chips and pins, its messages, the order of the two
// place sources, stale answers, filters and selection.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { shutdown, FIXTURES } from './harness.js';
import { withScreen, searchRoutes, searchFor, rows, chips, pins, gate, held, DOWN, watchScreen, mapAtRest } from './screen-kit.js';
import { S } from '../../web/src/core/state.js';
import { dayWindow } from '../../web/src/screens/days.js';
import { sunDay } from '../../web/src/rules/sun.js';
import { bestFor, forecastOf } from '../../web/src/services/forecast.js';
import { hm } from '../../web/src/rules/time.js';
import { SLOTS } from '../../web/src/rules/categories.js';
import { scoreLabel } from '../../web/src/rules/weather.js';
import { COMMONS_API, WIKIDATA_API, GOOGLE_MAPS_EMBED, OPEN_METEO_FORECAST, WIKIPEDIA_API } from '../../web/src/core/config.js';
import { OVERPASS } from '../../web/src/services/places.js';

after(shutdown);

const NOW = new Date('2025-06-20T10:00:00+02:00');
const fixture = (name) => JSON.parse(readFileSync(path.join(FIXTURES, name), 'utf8'));
const CITY = { lat: 52.03333, lon: 8.53333 };

// Every spot of the Bielefeld fixtures in list order: id, name, distance text.
const BIELEFELD = [
  ['w1001', 'Sparrenburg', '2,2 km'],
  ['k417721', 'Ravensberger Spinnerei', '1,1 km'],
  ['k251736', 'Kunsthalle Bielefeld', '1,1 km'],
  ['k302213', 'Schüco Arena', '1,2 km'],
  ['n1002', 'Aussicht Johannisberg', '1,9 km'],
  ['k1290003', 'Obersee (Bielefeld)', '6,7 km'],
  ['n1011', '<b>Kunst & "Co"</b>', '0,4 km'],
  ['n1005', 'Wandbild Kesselbrink', '1,0 km'],
  ['n1009', 'Leineweberdenkmal', '1,2 km'],
  ['n1006', 'Bielefeld Hbf', '0,5 km'],
  ['w1008', 'Bürgerpark', '0,7 km'],
  ['w1007', 'Schornstein Spinnerei', '1,0 km'],
  ['n1010', 'Parkhaus Zentrum', '1,0 km'],
  ['n1003', 'Hünenburg-Turm', '4,1 km'],
  ['w1004', 'Brücke am Obersee', '6,1 km'],
];
const OSM_IDS = ['w1001', 'n1002', 'n1011', 'n1005', 'n1009', 'n1006', 'w1008', 'w1007', 'n1010', 'n1003', 'w1004'];
const WIKI_IDS = ['k251736', 'k302213', 'k417721', 'k1290003'];
const only = (ids) => BIELEFELD.filter(([id]) => ids.includes(id));
// The encyclopedia alone: its Sparrenburg is no longer a duplicate.
const WIKI_ROWS = [
  ['k417721', 'Ravensberger Spinnerei', '1,1 km'],
  ['k251736', 'Kunsthalle Bielefeld', '1,1 km'],
  ['k302213', 'Schüco Arena', '1,2 km'],
  ['k70412', 'Sparrenburg', '2,2 km'],
  ['k1290003', 'Obersee (Bielefeld)', '6,7 km'],
];
const WIKI_PINS = ['Sparrenburg', 'Kunsthalle Bielefeld', 'Schüco Arena', 'Ravensberger Spinnerei', 'Obersee (Bielefeld)'];
const nameOf = Object.fromEntries(BIELEFELD.map(([id, name]) => [id, name]));
const CATS_OF = {
  architektur: ['w1001', 'k251736', 'n1009'], aussicht: ['n1002', 'n1003'], industrie: ['k417721', 'w1007'],
  streetart: ['n1011', 'n1005'], urban: ['k302213', 'n1006', 'n1010'], bruecken: ['w1004'], natur: ['k1290003', 'w1008'],
};

const ALL_CHIPS = [
  ['alle', 'Alle 15'], ['aussicht', 'Aussicht 2'], ['architektur', 'Architektur & Altstadt 3'],
  ['industrie', 'Industrie & Lost Places 2'], ['streetart', 'Street Art 2'], ['urban', 'Urban & Rooftops 3'],
  ['bruecken', 'Brücken 1'], ['natur', 'Natur & Wasser 2'],
];

const settle = (page) => mapAtRest(page);

const idle = (page) => page.waitForFunction(() => document.querySelector('#list .item') && !document.querySelector('.more-load'));
const toastText = (page) => page.evaluate(() => (document.getElementById('toast').hidden ? null : document.getElementById('toast').textContent));
const listText = (page) => page.textContent('#list');
const pinNames = async (page) => (await pins(page)).map(([n]) => n);

test('happy path: from the typed city to list, chips, pins and sun lines', async () => {
  const log = [];
  const g = gate();
  const routes = searchRoutes({ geo: held(g, 'open-meteo-geocoding-bielefeld.json') }, log);
  // The page's own order of requests, as it calls fetch.
  const recordFetches = (h) =>
    h.context.addInitScript(() => {
      const calls = [];
      Object.defineProperty(window, '__fetches', { value: calls });
      const real = window.fetch;
      window.fetch = function (input, init) {
        calls.push(new URL(String(input instanceof Request ? input.url : input)).host);
        return real.call(this, input, init);
      };
    });
  await withScreen({ routes, flow: NOW, beforeLoad: recordFetches }, async ({ page }) => {
    await searchFor(page, '  Bielefeld ');
    await page.waitForSelector('#loading:not([hidden])');
    assert.equal(await page.textContent('#loadingTxt'), 'Suche Stadt …');
    assert.equal(await page.isDisabled('#goBtn'), true, 'the main button is off during the lookup');
    g.open();
    await idle(page);
    assert.equal(await page.isHidden('#loading'), true);
    assert.equal(await page.isDisabled('#goBtn'), false);
    assert.equal(await page.innerHTML('#place'), '<b>Bielefeld</b> · Nordrhein-Westfalen, Deutschland');
    assert.equal(await page.evaluate(() => localStorage.getItem('pv.lastCity')), '"Bielefeld"');

    assert.deepEqual(await rows(page), BIELEFELD);
    assert.deepEqual((await chips(page)).map(([f, t, on]) => [f, t, on]), ALL_CHIPS.map(([f, t]) => [f, t, f === 'alle']));
    // One pin per spot, in merged order: the place-database spots first.
    assert.deepEqual(await pinNames(page), [...OSM_IDS, ...WIKI_IDS].map((id) => nameOf[id]));
    // A name is text, never markup.
    assert.equal(await page.$$eval('#list .n b, #map b', (e) => e.length), 0);

    // Each row's best time as the rules give it for this day, city and forecast.
    S.city = { ...CITY };
    S.tz = 'Europe/Berlin';
    [S.dayStart, S.dayEnd] = dayWindow('2025-06-20', S.tz);
    S.sun = sunDay(S.dayStart, S.dayEnd, CITY.lat, CITY.lon);
    S.wx = forecastOf(fixture('screen-forecast-bielefeld.json'));
    S.sel = null;
    const cats = Object.fromEntries(Object.entries(CATS_OF).flatMap(([c, ids]) => ids.map((id) => [id, c])));
    const want = BIELEFELD.map(([id]) => {
      const b = bestFor({ id, cat: cats[id] });
      return `${hm(b.t, S.tz)} · ${SLOTS[b.slot]} · ${scoreLabel(b.sc)[0]}`;
    });
    assert.deepEqual(await page.$$eval('#list .item .best', (e) => e.map((x) => x.textContent)), want);
    assert.deepEqual(await page.$$eval('.sunlabel', (e) => e.map((x) => x.textContent)), [
      'Aufgang ' + hm(S.sun.sunrise, S.tz),
      'Untergang ' + hm(S.sun.sunset, S.tz),
    ]);

    // The map was fitted to the spots: every pin lies inside the map area.
    await settle(page);
    const inside = await page.evaluate(() => {
      const m = document.getElementById('map').getBoundingClientRect();
      return [...document.querySelectorAll('#map .pin')].every((p) => {
        const r = p.getBoundingClientRect();
        return r.left >= m.left && r.right <= m.right && r.top >= m.top && r.bottom <= m.bottom;
      });
    });
    assert.equal(inside, true);

    // Requests: the lookup, then the forecast before the places (the encyclopedia first).
    const hosts = { [new URL(OPEN_METEO_FORECAST).host]: 'wx', [new URL(WIKIPEDIA_API).host]: 'wiki', [new URL(OVERPASS[0]).host]: 'osm' };
    const order = (await page.evaluate(() => window.__fetches)).map((h) => hosts[h]).filter(Boolean);
    assert.deepEqual(order, ['wx', 'wiki', 'osm']);
    assert.equal(log.filter((e) => e.name !== 'portal')[0].name, 'geo');
  });
});

test('a blank input only moves the focus to the input', async () => {
  const log = [];
  await withScreen({ routes: searchRoutes({}, log), flow: NOW }, async ({ page }) => {
    const startText = await listText(page);
    for (const text of ['', '   ', '\t ']) {
      await page.fill('#city', text);
      await page.focus('#goBtn');
      await page.click('#goBtn');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'city', JSON.stringify(text));
    }
    await page.waitForTimeout(200);
    assert.deepEqual(log, []);
    assert.equal(await page.isHidden('#loading'), true);
    assert.equal(await listText(page), startText);
  });
});

const NONE_FOUND = 'Hier wurden keine Orte gefunden.Versuch eine größere Stadt.';
const SERVICES_DOWN = 'Die Ortsdienste antworten gerade nicht.Nochmal versuchen';
const WIKI_ONLY =
  'OpenStreetMap ist gerade ausgelastet. Gezeigt werden Orte aus Wikipedia. Später nochmal „Orte finden“ für mehr Orte.';

test('the messages of the search flow', async () => {
  const emptyWiki = { body: { batchcomplete: '', query: { pages: {} } } };
  const cases = [
    // [name, routes, expected toast, expected rows (ids) or list text]
    ['forecast failed', { wx: DOWN }, 'Wetter konnte gerade nicht geladen werden. Sonne und Orte funktionieren trotzdem.', BIELEFELD],
    ['encyclopedia only', { osm: DOWN }, WIKI_ONLY, WIKI_ROWS],
    ['encyclopedia failing alone says nothing', { wiki: DOWN }, null, only(OSM_IDS)],
    ['no places', { osm: { body: { elements: [] } }, wiki: emptyWiki }, null, NONE_FOUND],
    ['encyclopedia empty, place database down', { osm: DOWN, wiki: emptyWiki }, null, NONE_FOUND],
    ['both sources down', { osm: DOWN, wiki: DOWN }, null, SERVICES_DOWN],
    ['an answer without elements counts as down', { osm: { body: { remark: 'runtime error: timeout' } }, wiki: DOWN }, null, SERVICES_DOWN],
  ];
  for (const [name, opts, toast, want] of cases) {
    await withScreen({ routes: searchRoutes(opts), flow: NOW }, async ({ page }) => {
      await searchFor(page, 'Bielefeld');
      if (Array.isArray(want)) {
        await idle(page);
        assert.deepEqual(await rows(page), want, name);
      } else {
        await page
          .waitForFunction((t) => document.getElementById('list').textContent === t, want, { timeout: 5000 })
          .catch(async (e) => assert.fail(`${name}: list shows ${JSON.stringify(await listText(page))} (${e.message})`));
        assert.deepEqual(await chips(page), [], `${name}: no chips`);
        assert.deepEqual(await pins(page), [], `${name}: no pins`);
      }
      if (toast) await page.waitForFunction(() => !document.getElementById('toast').hidden);
      else await page.waitForTimeout(100);
      assert.equal(await toastText(page), toast, name);
    });
  }
});

// A fault planted in the page's own code, as a programming error would be: String's charAt
// and Array's join throw a TypeError for one marker text, which only the fixtures below
// carry: an element type of the place database (read while its spots are made) and a region
// of the geocoder (joined while the city is read).
const FAULT = 'fault-marker';
function plantFault(marker) {
  /* global String, Array */
  const charAt = String.prototype.charAt;
  const join = Array.prototype.join;
  const fault = () => new TypeError("Cannot read properties of undefined (reading 'planted')");
  String.prototype.charAt = function (...a) {
    if (String(this) === marker) throw fault();
    return charAt.apply(this, a);
  };
  Array.prototype.join = function (...a) {
    if (this.includes(marker)) throw fault();
    return join.apply(this, a);
  };
}
const faultyOsm = () => {
  const a = fixture('screen-overpass-bielefeld.json');
  a.elements[0].type = FAULT;
  return { body: a };
};
const PLACES_FAULT = 'Beim Laden der Orte ist ein Programmfehler aufgetreten.';

test('errors of the page\'s own code are reported as such, never as a busy service', async () => {
  const emptyWiki = { body: { batchcomplete: '', query: { pages: {} } } };
  const faultyCity = () => {
    const a = fixture('open-meteo-geocoding-bielefeld.json');
    a.results[0].admin1 = FAULT;
    return { body: a };
  };
  const cases = [
    // [name, routes, expected toast, expected rows (ids) or list text]
    ['making the database spots, encyclopedia spots shown', { osm: faultyOsm() }, PLACES_FAULT, WIKI_ROWS],
    ['making the database spots, the encyclopedia down', { osm: faultyOsm(), wiki: DOWN }, null, PLACES_FAULT + 'Nochmal versuchen'],
    ['making the database spots, the encyclopedia empty', { osm: faultyOsm(), wiki: emptyWiki }, null, PLACES_FAULT + 'Nochmal versuchen'],
    ['reading the found city', { geo: faultyCity() }, 'Bei der Suche ist ein Programmfehler aufgetreten.', null],
  ];
  for (const [name, opts, toast, want] of cases) {
    const logged = [];
    const beforeLoad = async (h) => {
      await h.context.addInitScript(plantFault, FAULT);
      h.page.on('console', (m) => m.type() === 'error' && logged.push(m.text()));
    };
    await withScreen({ routes: searchRoutes(opts), flow: NOW, beforeLoad }, async ({ page }) => {
      const startList = await listText(page);
      await searchFor(page, 'Bielefeld');
      if (Array.isArray(want)) {
        await idle(page);
        assert.deepEqual(await rows(page), want, name);
      } else if (want) {
        await page
          .waitForFunction((t) => document.getElementById('list').textContent === t, want, { timeout: 5000 })
          .catch(async (e) => assert.fail(`${name}: list shows ${JSON.stringify(await listText(page))} (${e.message})`));
        assert.equal(await page.getAttribute('#retrySpots', 'class'), 'sbtn');
      }
      if (toast) await page.waitForFunction(() => !document.getElementById('toast').hidden);
      else await page.waitForTimeout(100);
      assert.equal(await toastText(page), toast, name);
      if (want === null) {
        assert.equal(await listText(page), startList, `${name}: the screen stays`);
        assert.equal(await page.isHidden('#loading'), true);
      }
      assert.ok(logged.some((t) => t.includes("reading 'planted'")), `${name}: the error is logged: ${JSON.stringify(logged)}`);
    });
  }
});

test('lookup failures: a toast, and the previous city stays', async () => {
  const nobody = { photon: { body: { features: [] } }, nominatim: { body: [] } };
  const cases = [
    ['not found', 'Atlantis', nobody, 'Diese Stadt wurde nicht gefunden.'],
    [
      'no service reachable',
      'Offline',
      {
        photon: (req, url) => (url.searchParams.get('q') === 'Offline' ? DOWN : { body: { features: [] } }),
        nominatim: (req, url) => (url.searchParams.get('q') === 'Offline' ? DOWN : { body: [] }),
      },
      'Keine Verbindung zu den Kartendiensten. Bitte Internet prüfen und erneut versuchen.',
    ],
  ];
  for (const [name, city, services, toast] of cases) {
    const geo = (req, url) => {
      const q = url.searchParams.get('name');
      if (q === 'Bielefeld') return 'open-meteo-geocoding-bielefeld.json';
      return q === 'Offline' ? DOWN : 'open-meteo-geocoding-none.json';
    };
    await withScreen({ routes: searchRoutes({ geo, ...services }), flow: NOW }, async ({ page }) => {
      assert.equal(await toastText(page), null);
      await searchFor(page, 'Bielefeld');
      await idle(page);
      await searchFor(page, city);
      await page.waitForFunction(() => !document.getElementById('toast').hidden);
      assert.equal(await toastText(page), toast, name);
      assert.equal(await page.isHidden('#loading'), true);
      assert.equal(await page.textContent('#place b'), 'Bielefeld', name);
      assert.deepEqual(await rows(page), BIELEFELD, name);
      assert.equal(await page.evaluate(() => localStorage.getItem('pv.lastCity')), '"Bielefeld"');
    });
  }
});

test('retry after both place sources failed; the same search\'s forecast still counts', async () => {
  let osmCalls = 0;
  let wikiCalls = 0;
  const wxGate = gate();
  const routes = searchRoutes({
    osm: () => (++osmCalls === 1 ? DOWN : 'screen-overpass-bielefeld.json'),
    wiki: () => (++wikiCalls === 1 ? DOWN : 'screen-wikipedia-bielefeld.json'),
    wx: held(wxGate, 'screen-forecast-bielefeld.json'),
  });
  await withScreen({ routes, flow: NOW }, async ({ page }) => {
    await searchFor(page, 'Bielefeld');
    await page.waitForSelector('#retrySpots');
    assert.equal(await listText(page), SERVICES_DOWN);
    assert.equal(await page.getAttribute('#retrySpots', 'class'), 'sbtn');
    await page.click('#retrySpots');
    await idle(page);
    assert.deepEqual([osmCalls, wikiCalls], [2, 2]);
    assert.deepEqual(await rows(page), BIELEFELD);
    // Without the forecast the best times carry no score yet.
    assert.equal(await page.$$eval('#list .best span', (e) => e.length), 0);
    wxGate.open();
    await page.waitForFunction(() => document.querySelectorAll('#list .best span').length === 15);
    assert.equal(await toastText(page), null);
  });
});

test('arrival order of the two place sources; the map is fitted on the first arrival only', async () => {
  for (const first of ['wiki', 'osm']) {
    const osmGate = gate();
    const wikiGate = gate();
    const routes = searchRoutes({
      osm: held(osmGate, 'screen-overpass-bielefeld.json'),
      wiki: held(wikiGate, 'screen-wikipedia-bielefeld.json'),
    });
    await withScreen({ routes, flow: NOW }, async ({ page }) => {
      await searchFor(page, 'Bielefeld');
      await page.waitForSelector('#list .empty .ov-busy');
      assert.equal(await listText(page), 'Suche coole Orte in der Umgebung …');
      assert.deepEqual(await chips(page), []);
      (first === 'wiki' ? wikiGate : osmGate).open();
      await page.waitForSelector('#list .item');
      assert.deepEqual(await rows(page), first === 'wiki' ? WIKI_ROWS : only(OSM_IDS), first);
      assert.equal(await page.textContent('#list > :first-child'), 'Weitere Orte werden geladen …');
      assert.equal(await page.$$eval('#list .more-load .ov-busy', (e) => e.length), 1);
      assert.deepEqual(await pinNames(page), first === 'wiki' ? WIKI_PINS : OSM_IDS.map((id) => nameOf[id]));
      await mapAtRest(page); // the fitted view
      const probe = first === 'wiki' ? 'Kunsthalle Bielefeld' : 'Bürgerpark';
      // The pin's place in the map's box: the box itself may shift by a fraction of a pixel
      // as the text above it changes, which is no move of the map.
      const at = () =>
        page.$eval(`#map .leaflet-marker-icon[title="${probe}"]`, (e) => {
          const pin = e.getBoundingClientRect();
          const box = document.getElementById('map').getBoundingClientRect();
          return { x: Math.round(pin.x - box.x), y: Math.round(pin.y - box.y) };
        });
      const before = await at();
      (first === 'wiki' ? osmGate : wikiGate).open();
      await idle(page);
      assert.deepEqual(await rows(page), BIELEFELD, first);
      assert.deepEqual(await pinNames(page), [...OSM_IDS, ...WIKI_IDS].map((id) => nameOf[id]), 'place-database spots lead');
      await mapAtRest(page);
      assert.deepEqual(await at(), before, 'the second arrival does not move the map');
    });
  }
});

// A second city for the stale-answer tests, with places of its own.
const GUETERSLOH = { results: [{ name: 'Gütersloh', latitude: 51.9, longitude: 8.38, population: 100500, admin1: 'Nordrhein-Westfalen', country: 'Deutschland' }] };
const GT_OSM = { elements: [{ type: 'node', id: 77, lat: 51.905, lon: 8.385, tags: { man_made: 'water_tower', name: 'Wasserturm Gütersloh' } }] };
const isGt = (url) => /latitude=51\.9|ggscoord=51\.9/.test(url.search);

test('answers of a superseded search are never shown', async () => {
  const bielefeld = { osm: gate(), wiki: gate(), wx: gate() };
  const geo = (req, url) => {
    const q = url.searchParams.get('name');
    if (q === 'Gütersloh') return { body: GUETERSLOH };
    return q === 'Bielefeld' ? 'open-meteo-geocoding-bielefeld.json' : 'open-meteo-geocoding-none.json';
  };
  const routes = searchRoutes({
    geo,
    osm: async (req) => (/51\.8/.test(decodeURIComponent(req.postData())) ? { body: GT_OSM } : (await bielefeld.osm.wait(), 'screen-overpass-bielefeld.json')),
    wiki: async (req, url) => (isGt(url) ? { body: { query: { pages: {} } } } : (await bielefeld.wiki.wait(), 'screen-wikipedia-bielefeld.json')),
    wx: async (req, url) => (isGt(url) ? 'screen-forecast-bielefeld.json' : (await bielefeld.wx.wait(), DOWN)),
  });
  await withScreen({ routes, flow: NOW }, async ({ page }) => {
    await searchFor(page, 'Bielefeld');
    await page.waitForSelector('#list .empty .ov-busy');
    await searchFor(page, 'Gütersloh');
    await page.waitForFunction(() => document.querySelector('#list .item'));
    await idle(page);
    assert.equal(await page.textContent('#place b'), 'Gütersloh');
    // Bielefeld's answers arrive late, its forecast failing: nothing of it shows.
    bielefeld.osm.open();
    bielefeld.wiki.open();
    bielefeld.wx.open();
    await page.waitForTimeout(500);
    assert.deepEqual(await rows(page), [['n77', 'Wasserturm Gütersloh', '0,7 km']]);
    assert.deepEqual(await pinNames(page), ['Wasserturm Gütersloh']);
    assert.deepEqual(await chips(page), [['alle', 'Alle 1', true], ['industrie', 'Industrie & Lost Places 1', false]]);
    assert.equal(await toastText(page), null);
  });
});

test('a newer search that fails at the lookup leaves the running place loading alone', async () => {
  for (const [name, city] of [['not found', 'Atlantis'], ['offline', 'Offline']]) {
    const osmGate = gate();
    const wikiGate = gate();
    const wxGate = gate();
    const geo = (req, url) => {
      const q = url.searchParams.get('name');
      if (q === 'Offline') return DOWN;
      return q === 'Bielefeld' ? 'open-meteo-geocoding-bielefeld.json' : 'open-meteo-geocoding-none.json';
    };
    const nobody = (empty) => (req, url) => (url.searchParams.get('q') === 'Offline' ? DOWN : { body: empty });
    const routes = searchRoutes({
      geo,
      photon: nobody({ features: [] }),
      nominatim: nobody([]),
      osm: held(osmGate, 'screen-overpass-bielefeld.json'),
      wiki: held(wikiGate, 'screen-wikipedia-bielefeld.json'),
      wx: held(wxGate, 'screen-forecast-bielefeld.json'),
    });
    await withScreen({ routes, flow: NOW }, async ({ page }) => {
      await searchFor(page, 'Bielefeld');
      await page.waitForSelector('#list .empty .ov-busy');
      await searchFor(page, city);
      await page.waitForFunction(() => !document.getElementById('toast').hidden);
      assert.equal(await page.isHidden('#loading'), true);
      wikiGate.open();
      osmGate.open();
      wxGate.open();
      await idle(page);
      assert.deepEqual(await rows(page), BIELEFELD, name);
      await page.waitForFunction(() => document.querySelectorAll('#list .best span').length === 15);
    });
  }
});

test('chips count over all spots and filter the list and the pins', async () => {
  const storage = { 'pv.favs': JSON.stringify({
    n1005: { n: 'Wandbild Kesselbrink', lat: 52.02, lon: 8.53 },
    w9: { n: 'elsewhere', lat: 53.5, lon: 10 },
  }) };
  await withScreen({ routes: searchRoutes(), flow: NOW, storage }, async ({ page }) => {
    await searchFor(page, 'Bielefeld');
    await idle(page);
    const counts = [['alle', 'Alle 15'], ['favs', '✓ Im Kunden-PDF 1'], ...ALL_CHIPS.slice(1)];
    assert.deepEqual((await chips(page)).map(([f, t]) => [f, t]), counts);
    assert.equal(await page.textContent('#list .item[data-id="n1005"] .fav'), '✓');
    assert.equal(await page.$$eval('#list .fav', (e) => e.length), 1);
    const colour = await page.$eval('#chips .chip[data-f="streetart"] i', (e) => getComputedStyle(e).backgroundColor);
    assert.equal(colour, 'rgb(255, 126, 182)');

    const cases = [
      ['streetart', CATS_OF.streetart],
      ['favs', ['n1005']],
      ['bruecken', CATS_OF.bruecken],
      ['alle', BIELEFELD.map(([id]) => id)],
    ];
    for (const [f, ids] of cases) {
      await page.click(`#chips .chip[data-f="${f}"]`);
      assert.deepEqual((await chips(page)).filter(([, , on]) => on).map(([x]) => x), [f], f);
      assert.deepEqual((await chips(page)).map(([x, t]) => [x, t]), counts, `${f}: counts stay`);
      assert.deepEqual((await rows(page)).map(([id]) => id), BIELEFELD.map(([id]) => id).filter((id) => ids.includes(id)), f);
      assert.deepEqual((await pinNames(page)).sort(), ids.map((id) => nameOf[id]).sort(), `${f}: pins`);
    }
  });
});

// The services of the location card, which a selection fills: nothing found anywhere.
const hostPath = (address) => new URL(address).host + new URL(address).pathname;
const CARD_SERVICES = {
  [hostPath(COMMONS_API)]: { body: { batchcomplete: '' } },
  [hostPath(WIKIDATA_API)]: { body: { entities: {} } },
  [hostPath(GOOGLE_MAPS_EMBED + '/maps')]: { contentType: 'text/html', body: '<!DOCTYPE html><title>map</title>' },
};

// The map's zoom from two pins of known longitude (web Mercator, 256-px tiles).
async function zoomFromPins(page, a, b) {
  const x = (name) => page.$eval(`#map .leaflet-marker-icon[title="${name}"]`, (e) => {
    const r = e.getBoundingClientRect();
    return r.left + r.width / 2;
  });
  const LON = { 'Bielefeld Hbf': 8.5326, 'Bürgerpark': 8.5245, 'Hünenburg-Turm': 8.496, 'Brücke am Obersee': 8.56 };
  const dx = Math.abs((await x(a)) - (await x(b)));
  return Math.log2((dx * 360) / (256 * Math.abs(LON[a] - LON[b])));
}

/** Whether the pin `selector` lies whole within the map's box (a user can see and click it). */
const shownOnMap = (page, selector) =>
  page.$eval(selector, (e) => {
    const m = document.getElementById('map').getBoundingClientRect();
    const r = e.getBoundingClientRect();
    return r.left >= m.left && r.right <= m.right && r.top >= m.top && r.bottom <= m.bottom;
  });

/** Screen centres of the pins, by name, in whole pixels. */
const pinCentres = (page) =>
  page.$$eval('#map .leaflet-marker-icon[title]', (els) =>
    els.map((e) => {
      const r = e.getBoundingClientRect();
      return [e.title, Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
    }));

test('selection by row and by pin: pins, fly-to, list scroll, one forecast per place', async () => {
  const log = [];
  for (const base of ['karte', 'satellit']) {
    log.length = 0;
    const storage = { 'pv.base': JSON.stringify(base) };
    const routes = { ...searchRoutes({}, log), ...CARD_SERVICES };
    await withScreen({ routes, flow: NOW, storage }, async ({ page }) => {
      await searchFor(page, 'Bielefeld');
      await idle(page);
      await settle(page);
      const z0 = Math.round(await zoomFromPins(page, 'Bielefeld Hbf', 'Hünenburg-Turm'));
      assert.ok(z0 <= 14, `fitted at ${z0}`);

      // From the list: the row is marked, the pin raised and the map flies in.
      await page.click('#list .item[data-id="w1008"]');
      await settle(page);
      assert.deepEqual(await page.$$eval('#list .item.on', (e) => e.map((x) => x.dataset.id)), ['w1008']);
      assert.deepEqual((await pins(page)).filter(([, sel]) => sel), [['Bürgerpark', true]]);
      const z = await page.$eval('#map .leaflet-marker-icon[title="Bürgerpark"]', (e) => Number(e.style.zIndex));
      const zHbf = await page.$eval('#map .leaflet-marker-icon[title="Bielefeld Hbf"]', (e) => Number(e.style.zIndex));
      assert.ok(z >= zHbf + 1000 - 400, 'the selected pin stands above the others');
      const want = base === 'satellit' ? 17 : 15;
      assert.equal(Math.round(await zoomFromPins(page, 'Bürgerpark', 'Bielefeld Hbf')), want, base);
      // The lines start at the selected spot.
      const [pinAt, lineAt] = await page.evaluate(() => {
        const r = document.querySelector('#map .pin.sel').getBoundingClientRect();
        const path = document.querySelector('#map .leaflet-overlay-pane path');
        const pt = path.getPointAtLength(0);
        const m = path.getScreenCTM();
        return [[r.left + r.width / 2, r.top + r.height / 2], [pt.x * m.a + m.e, pt.y * m.d + m.f]];
      });
      assert.ok(Math.hypot(pinAt[0] - lineAt[0], pinAt[1] - lineAt[1]) < 1.5, `${pinAt} ${lineAt}`);

      // From a pin whose row is scrolled out of sight: the row comes into view, the map stays.
      // The pin is clicked where the map shows it, zoomed out until it does, as a user would:
      // over the air photo it lies outside the map. A click on a pin outside the map's box
      // would scroll the map's box to it, which the map scrolls back at its next frame, and
      // the click could land on the bare map.
      const KUNSTHALLE = '#map .leaflet-marker-icon[title="Kunsthalle Bielefeld"]';
      for (let steps = 0; !(await shownOnMap(page, KUNSTHALLE)); steps++) {
        assert.ok(steps < 3, 'the map shows the pin within three steps out');
        await page.click('#map .leaflet-control-zoom-out');
        await settle(page);
      }
      const zoomBefore = Math.round(await zoomFromPins(page, 'Bürgerpark', 'Bielefeld Hbf'));
      const pinsBefore = await pinCentres(page);
      await page.evaluate(() => (document.getElementById('list').scrollTop = 1e6));
      await page.click(KUNSTHALLE);
      await page.waitForFunction(() => {
        const row = document.querySelector('#list .item[data-id="k251736"]');
        const list = document.getElementById('list').getBoundingClientRect();
        const r = row.getBoundingClientRect();
        return row.classList.contains('on') && r.top >= list.top - 1 && r.bottom <= list.bottom + 1;
      });
      await settle(page);
      assert.equal(Math.round(await zoomFromPins(page, 'Bürgerpark', 'Bielefeld Hbf')), zoomBefore, 'no fly from a pin');
      assert.deepEqual(await pinCentres(page), pinsBefore, 'the map stays where it was');
      assert.deepEqual((await pins(page)).filter(([, sel]) => sel), [['Kunsthalle Bielefeld', true]]);

      // Each place's forecast is asked for once, however often it is selected.
      await page.click('#list .item[data-id="w1008"]');
      await page.click('#list .item[data-id="w1008"]');
      await page.click('#list .item[data-id="k251736"]');
      await page.waitForTimeout(300);
      const asked = log.filter((e) => e.name === 'wx').map((e) => e.url.searchParams.get('latitude'));
      assert.deepEqual(asked, ['52.0333', '52.0301', '52.0244'], base);
    });
  }
});

test('before the first search its arrival is drawn where no frame shows it, and all put back', async () => {
  const names = BIELEFELD.map(([, name]) => name).sort();
  for (const embedded of [false, true]) {
    const beforeLoad = async (h) => {
      await h.context.addInitScript(watchScreen);
      if (embedded) await h.context.addInitScript(() => (window.PV_AUTOSTART = 'Bielefeld'));
    };
    const storage = { 'pv.lastCity': '"Bielefeld"', 'pv.base': '"karte"' };
    await withScreen({ routes: searchRoutes({}), flow: NOW, storage, beforeLoad }, async ({ page }) => {
      const added = () => page.evaluate(() => window.__added);
      if (!embedded) {
        // Rows and pins were drawn after the load event; two frames on, the screen and
        // the kept settings are as they were at the load event.
        await page.waitForFunction(() => window.__added.pins.length > 0 && window.__added.rows.length > 0);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        assert.deepEqual(await page.evaluate(() => window.__look()), await page.evaluate(() => window.__atLoad));
        assert.equal(await page.$$eval('#list .empty .h', (e) => e.length), 1, 'the start text stays');
        // Another day, which redraws the whole screen from the page state, draws no place.
        await page.click('#days .day >> nth=2');
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const { chips: c, list, pins: p } = await page.evaluate(() => window.__look());
        const atLoad = await page.evaluate(() => window.__atLoad);
        assert.deepEqual({ c, list, p }, { c: atLoad.chips, list: atLoad.list, p: atLoad.pins });
        await searchFor(page, 'Bielefeld');
      }
      await idle(page);
      // The search shows its own places alone: the page state was put back whole.
      assert.deepEqual(await rows(page), BIELEFELD);
      assert.deepEqual((await chips(page)).map(([f, text]) => [f, text]), ALL_CHIPS);
      assert.deepEqual((await pinNames(page)).sort(), names);
      assert.deepEqual(await page.$$eval('#list .item.on', (e) => e.length), 0, 'nothing selected');
      if (embedded) {
        // A search under way from the start: nothing else was drawn.
        const seen = await added();
        assert.ok(seen.rows.every((n) => names.includes(n)) && seen.pins.every((n) => names.includes(n)), JSON.stringify(seen));
      }
    });
  }
});

test('start-up: the last city prefilled without a search; an embedder\'s city searched at once', async () => {
  const log = [];
  const storage = { 'pv.lastCity': '"Bielefeld"' };
  await withScreen({ routes: searchRoutes({}, log), flow: NOW, storage }, async ({ page }) => {
    assert.equal(await page.inputValue('#city'), 'Bielefeld');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'city');
    await page.waitForTimeout(300);
    assert.deepEqual(log, [], 'no request without a search');
    assert.equal(await page.$$eval('#list .empty .h', (e) => e.length), 1, 'the start text stays');
    assert.equal(await page.isVisible('#introCard'), true);
  });
  log.length = 0;
  const autostart = (h) => h.context.addInitScript(() => (window.PV_AUTOSTART = 'Bielefeld'));
  await withScreen({ routes: searchRoutes({}, log), flow: NOW, beforeLoad: autostart }, async ({ page }) => {
    await idle(page);
    assert.deepEqual(await rows(page), BIELEFELD);
    assert.equal(await page.inputValue('#city'), '');
  });
});
