// Which failures of the search are the outside services' (no answer, a time-out, an HTTP
// error, an answer that cannot be used) and which are errors of the page's own code: the
// search tells the user of the first kind that a service failed, and reports the second
// kind as the program's own fault.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { network, reply, watch, fixture } from './net-stub.js';
import {
  getJSON, viaServer, GEOCODERS, geocodeDirect, geocode, isServiceFailure, serviceFailure,
} from '../../web/src/services/network.js';
import { fetchSpots, fetchSpotsDirect, buildSpots, OVERPASS } from '../../web/src/services/places.js';
import { fetchWikiSpots } from '../../web/src/services/encyclopedia.js';
import { fetchWeather } from '../../web/src/services/forecast.js';
import {
  VENLY_API, OPEN_METEO_GEOCODING, PHOTON, NOMINATIM, WIKIPEDIA_API, OPEN_METEO_FORECAST,
} from '../../web/src/core/config.js';

const OM = OPEN_METEO_GEOCODING + '/v1/search';
const PH = PHOTON + '/api/';
const NO = NOMINATIM + '/search';
const CITY = { lat: 52.03333, lon: 8.53333, radius: 5500, name: 'Bielefeld', region: '' };
const SVC = 'https://svc.test/';
const mirrors = (r) => Object.fromEntries(OVERPASS.map((u) => [u, r]));
const geocoders = (om, ph, no) => ({ [OM]: om, [PH]: ph, [NO]: no });

let net;
let keptGeocoders = null;
afterEach(() => {
  net?.restore();
  if (keptGeocoders) GEOCODERS.splice(0, GEOCODERS.length, ...keptGeocoders);
  keptGeocoders = null;
});

// A geocoder of the chain replaced by one whose own code fails.
const brokenGeocoder = (i) => {
  keptGeocoders = [...GEOCODERS];
  GEOCODERS[i] = async () => {
    const r = undefined;
    return r.latitude;
  };
};

// [what, routes, the call (time-outs: and the virtual time to let pass), a service failure?]
const cases = [
  // The services failing
  ['no connection', { [SVC]: reply.down() }, () => getJSON(SVC), true],
  ['a time-out', { [SVC]: reply.hang() }, [() => getJSON(SVC, undefined, 5000), 5000], true],
  ['a body that never ends, timed out', { [SVC]: reply.slowBody() }, [() => getJSON(SVC, undefined, 5000), 5000], true],
  ['HTTP 503', { [SVC]: reply.json({}, { status: 503 }) }, () => getJSON(SVC), true],
  ['a body that is no JSON', { [SVC]: reply.text('<h1>busy</h1>') }, () => getJSON(SVC), true],
  ['the portal saying no', { [VENLY_API]: reply.json({ ok: false }) }, () => viaServer({ a: 'geo', q: 'x' }, 8000), true],
  ['every geocoder down', { [VENLY_API]: reply.down(), ...geocoders(reply.down(), reply.down(), reply.down()) },
    () => geocode('Bielefeld'), true],
  ['Photon without geometry', { [PH]: reply.json({ features: [{ properties: { name: 'x' } }] }) }, () => GEOCODERS[1]('x'), true],
  ['Nominatim without a box', { [NO]: reply.json([{ lat: '52', lon: '8', name: 'x' }]) }, () => GEOCODERS[2]('x'), true],
  ['every mirror down', mirrors(reply.json({}, { status: 504 })), () => fetchSpotsDirect(CITY), true],
  ['portal and mirrors down', { [VENLY_API]: reply.down(), ...mirrors(reply.down()) }, () => fetchSpots(CITY), true],
  ['the place database giving up', { [VENLY_API]: reply.json({ ok: true, data: fixture('overpass-runtime-error.json') }),
    ...mirrors(reply.json(fixture('overpass-runtime-error.json'))) }, () => fetchSpots(CITY), true],
  ['the encyclopedia reporting an error', { [VENLY_API]: reply.down(), [WIKIPEDIA_API]: reply.json({ error: { code: 'x' } }) },
    () => fetchWikiSpots(CITY), true],
  ['the encyclopedia unreachable', { [VENLY_API]: reply.down(), [WIKIPEDIA_API]: reply.down() }, () => fetchWikiSpots(CITY), true],
  ['the forecast unreachable', { [OPEN_METEO_FORECAST]: reply.down() }, () => fetchWeather(CITY), true],
  // The page's own code failing
  ['spots built for no city', {}, () => buildSpots(fixture('overpass-bielefeld.json'), undefined), false],
  ['places asked for no city', {}, () => fetchSpots(undefined), false],
  ['encyclopedia places asked for no city', {}, () => fetchWikiSpots(undefined), false],
  ['a geocoder failing in its own code', { [VENLY_API]: reply.down(), ...geocoders(reply.down(), reply.down(), reply.down()) },
    () => (brokenGeocoder(1), geocodeDirect('Bielefeld')), false],
  ['a lookup whose geocoder fails in its own code', { [VENLY_API]: reply.down(), ...geocoders(reply.down(), reply.down(), reply.down()) },
    () => (brokenGeocoder(0), geocode('Bielefeld')), false],
];

for (const [what, routes, call, service] of cases) {
  test(`${what}: ${service ? 'a service failure' : 'an error of the page\'s own code'}`, async () => {
    net = network(routes);
    const [run, wait] = Array.isArray(call) ? call : [call, 0];
    const w = watch(Promise.resolve().then(run));
    await net.advance(wait);
    assert.equal(w.done, true, 'settled');
    assert.ok(w.error !== undefined, 'failed');
    assert.equal(isServiceFailure(w.error), service, String(w.error));
    if (!service) assert.ok(w.error instanceof TypeError, 'the error itself comes through: ' + w.error);
  });
}

test('errors that no service marked are the page\'s own; a race failed only when every racer was a service', () => {
  const svc = () => serviceFailure(new Error('HTTP 502'));
  const own = new TypeError("Cannot read properties of undefined (reading 'lat')");
  const table = [
    [svc(), true],
    [own, false],
    [new TypeError('Load failed'), false], // a network error counts only where a request made it
    [new AggregateError([svc(), svc()]), true],
    [new AggregateError([svc(), own]), false],
    [new AggregateError([]), false],
    ['text', false],
    [null, false],
    [undefined, false],
  ];
  for (const [e, want] of table) assert.equal(isServiceFailure(e), want, String(e));
});
