import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { network, reply, watch, fixture } from './net-stub.js';
import {
  OVERPASS, overpassQuery, bboxText, fetchSpotsDirect, fetchSpots, buildSpots,
} from '../../web/src/services/places.js';
import { distM } from '../../web/src/rules/sphere.js';
import { VENLY_API, OVERPASS_1, OVERPASS_2, OVERPASS_3, OVERPASS_4 } from '../../web/src/core/config.js';

let net;
afterEach(() => net?.restore());

const bielefeld = { lat: 52.0219, lon: 8.5314, radius: 6000, name: 'Bielefeld', region: 'Nordrhein-Westfalen, Deutschland' };
const close = (a, b, eps, msg) => assert.ok(Math.abs(a - b) < eps, `${msg}: ${a} vs ${b}`);

const QUERY = `[out:json][timeout:30][bbox:51.96785,8.44356,52.07595,8.61924];(
nwr["tourism"="viewpoint"];
nwr["man_made"="tower"]["tower:type"="observation"];
nwr["natural"~"^(peak|cliff)$"]["name"];
nwr["man_made"="bridge"];
way["bridge"]["name"]["highway"~"^(footway|pedestrian|cycleway|path|living_street)$"];
way["bridge"]["name"]["railway"];
nwr["historic"~"^(ruins|castle|fort|city_gate|manor|monument|tower)$"];
nwr["building"="ruins"];
nwr["abandoned:building"];
nwr["abandoned:man_made"];
nwr["disused:man_made"];
nwr["man_made"~"^(chimney|gasometer|silo|water_tower|crane)$"];
nwr["man_made"="works"]["name"];
nwr["tourism"="artwork"]["artwork_type"~"^(mural|graffiti|sculpture|installation)$"];
nwr["amenity"="parking"]["parking"~"^(multi-storey|rooftop)$"];
nwr["railway"="station"]["name"]["public_transport"="station"];
way["tunnel"]["highway"~"^(footway|pedestrian|cycleway)$"];
nwr["building"~"^(cathedral|church|chapel)$"]["name"];
nwr["tourism"="attraction"];
nwr["place"="square"]["name"];
nwr["leisure"="park"]["name"];
nwr["natural"~"^(water|beach|rock)$"]["name"];
nwr["waterway"="waterfall"];
);out center tags qt 800;`;

describe('query', () => {
  test('box: five decimals, south, west, north, east, at most 6000 m', () => {
    const cases = [
      [6000, '51.96785,8.44356,52.07595,8.61924'],
      [3500, '51.99037,8.48016,52.05343,8.58264'],
      [8000, '51.96785,8.44356,52.07595,8.61924'],
    ];
    for (const [radius, box] of cases) assert.equal(bboxText({ ...bielefeld, radius }), box, String(radius));
  });

  test('query text, 25 lines, no line feed after the last', () => {
    assert.equal(overpassQuery(bielefeld), QUERY);
    assert.equal(overpassQuery(bielefeld).split('\n').length, 25);
  });

  test('four HTTPS mirrors with the fixed paths', () => {
    assert.deepEqual(OVERPASS, [OVERPASS_1, OVERPASS_2, OVERPASS_3, OVERPASS_4]);
    const paths = OVERPASS.map((u) => new URL(u));
    assert.ok(paths.every((u) => u.protocol === 'https:'));
    assert.deepEqual(paths.map((u) => u.pathname), [
      '/api/interpreter', '/api/interpreter', '/osm/tools/overpass/api/interpreter', '/api/interpreter',
    ]);
    assert.equal(new Set(paths.map((u) => u.host)).size, 4);
  });
});

describe('fetchSpotsDirect', () => {
  const mirrors = (replies) => Object.fromEntries(OVERPASS.map((u, i) => [u, replies[i]]));

  test('posts the form-encoded query to all four at once; the first valid answer wins and cancels the rest', async () => {
    const answer = fixture('overpass-bielefeld.json');
    net = network(mirrors([reply.hang(), reply.json(answer, { after: 800 }), reply.hang(), reply.json(answer, { after: 2000 })]));
    const w = watch(fetchSpotsDirect(bielefeld));
    await net.settle();
    assert.deepEqual(net.calls.map((c) => c.url), OVERPASS);
    for (const { init } of net.calls) {
      assert.equal(init.method, 'POST');
      assert.deepEqual(init.headers, { 'Content-Type': 'application/x-www-form-urlencoded' });
      assert.equal(init.body, 'data=' + encodeURIComponent(QUERY));
    }
    assert.ok(net.calls[0].init.body.startsWith('data=%5Bout%3Ajson%5D%5Btimeout%3A30%5D%5Bbbox%3A51.96785%2C8.44356'));
    assert.ok(net.calls[0].init.body.includes('%3B(%0Anwr%5B%22tourism%22%3D%22viewpoint%22%5D%3B%0A'));
    await net.advance(800);
    assert.deepEqual(w.value, answer);
    assert.ok(net.calls.every((c) => c.signal.aborted));
    await net.advance(2000);
    assert.equal(net.live.size, 0);
  });

  test('a fast empty answer wins over a later one with elements', async () => {
    net = network(mirrors([
      reply.json(fixture('overpass-bielefeld.json'), { after: 500 }),
      reply.json({ version: 0.6, elements: [] }, { after: 100 }),
      reply.hang(),
      reply.hang(),
    ]));
    const w = watch(fetchSpotsDirect(bielefeld));
    await net.advance(500, 100);
    assert.deepEqual(w.value.elements, []);
  });

  test('answers that are no valid place list drop out', async () => {
    const bad = [
      reply.json(fixture('overpass-runtime-error.json')),
      reply.json({ remark: 'runtime error: Query run out of memory using about 2048 MB of RAM.', elements: [{ type: 'node', id: 1 }] }),
      reply.text('<?xml version="1.0"?><osm><remark>too busy</remark></osm>'),
      reply.json(null),
    ];
    net = network(mirrors([...bad.slice(0, 3), reply.json({ elements: [] }, { after: 1000 })]));
    const w = watch(fetchSpotsDirect(bielefeld));
    await net.advance(1000);
    assert.deepEqual(w.value, { elements: [] });
    for (const fourth of [bad[3], reply.json({ version: 0.6 }), reply.json({}, { status: 429 }), reply.down()]) {
      net.restore();
      net = network(mirrors([...bad.slice(0, 3), fourth]));
      await assert.rejects(fetchSpotsDirect(bielefeld), { message: 'Overpass' });
    }
  });

  test('each mirror is given up after 25 s; all silent fails with "Overpass"', async () => {
    net = network(mirrors([reply.hang(), reply.slowBody(), reply.hang(), reply.hang()]));
    const w = watch(fetchSpotsDirect(bielefeld));
    await net.advance(24999, 1000);
    assert.equal(w.done, false);
    await net.advance(1);
    assert.equal(w.error?.message, 'Overpass');
    assert.equal(net.live.size, 0);
  });
});

describe('fetchSpots', () => {
  const silentMirrors = () => Object.fromEntries(OVERPASS.map((u) => [u, reply.hang()]));

  test('asks the portal with rounded centre and at most 6000 m', async () => {
    const cases = [
      [6000, 'a=osm&lat=52.02&lon=8.53&r=6000', '51.96785%2C8.44356%2C52.07595%2C8.61924'],
      [3500, 'a=osm&lat=52.02&lon=8.53&r=3500', '51.99037%2C8.48016%2C52.05343%2C8.58264'],
      [8000, 'a=osm&lat=52.02&lon=8.53&r=6000', '51.96785%2C8.44356%2C52.07595%2C8.61924'],
    ];
    for (const [radius, q, box] of cases) {
      net = network({ [VENLY_API]: reply.json({ ok: true, data: { elements: [] } }), ...silentMirrors() });
      await fetchSpots({ ...bielefeld, radius });
      assert.equal(net.calls.find((c) => c.url.startsWith(VENLY_API)).url, VENLY_API + '?' + q);
      assert.ok(net.calls.filter((c) => c.init.method === 'POST').every((c) => c.init.body.includes(box)), String(radius));
      net.restore();
    }
  });

  test('a portal win cancels nothing; the mirror race runs on', async () => {
    const data = fixture('overpass-bielefeld.json');
    net = network({ [VENLY_API]: reply.json({ ok: true, data }, { after: 300 }), ...silentMirrors() });
    const w = watch(fetchSpots(bielefeld));
    await net.advance(300);
    assert.deepEqual(w.value, data);
    const mirrorCalls = net.calls.filter((c) => !c.url.startsWith(VENLY_API));
    assert.equal(mirrorCalls.length, 4);
    assert.ok(mirrorCalls.every((c) => !c.signal.aborted));
    await net.advance(25000, 1000);
    assert.ok(mirrorCalls.every((c) => c.signal.aborted));
    assert.equal(net.live.size, 0);
  });

  test('a mirror win leaves the portal request running to its own time-out', async () => {
    net = network({
      [VENLY_API]: reply.hang(),
      ...silentMirrors(),
      [OVERPASS_3]: reply.json(fixture('overpass-bielefeld.json'), { after: 2000 }),
    });
    const w = watch(fetchSpots(bielefeld));
    await net.advance(2000);
    assert.equal(w.value.elements.length, 16);
    const portal = net.calls.find((c) => c.url.startsWith(VENLY_API));
    assert.equal(portal.signal.aborted, false);
    await net.advance(9000, 1000);
    assert.equal(portal.signal.aborted, true);
    assert.equal(net.live.size, 0);
  });

  const unusable = [
    ['ok without data', { ok: true }],
    ['data without elements', { ok: true, data: { version: 0.6 } }],
    ['data the server gave up on', { ok: true, data: fixture('overpass-runtime-error.json') }],
    ['ok false', { ok: false, data: { elements: [] } }],
  ];
  for (const [what, body] of unusable) {
    test(`a portal answer ${what} loses to the mirrors`, async () => {
      net = network({
        [VENLY_API]: reply.json(body),
        ...silentMirrors(),
        [OVERPASS_1]: reply.json(fixture('overpass-bielefeld.json'), { after: 4000 }),
      });
      const w = watch(fetchSpots(bielefeld));
      await net.advance(4000, 1000);
      assert.equal(w.value.elements.length, 16);
    });
  }

  test('fails with both errors when portal and mirrors fail', async () => {
    net = network({ [VENLY_API]: reply.down(), ...Object.fromEntries(OVERPASS.map((u) => [u, reply.json({}, { status: 504 })])) });
    await assert.rejects(fetchSpots(bielefeld), (e) => {
      assert.ok(e instanceof AggregateError);
      assert.deepEqual(e.errors.map((x) => x.message), ['fetch failed', 'Overpass']);
      return true;
    });
  });
});

describe('buildSpots', () => {
  test('classifies, names, scores, sorts and thins a real answer', () => {
    const spots = buildSpots(fixture('overpass-bielefeld.json'), bielefeld);
    assert.deepEqual(spots.map((s) => [s.id, s.cat, s.name, s.score]), [
      ['w24981342', 'architektur', 'Sparrenburg', 14],
      ['n21308467', 'urban', 'Bielefeld Hbf', 9],
      ['n1843023365', 'aussicht', 'Sparrenburgturm', 6],
      ['n240091834', 'aussicht', 'Aussicht Johannisberg', 5],
      ['w61742113', 'bruecken', 'Kesselbrinksteg', 3], // score 3, nearest first
      ['r3301233', 'natur', 'Bürgerpark', 3],
      ['w93877120', 'natur', 'Olderdissener Teich', 3],
      ['n5412345678', 'streetart', 'Wandbild · Feilenstraße', 1],
      ['w4056712', 'urban', 'Unterführung', 0],
      ['w29834551', 'urban', 'Parkhaus moBiel', 0],
      ['w157338920', 'industrie', 'Schornstein · Ravensberger Straße', 0],
      ['n3390122871', 'industrie', 'Gasometer', 0], // private, but industry
    ]);
    // left out: the monument 25 m from the castle, the private car park,
    // the node without tags and the communication tower
    const castle = spots[0];
    assert.deepEqual([castle.lat, castle.lon], [52.0136, 8.5279]);
    assert.deepEqual(castle.tags, fixture('overpass-bielefeld.json').elements[2].tags);
    close(castle.dist, distM(52.0219, 8.5314, 52.0136, 8.5279), 1e-9, 'dist');
  });

  test('keeps the tag map itself, not a copy', () => {
    const tags = { tourism: 'viewpoint' };
    const [s] = buildSpots({ elements: [{ type: 'node', id: 7, lat: 52, lon: 8, tags }] }, bielefeld);
    assert.equal(s.tags, tags);
  });

  test('coordinates: own before centre; without numeric latitude and longitude no place', () => {
    const tags = { tourism: 'viewpoint' };
    const els = [
      { type: 'way', id: 1, lat: 52.01, lon: 8.51, tags },
      { type: 'way', id: 2, center: { lat: 52.03, lon: 8.55 }, tags },
      { type: 'way', id: 6, lat: 52.07, lon: 8.6, center: { lat: 52.08, lon: 8.7 }, tags },
      { type: 'relation', id: 3, tags },
      { type: 'node', id: 4, lat: 52.05, tags },
      { type: 'node', id: 5, lat: '52.06', lon: '8.5', tags },
      null,
    ];
    const spots = buildSpots({ elements: els }, bielefeld);
    assert.deepEqual(spots.map((s) => [s.id, s.lat, s.lon]).sort(), [['w1', 52.01, 8.51], ['w2', 52.03, 8.55], ['w6', 52.07, 8.6]]);
  });

  test('private places stay only in industry', () => {
    const els = [
      { type: 'way', id: 1, center: { lat: 52.01, lon: 8.5 }, tags: { amenity: 'parking', parking: 'multi-storey', access: 'private' } },
      { type: 'node', id: 2, lat: 52.02, lon: 8.5, tags: { man_made: 'gasometer', access: 'private' } },
      { type: 'node', id: 3, lat: 52.03, lon: 8.5, tags: { tourism: 'viewpoint', access: 'Private' } },
      { type: 'node', id: 4, lat: 52.06, lon: 8.6, tags: { tourism: 'viewpoint', access: 'customers' } },
    ];
    assert.deepEqual(buildSpots({ elements: els }, bielefeld).map((s) => s.id).sort(), ['n2', 'n3', 'n4']);
  });

  describe('near duplicates within one category', () => {
    const at = (id, dLat, tags) => ({ type: 'node', id, lat: 52 + dLat, lon: 8, tags });
    const centre = { lat: 52, lon: 8, radius: 6000 };
    const view = { tourism: 'viewpoint' };
    const bridge = { man_made: 'bridge' };
    const cases = [
      ['two unnamed viewpoints 1 km apart: the farther goes', [at(1, 0, view), at(2, 0.009, view)], ['n1']],
      ['at equal score the farther goes, whatever the answer order', [at(2, 0.009, view), at(1, 0, view)], ['n1']],
      ['the lower score goes', [at(1, 0, view), at(2, 0.009, { ...view, image: 'x.jpg' })], ['n2']],
      ['1.6 km apart both stay', [at(1, 0, view), at(2, 0.0144, view)], ['n1', 'n2']],
      ['55.6 m apart, different names: one', [at(1, 0, { ...view, name: 'A' }), at(2, 0.0005, { ...view, name: 'B' })], ['n1']],
      ['66.7 m apart, different names: both', [at(1, 0, { ...view, name: 'A' }), at(2, 0.0006, { ...view, name: 'B' })], ['n1', 'n2']],
      ['55.6 m apart in different categories: both', [at(1, 0, view), at(2, 0.0005, bridge)], ['n1', 'n2']],
      ['same name 1490 m apart: one', [at(1, 0, { ...view, name: 'A' }), at(2, 0.0134, { ...view, name: 'A' })], ['n1']],
      ['same name 1512 m apart: two', [at(1, 0, { ...view, name: 'A' }), at(2, 0.0136, { ...view, name: 'A' })], ['n1', 'n2']],
      ['names compare case-sensitively', [at(1, 0, { ...view, name: 'A' }), at(2, 0.009, { ...view, name: 'a' })], ['n1', 'n2']],
    ];
    for (const [what, els, ids] of cases) {
      test(what, () => assert.deepEqual(buildSpots({ elements: els }, centre).map((s) => s.id), ids));
    }
  });

  test('30 per category, after de-duplication', () => {
    const els = [];
    // 45 named viewpoints in a row 100 m apart, and a near duplicate of the first
    // that sorts second: it must not take one of the 30 places
    const view = (name) => ({ tourism: 'viewpoint', name });
    for (let i = 0; i < 45; i++) els.push({ type: 'node', id: i + 1, lat: 52 + i * 0.0009, lon: 8, tags: view('V' + i) });
    els.push({ type: 'node', id: 100, lat: 52.00001, lon: 8, tags: view('Doppelt') });
    // 5 parks nobody touches
    for (let i = 0; i < 5; i++) els.push({ type: 'node', id: 200 + i, lat: 52, lon: 8.01 + i * 0.01, tags: { leisure: 'park', name: 'P' + i } });
    const spots = buildSpots({ elements: els }, { lat: 52, lon: 8, radius: 6000 });
    const views = spots.filter((s) => s.cat === 'aussicht');
    assert.equal(views.length, 30);
    assert.deepEqual(views.map((s) => s.id), Array.from({ length: 30 }, (_, i) => 'n' + (i + 1)));
    assert.equal(spots.filter((s) => s.cat === 'natur').length, 5);
  });

  test('an answer without elements gives no spots; a missing answer fails', () => {
    assert.deepEqual(buildSpots({}, bielefeld), []);
    assert.deepEqual(buildSpots({ elements: 'x' }, bielefeld), []);
    assert.throws(() => buildSpots(undefined, bielefeld));
  });
});
