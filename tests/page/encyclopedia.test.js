import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { network, reply, watch, fixture } from './net-stub.js';
import { fetchWikiSpots, WIKI_SKIP, wikiCat, mergeSpots } from '../../web/src/services/encyclopedia.js';
import { buildSpots } from '../../web/src/services/places.js';
import { distM } from '../../web/src/rules/sphere.js';
import { VENLY_API, WIKIPEDIA_API } from '../../web/src/core/config.js';

let net;
afterEach(() => net?.restore());

const bielefeld = { lat: 52.0219, lon: 8.5314, radius: 6000, name: 'Bielefeld', region: '' };
const geosearch = () => fixture('wikipedia-geosearch-bielefeld.json');

describe('fetchWikiSpots', () => {
  test('asks Wikipedia with the fixed keys, form-encoded', async () => {
    net = network({ [VENLY_API]: reply.down(), [WIKIPEDIA_API]: reply.json(geosearch()) });
    await fetchWikiSpots(bielefeld);
    const wiki = net.calls.find((c) => c.url.startsWith(WIKIPEDIA_API));
    assert.equal(
      wiki.url,
      WIKIPEDIA_API + '?action=query&format=json&origin=*&generator=geosearch&ggscoord=52.02%7C8.53&ggsradius=6000' +
        '&ggslimit=80&prop=coordinates%7Cdescription%7Cpageprops&ppprop=wikibase_item&colimit=80',
    );
  });

  test('radius: Wikipedia 5000 to 10000 m in whole metres, the portal at most 6000 m', async () => {
    const cases = [
      [3500, '5000', '3500'],
      [6000, '6000', '6000'],
      [20000, '10000', '6000'],
      [7250.6, '7251', '6000'],
    ];
    for (const [radius, ggs, r] of cases) {
      net = network({ [VENLY_API]: reply.down(), [WIKIPEDIA_API]: reply.json({ batchcomplete: '' }) });
      await fetchWikiSpots({ ...bielefeld, radius });
      const [portal, wiki] = [VENLY_API, WIKIPEDIA_API].map((u) => new URL(net.calls.find((c) => c.url.startsWith(u)).url));
      assert.equal(wiki.searchParams.get('ggsradius'), ggs, String(radius));
      assert.equal(portal.search, '?a=wiki&lat=52.02&lon=8.53&r=' + r);
      net.restore();
    }
  });

  test('turns articles into spots in page-id order, skipping what is no place', async () => {
    net = network({ [VENLY_API]: reply.down(), [WIKIPEDIA_API]: reply.json(geosearch()) });
    const spots = await fetchWikiSpots(bielefeld);
    assert.deepEqual(spots.map((s) => [s.id, s.cat, s.name]), [
      ['k70412', 'architektur', 'Sparrenburg'],
      ['k251736', 'architektur', 'Kunsthalle Bielefeld'],
      ['k302213', 'urban', 'Schüco Arena'],
      ['k417721', 'industrie', 'Ravensberger Spinnerei'],
      ['k520196', 'natur', 'Bürgerpark (Bielefeld)'],
      ['k702456', 'architektur', 'Liste der Baudenkmäler in Bielefeld-Mitte'],
      ['k815334', 'architektur', 'Bielefelder Altstadt'],
      ['k1007781', 'streetart', 'Leineweberdenkmal'],
      ['k1123556', 'aussicht', 'Johannisberg (Bielefeld)'],
      ['k1290003', 'natur', 'Obersee (Bielefeld)'],
      ['k1300871', 'architektur', 'Kesselbrink'],
      ['k1502219', 'architektur', 'Altes Rathaus (Bielefeld)'],
    ]);
    // left out: the city itself, the club without coordinates, the district,
    // the school, a plain list, and the station whose title begins with the city's name
    const sparrenburg = spots[0];
    assert.deepEqual(sparrenburg, {
      id: 'k70412',
      lat: 52.0136,
      lon: 8.5281,
      cat: 'architektur',
      tags: { name: 'Sparrenburg', wikipedia: 'de:Sparrenburg', tourism: 'attraction', wikidata: 'Q1395556' },
      name: 'Sparrenburg',
      score: 5,
      dist: distM(52.0219, 8.5314, 52.0136, 8.5281),
    });
    assert.equal('wikidata' in spots.find((s) => s.id === 'k815334').tags, false);
  });

  test('the portal wins when it answers first; Wikipedia is not cancelled', async () => {
    net = network({
      [VENLY_API]: reply.json({ ok: true, data: geosearch() }, { after: 200 }),
      [WIKIPEDIA_API]: reply.json({ batchcomplete: '' }, { after: 1500 }),
    });
    const w = watch(fetchWikiSpots(bielefeld));
    await net.advance(200);
    assert.equal(w.value.length, 12);
    const wiki = net.calls.find((c) => c.url.startsWith(WIKIPEDIA_API));
    assert.equal(wiki.signal.aborted, false);
    await net.advance(1500);
    assert.equal(net.live.size, 0);
  });

  const portalFails = [
    ['ok without data', { ok: true }],
    ['data that is no object', { ok: true, data: 'Fehler' }],
    ['data holding an error', { ok: true, data: { error: { code: 'maxlag' } } }],
    ['ok false', { ok: false, data: {} }],
  ];
  for (const [what, body] of portalFails) {
    test(`a portal answer with ${what} loses to Wikipedia`, async () => {
      net = network({ [VENLY_API]: reply.json(body), [WIKIPEDIA_API]: reply.json(geosearch(), { after: 3000 }) });
      const w = watch(fetchWikiSpots(bielefeld));
      await net.advance(3000);
      assert.equal(w.value?.length, 12);
    });
  }

  test('an answer without pages is no articles', async () => {
    for (const body of [{ batchcomplete: '' }, { query: {} }, { query: { pages: null } }]) {
      net = network({ [VENLY_API]: reply.hang(), [WIKIPEDIA_API]: reply.json(body) });
      assert.deepEqual(await fetchWikiSpots(bielefeld), []);
      net.restore();
    }
  });

  test('fails when neither side answers usably, after 10 s at most', async () => {
    const wikiError = { error: { code: 'toomanyvalues', info: 'Too many values supplied for parameter "ggscoord".' }, servedby: 'mw-api-ext' };
    net = network({ [VENLY_API]: reply.json({ ok: true }), [WIKIPEDIA_API]: reply.json(wikiError) });
    await assert.rejects(fetchWikiSpots(bielefeld));
    net.restore();
    net = network({ [VENLY_API]: reply.hang(), [WIKIPEDIA_API]: reply.hang() });
    const w = watch(fetchWikiSpots(bielefeld));
    await net.advance(9999, 1000);
    assert.equal(w.done, false);
    await net.advance(1);
    assert.ok(w.error instanceof AggregateError);
    assert.equal(net.live.size, 0);
  });

  test('coordinates that are no numbers skip the article', async () => {
    const pages = {
      1: { pageid: 1, title: 'Turm A', coordinates: [{ lat: '52.0', lon: 8.5 }] },
      2: { pageid: 2, title: 'Turm B', coordinates: [] },
      3: { pageid: 3, title: 'Turm C', coordinates: [{ lat: 52.02, lon: 8.51 }] },
    };
    net = network({ [VENLY_API]: reply.hang(), [WIKIPEDIA_API]: reply.json({ query: { pages } }) });
    assert.deepEqual((await fetchWikiSpots(bielefeld)).map((s) => s.id), ['k3']);
  });
});

describe('skip rules', () => {
  // title, description, skipped
  const cases = [
    ['Liste der Baudenkmäler in Mitte', undefined, true],
    ['Liste der Baudenkmäler in Bielefeld-Mitte', undefined, false],
    ['Liste – Brücken in Bielefeld', undefined, false],
    ['Bielefeld', undefined, true],
    ['Bielefelder Altstadt', undefined, false],
    ['bielefeld (Begriffsklärung)', undefined, true],
    ['Listenplatz', undefined, false],
    ['Kirchengemeinde St. Marien', undefined, true],
    ['Haus Ostland', 'Gebäude im Landkreis Gütersloh', true],
    ['Deutscher Verband für Fotografie', undefined, true],
    ['Personenbahnhof Brackwede', undefined, true],
    ['Detmolder Straße', 'Straße in Bielefeld', true],
    ['Straßenbahn Bielefeld', undefined, false],
    ['STRAẞE DES 17. JUNI', undefined, true],
    ['Kreisel', undefined, false],
    ['Sparrenburg', 'Burg in Bielefeld', false],
  ];
  for (const [title, desc, skipped] of cases) {
    test(`${title}${desc ? ' / ' + desc : ''}: ${skipped ? 'skipped' : 'kept'}`, async () => {
      const pages = { 7: { pageid: 7, title, description: desc, coordinates: [{ lat: 52.02, lon: 8.53 }] } };
      net = network({ [VENLY_API]: reply.hang(), [WIKIPEDIA_API]: reply.json({ query: { pages } }) });
      assert.equal((await fetchWikiSpots(bielefeld)).length, skipped ? 0 : 1);
    });
  }

  test('WIKI_SKIP matches anywhere, also inside words, ignoring case', () => {
    assert.ok(WIKI_SKIP.test('Grundschulzentrum Realschule Jöllenbeck '));
    assert.ok(WIKI_SKIP.test('Stadtbahnhaltestelle'));
    assert.ok(!WIKI_SKIP.test('Bandweberei '));
    assert.ok(WIKI_SKIP.test('Die Band '));
  });
});

describe('wikiCat', () => {
  const cases = [
    ['Obernbrücke ', 'bruecken'],
    ['Kesselbrinksteg ', 'bruecken'],
    ['Stegreif-Theater ', 'architektur'],
    ['Wasserturm Bielefeld ', 'aussicht'],
    ['Güterbahnhof Ost ', 'industrie'],
    ['Hauptbahnhof ', 'urban'],
    ['Parkhaus am Markt ', 'urban'],
    ['Nordpark ', 'natur'],
    ['Nordpark', 'natur'],
    ['Parkstraße 3 ', 'architektur'],
    ['Obersee ', 'natur'],
    ['Seebad ', 'architektur'],
    ['Hünenburg Turmruine ', 'aussicht'],
    ['Auf der Höhe ', 'aussicht'],
    ['Höhenweg ', 'architektur'],
    ['Streetart-Galerie ', 'streetart'],
    ['Street Art Bielefeld ', 'streetart'],
    ['STREETART ', 'streetart'],
    ['Leineweberdenkmal ', 'streetart'],
    ['Kunsthalle ', 'architektur'],
    ['Hammer Mühle ', 'industrie'],
    ['ÖLMÜHLE ', 'industrie'],
    ['Tal der Ahnungslosen', 'natur'],
    ['Talbrücke ', 'bruecken'],
    ['Botanischer Garten ', 'natur'],
  ];
  for (const [text, cat] of cases) test(`${JSON.stringify(text)} → ${cat}`, () => assert.equal(wikiCat(text), cat));
});

describe('mergeSpots', () => {
  const spot = (id, name, lat, lon, extra = {}) => ({ id, name, lat, lon, cat: 'architektur', tags: { name, ...extra }, score: 5, dist: 0 });
  const o = spot('w1', 'Sparrenburg', 52.0136, 8.5279, { wikidata: 'Q1395556' });

  const cases = [
    ['same item id far away', spot('k1', 'Burg Sparrenberg', 52.05, 8.6, { wikidata: 'Q1395556' }), false],
    ['same name far away', spot('k1', 'Sparrenburg', 52.05, 8.6), false],
    ['name differs by case', spot('k1', 'sparrenburg', 52.05, 8.6), true],
    ['50 m away, another category', { ...spot('k1', 'Turm', 52.0136 + 0.00045, 8.5279), cat: 'aussicht' }, false],
    ['80 m away, other name, no shared item', spot('k1', 'Turm', 52.0136 + 0.00072, 8.5279, { wikidata: 'Q9' }), true],
  ];
  for (const [what, w, kept] of cases) {
    test(`${what}: ${kept ? 'kept' : 'dropped'}`, () => {
      const out = mergeSpots([o], [w]);
      assert.equal(out.length, kept ? 2 : 1);
      assert.equal(out[0], o);
    });
  }

  test('two spots without item id never match by it', () => {
    const a = spot('w1', 'A', 52, 8);
    const b = spot('k1', 'B', 52.01, 8);
    assert.equal(mergeSpots([a], [b]).length, 2);
    const emptyIds = [spot('w1', 'A', 52, 8, { wikidata: '' }), spot('k1', 'B', 52.01, 8, { wikidata: '' })];
    assert.equal(mergeSpots([emptyIds[0]], [emptyIds[1]]).length, 2);
  });

  test('encyclopedia spots also thin out among themselves; inputs stay unchanged', () => {
    const a = spot('k10', 'A', 52, 8);
    const b = spot('k20', 'B', 52.00027, 8); // 30 m
    const wiki = [a, b];
    const osm = [];
    assert.deepEqual(mergeSpots(osm, wiki), [a]);
    assert.deepEqual(osm, []);
    assert.deepEqual(wiki, [a, b]);
  });

  test('real answers: the database spots first, then the new articles', async () => {
    const osm = buildSpots(fixture('overpass-bielefeld.json'), bielefeld);
    net = network({ [VENLY_API]: reply.hang(), [WIKIPEDIA_API]: reply.json(geosearch()) });
    const wiki = await fetchWikiSpots(bielefeld);
    const merged = mergeSpots(osm, wiki);
    assert.deepEqual(merged.slice(0, osm.length), osm);
    assert.deepEqual(merged.slice(osm.length).map((s) => s.id), [
      'k251736', 'k302213', 'k417721', 'k702456', 'k815334', 'k1007781', 'k1290003', 'k1502219',
    ]);
    // dropped: Sparrenburg (same item), Bürgerpark (7 m), Johannisberg (43 m from the
    // viewpoint) and Kesselbrink (49 m from the car park)
  });
});
