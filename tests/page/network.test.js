import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { network, reply, watch, fixture } from './net-stub.js';
import {
  getJSON, viaServer, r2, radiusFromPop, radiusFromBox, GEOCODERS, geocodeDirect, geocode,
} from '../../web/src/services/network.js';
import { VENLY_API, OPEN_METEO_GEOCODING, PHOTON, NOMINATIM, PORTAL_ROOT } from '../../web/src/core/config.js';

const OM = OPEN_METEO_GEOCODING + '/v1/search';
const PH = PHOTON + '/api/';
const NO = NOMINATIM + '/search';
const BAD_HOMBURG = 'Bad Homburg v. d. Höhe';

let net;
afterEach(() => net?.restore());

describe('getJSON', () => {
  test('resolves with the parsed body of a plain GET and leaves no timer behind', async () => {
    net = network({ 'https://svc.test/': reply.json({ a: [1, 2] }) });
    assert.deepEqual(await getJSON('https://svc.test/x', undefined, 5000), { a: [1, 2] });
    const { init } = net.calls[0];
    assert.deepEqual(Object.keys(init), ['signal']);
    assert.equal(net.live.size, 0);
    await net.advance(6000);
    assert.equal(init.signal.aborted, false);
  });

  const failures = [
    ['status 500 with a JSON body', reply.json({ error: 'x' }, { status: 500 }), (e) => e.message === 'HTTP 500'],
    ['status 429', reply.json({}, { status: 429 }), (e) => e.message === 'HTTP 429'],
    ['status 404 with HTML', reply.text('<html>', { status: 404 }), (e) => e.message === 'HTTP 404'],
    ['a body that is no JSON', reply.text('<html>busy</html>'), (e) => e instanceof SyntaxError],
    ['no connection', reply.down(), (e) => e instanceof TypeError],
  ];
  for (const [what, r, check] of failures) {
    test(`fails on ${what} and clears its timer`, async () => {
      net = network({ 'https://svc.test/': r });
      await assert.rejects(getJSON('https://svc.test/x', undefined, 5000), check);
      assert.equal(net.live.size, 0);
    });
  }

  const stalls = [
    ['no answer', reply.hang()],
    ['a body that never arrives', reply.slowBody()],
  ];
  for (const [what, r] of stalls) {
    test(`aborts after its time-out on ${what}`, async () => {
      net = network({ 'https://svc.test/': r });
      const w = watch(getJSON('https://svc.test/x', undefined, 7000));
      await net.advance(6999, 1000);
      assert.equal(w.done, false);
      await net.advance(1);
      assert.equal(w.error?.name, 'AbortError');
      assert.equal(net.calls[0].signal.aborted, true);
      assert.equal(net.live.size, 0);
    });
  }

  test('waits 30 s without a given time-out', async () => {
    net = network({ 'https://svc.test/': reply.hang() });
    const w = watch(getJSON('https://svc.test/x'));
    await net.advance(29999, 10000);
    assert.equal(w.done, false);
    await net.advance(1);
    assert.equal(w.error?.name, 'AbortError');
  });
});

describe('viaServer', () => {
  test('portal endpoint lies under the portal root', () => {
    assert.equal(VENLY_API, PORTAL_ROOT + 'api/venly');
    assert.match(VENLY_API, /^https:\/\/[^/]+\/api\/venly$/);
  });

  test('form-encodes the parameters in order', async () => {
    net = network({ [VENLY_API]: reply.json({ ok: true, city: null }) });
    const j = await viaServer({ a: 'geo', q: BAD_HOMBURG }, 8000);
    assert.deepEqual(j, { ok: true, city: null });
    assert.equal(net.calls[0].url, VENLY_API + '?a=geo&q=Bad+Homburg+v.+d.+H%C3%B6he');
  });

  for (const body of [{ ok: false, city: {} }, { city: {} }, { ok: 0 }, { ok: '' }, { ok: null }, null]) {
    test(`fails with "server" on ${JSON.stringify(body)}`, async () => {
      net = network({ [VENLY_API]: reply.json(body) });
      await assert.rejects(viaServer({ a: 'geo', q: 'x' }, 8000), { message: 'server' });
    });
  }
});

test('r2 rounds to two decimals, halves upwards, shortest text', () => {
  const cases = [
    [52.0219, '52.02'],
    [51.9999, '52'],
    [0.125, '0.13'],
    [-0.125, '-0.12'],
    [8.5, '8.5'],
    [8.5314, '8.53'],
  ];
  for (const [n, text] of cases) assert.equal(String(r2(n)), text, String(n));
});

test('radiusFromPop steps only strictly above each limit', () => {
  const cases = [
    [1000001, 6000], [1000000, 5500], [300001, 5500], [300000, 5000], [100001, 5000],
    [100000, 4000], [30001, 4000], [30000, 3500], [0, 3500], [undefined, 3500],
  ];
  for (const [pop, r] of cases) assert.equal(radiusFromPop(pop), r, String(pop));
});

test('radiusFromBox is a quarter of the diagonal, clamped and rounded', () => {
  const cases = [
    [[52.05, 52.0, 52.1, 8.4, 8.6], 4399],
    [[50, 50, 50.02, 8, 8.05], 3500],
    [[48.14, 48.0, 48.19, 11.4, 11.76], 6000],
    [[50.2267699, 50.1887, 50.2935, 8.533, 8.6706], 3798],
  ];
  for (const [args, r] of cases) assert.equal(radiusFromBox(...args), r, args.join());
});

describe('GEOCODERS', () => {
  const [openMeteo, photon, nominatim] = GEOCODERS;

  test('each asks its service with the text percent-encoded at the end', async () => {
    net = network({
      [OM]: reply.json(fixture('open-meteo-geocoding-none.json')),
      [PH]: reply.json({ features: [] }),
      [NO]: reply.json([]),
    });
    for (const g of GEOCODERS) assert.equal(await g(BAD_HOMBURG), null);
    const q = 'Bad%20Homburg%20v.%20d.%20H%C3%B6he';
    assert.deepEqual(net.calls.map((c) => c.url), [
      OPEN_METEO_GEOCODING + '/v1/search?count=1&language=de&format=json&name=' + q,
      PHOTON + '/api/?limit=1&lang=de&q=' + q,
      NOMINATIM + '/search?format=jsonv2&limit=1&accept-language=de&addressdetails=1&q=' + q,
    ]);
  });

  test('Open-Meteo: city from the first result, radius from the population', async () => {
    net = network({ [OM]: reply.json(fixture('open-meteo-geocoding-bielefeld.json')) });
    assert.deepEqual(await openMeteo('Bielefeld'), {
      lat: 52.03333, lon: 8.53333, radius: 5500, name: 'Bielefeld', region: 'Nordrhein-Westfalen, Deutschland',
    });
  });

  test('Photon: longitude first, radius from the extent (west, north, east, south)', async () => {
    net = network({ [PH]: reply.json(fixture('photon-bielefeld.json')) });
    assert.deepEqual(await photon('Bielefeld'), {
      lat: 52.0191005, lon: 8.531007, radius: 6000, name: 'Bielefeld', region: 'Nordrhein-Westfalen, Deutschland',
    });
  });

  test('Photon without extent and name: radius 6000, the search text as name, country alone as region', async () => {
    net = network({ [PH]: reply.json(fixture('photon-village-no-extent.json')) });
    assert.deepEqual(await photon('Milse'), { lat: 52.0872, lon: 8.6132, radius: 6000, name: 'Milse', region: 'Deutschland' });
  });

  test('Photon reads the extent in its own order', async () => {
    const a = fixture('photon-bielefeld.json');
    a.features[0].properties.extent = [8.4, 52.1, 8.6, 52.0];
    net = network({ [PH]: reply.json(a) });
    assert.equal((await photon('x')).radius, radiusFromBox(52.0191005, 52.0, 52.1, 8.4, 8.6));
  });

  test('Nominatim: numbers from texts, name from the address, box south-north-west-east', async () => {
    net = network({ [NO]: reply.json(fixture('nominatim-bad-homburg.json')) });
    assert.deepEqual(await nominatim(BAD_HOMBURG), {
      lat: 50.2267699, lon: 8.6169509, radius: 3798, name: 'Bad Homburg vor der Höhe', region: 'Hessen, Deutschland',
    });
  });

  test('Nominatim name falls back: city, town, village, municipality, name, search text', async () => {
    const base = fixture('nominatim-bad-homburg.json')[0];
    const cases = [
      [{ city: 'A', town: 'B', village: 'C' }, 'X', 'A'],
      [{ town: '', village: 'C', municipality: 'D' }, 'X', 'C'],
      [{ municipality: 'D', country: 'Deutschland' }, 'X', 'D'],
      [{ country: 'Deutschland' }, 'X', 'X'],
      [{}, '', 'Suchtext'],
    ];
    for (const [address, name, want] of cases) {
      net = network({ [NO]: reply.json([{ ...base, address, name }]) });
      const c = await nominatim('Suchtext');
      assert.equal(c.name, want);
      assert.equal(c.region, address.country ?? '');
      net.restore();
    }
  });

  const broken = [
    ['Photon without geometry', photon, PH, { features: [{ properties: { name: 'x' } }] }],
    ['Nominatim without boundingbox', nominatim, NO, [{ lat: '52', lon: '8', name: 'x' }]],
  ];
  for (const [what, g, url, body] of broken) {
    test(`${what} fails like an unreachable service`, async () => {
      net = network({ [url]: reply.json(body) });
      await assert.rejects(g('x'));
    });
  }

  test('time-outs: 9 s, 9 s and 12 s', async () => {
    net = network({ [OM]: reply.hang(), [PH]: reply.hang(), [NO]: reply.hang() });
    for (const [g, ms] of [[openMeteo, 9000], [photon, 9000], [nominatim, 12000]]) {
      const w = watch(g('x'));
      await net.advance(ms - 1, 1000);
      assert.equal(w.done, false);
      await net.advance(1);
      assert.equal(w.error?.name, 'AbortError');
    }
  });
});

describe('geocodeDirect', () => {
  test('tries the geocoders one after another and stops at the first city', async () => {
    net = network({
      [OM]: reply.json({ results: [{ name: 'Ohne Lage', population: 5 }] }, { after: 2000 }),
      [PH]: reply.json(fixture('photon-bielefeld.json')),
      [NO]: reply.json(fixture('nominatim-bad-homburg.json')),
    });
    const w = watch(geocodeDirect('Bielefeld'));
    await net.settle();
    assert.equal(net.calls.length, 1, 'Photon waits for Open-Meteo');
    await net.advance(2000);
    assert.equal(w.value.name, 'Bielefeld');
    assert.deepEqual(net.calls.map((c) => new URL(c.url).origin), [OPEN_METEO_GEOCODING, PHOTON]);
  });

  const outcomes = [
    ['nothing found anywhere', [reply.json({}), reply.json({ features: [] }), reply.json([])], null],
    ['one answer among failures', [reply.down(), reply.json({ features: [] }), reply.down()], null],
    ['a result without latitude only', [reply.json({ results: [{ longitude: 8 }] }), reply.down(), reply.down()], null],
    ['no service reached', [reply.down(), reply.json({}, { status: 503 }), reply.text('nope')], 'offline'],
  ];
  for (const [what, [om, ph, no], want] of outcomes) {
    test(`${what}: ${want ?? 'none'}`, async () => {
      net = network({ [OM]: om, [PH]: ph, [NO]: no });
      if (want === null) assert.equal(await geocodeDirect('x'), null);
      else await assert.rejects(geocodeDirect('x'), { message: want });
      assert.equal(net.calls.length, 3);
    });
  }
});

describe('geocode', () => {
  const city = { lat: 52.0219, lon: 8.5314, radius: 8000, name: 'Bielefeld', region: 'NRW, Deutschland' };
  const direct = fixture('photon-bielefeld.json');
  const none = { om: reply.json({}), ph: reply.json({ features: [] }), no: reply.json([]) };
  const down = { om: reply.down(), ph: reply.down(), no: reply.down() };

  // portal reply, geocoder replies, expected outcome: 'portal', 'direct', null or 'offline'
  const table = [
    ['portal city, geocoders unreachable', reply.json({ ok: true, city }), down, 'portal'],
    ['portal unreachable, Photon finds it', reply.down(), { ...down, ph: reply.json(direct) }, 'direct'],
    ['portal ok without city, geocoders find nothing', reply.json({ ok: true }), none, null],
    ['portal ok without city, geocoders unreachable', reply.json({ ok: true }), down, null],
    ['portal unreachable, one geocoder answers empty', reply.down(),
      { om: reply.json({}), ph: reply.down(), no: reply.json([]) }, null],
    ['portal "server", geocoders find nothing', reply.json({ ok: false }), none, null],
    ['portal status 502, geocoders unreachable', reply.json({}, { status: 502 }), down, 'offline'],
    ['portal not JSON, geocoders unreachable', reply.text('<h1>'), down, 'offline'],
    ['portal city without radius counts as empty', reply.json({ ok: true, city: { ...city, radius: undefined } }), down, null],
    ['portal city with radius 0 counts as empty', reply.json({ ok: true, city: { ...city, radius: 0 } }), down, null],
    ['portal city with text coordinates counts as empty',
      reply.json({ ok: true, city: { ...city, lat: '52.02' } }), down, null],
    ['unusable portal city loses to a geocoder', reply.json({ ok: true, city: { ...city, lon: null } }),
      { ...down, ph: reply.json(direct) }, 'direct'],
  ];
  for (const [what, portal, g, want] of table) {
    test(what, async () => {
      net = network({ [VENLY_API]: portal, [OM]: g.om, [PH]: g.ph, [NO]: g.no });
      const p = geocode('Bielefeld');
      if (want === 'offline') return assert.rejects(p, { message: 'offline' });
      const got = await p;
      if (want === 'portal') assert.deepEqual(got, city);
      else if (want === 'direct') assert.equal(got.lat, 52.0191005);
      else assert.equal(got, null);
    });
  }

  test('sends the text to the portal and the chain in their own encodings', async () => {
    net = network({ [VENLY_API]: reply.down(), ...Object.fromEntries([OM, PH, NO].map((u) => [u, reply.down()])) });
    await assert.rejects(geocode(BAD_HOMBURG));
    assert.equal(net.calls[0].url, VENLY_API + '?a=geo&q=Bad+Homburg+v.+d.+H%C3%B6he');
    assert.ok(net.calls.slice(1).every((c) => c.url.endsWith('=Bad%20Homburg%20v.%20d.%20H%C3%B6he')));
  });

  test('a portal city after 1 s wins while the chain waits; the chain runs on unheard', async () => {
    net = network({
      [VENLY_API]: reply.json({ ok: true, city }, { after: 1000 }),
      [OM]: reply.hang(),
      [PH]: reply.json(direct),
    });
    const w = watch(geocode('Bielefeld'));
    await net.advance(999);
    assert.equal(w.done, false);
    await net.advance(1);
    assert.deepEqual(w.value, city);
    await net.advance(8000);
    assert.equal(net.calls.at(-1).url.startsWith(PH), true, 'Photon asked after Open-Meteo timed out');
    assert.deepEqual(w.value, city);
    assert.equal(net.live.size, 0);
  });

  test('a chain city wins while the portal still waits; the portal is not cancelled', async () => {
    net = network({ [VENLY_API]: reply.hang(), [OM]: reply.json(fixture('open-meteo-geocoding-bielefeld.json')) });
    assert.equal((await geocode('Bielefeld')).lat, 52.03333);
    const portal = net.calls.find((c) => c.url.startsWith(VENLY_API));
    assert.equal(portal.signal.aborted, false);
    await net.advance(8000);
    assert.equal(portal.signal.aborted, true, 'ends by its own time-out');
    assert.equal(net.live.size, 0);
  });

  test('all services silent: "offline" after 9 + 9 + 12 s, nothing left running', async () => {
    net = network({ [VENLY_API]: reply.hang(), [OM]: reply.hang(), [PH]: reply.hang(), [NO]: reply.hang() });
    const w = watch(geocode('Bielefeld'));
    await net.advance(29999, 500);
    assert.equal(w.done, false);
    await net.advance(1);
    assert.equal(w.error?.message, 'offline');
    assert.equal(net.calls.length, 4);
    assert.ok(net.calls.every((c) => c.signal.aborted));
    assert.equal(net.live.size, 0);
  });
});
