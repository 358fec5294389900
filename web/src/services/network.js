// JSON requests with time-outs, the portal protocol and city geocoding.
import { RAD, M_PER_DEG } from '../rules/sphere.js';
import { VENLY_API, OPEN_METEO_GEOCODING, PHOTON, NOMINATIM } from '../core/config.js';

// The failures of outside services: no answer (the request could not be made), a
// time-out, an HTTP error status, an answer that is no JSON or cannot be used. Each is
// marked where it happens, keeping its own name and message; an error without the mark
// is one of the page's own code.
const serviceFailures = new WeakSet();

/** Marks the error `e` as a failure of an outside service and returns it. */
export function serviceFailure(e) {
  if (e !== null && typeof e === 'object') serviceFailures.add(e);
  return e;
}

/**
 * True when `e` is a failure of an outside service; an AggregateError (of racing
 * requests) when every one of its errors is. False for an error of the page's own code.
 */
export function isServiceFailure(e) {
  if (e instanceof AggregateError) return e.errors.length > 0 && e.errors.every(isServiceFailure);
  return e !== null && typeof e === 'object' && serviceFailures.has(e);
}

/** Of the errors of a race that failed: the first one of the page's own code, if any. */
export function ownError(errors) {
  return errors.find((e) => !isServiceFailure(e));
}

const fail = (text) => serviceFailure(new Error(text));

/**
 * GET (or whatever `opts` say) an address and resolve with its parsed JSON body.
 * The time-out covers the whole exchange, reading the body included; the timer
 * is always cleared, so a settled request leaves nothing running. Every failure of
 * the exchange is a service failure.
 */
export async function getJSON(url, opts, timeout = 30000) {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), timeout);
  try {
    const res = await fetch(url, { ...opts, signal: ctrl.signal });
    if (!(res.status >= 200 && res.status <= 299)) throw fail('HTTP ' + res.status);
    return await res.json();
  } catch (e) {
    throw serviceFailure(e);
  } finally {
    clearTimeout(timer);
  }
}

/** One portal request; resolves with the whole answer when its `ok` holds. */
export async function viaServer(params, timeout) {
  const j = await getJSON(VENLY_API + '?' + new URLSearchParams(params), undefined, timeout);
  if (!j || !j.ok) throw fail('server');
  return j;
}

/** Two decimals, halves towards positive infinity. */
export const r2 = (n) => Math.round(n * 100) / 100;

export function radiusFromPop(pop) {
  if (pop > 1000000) return 6000;
  if (pop > 300000) return 5500;
  if (pop > 100000) return 5000;
  if (pop > 30000) return 4000;
  return 3500;
}

export function radiusFromBox(lat, south, north, west, east) {
  const dLat = ((north - south) * M_PER_DEG) / 2;
  const dLon = ((east - west) * M_PER_DEG * Math.cos(lat * RAD)) / 2;
  const r = Math.hypot(dLat, dLon) / 2;
  // A box whose numbers cannot be read gives the widest radius, as a missing box does.
  if (!Number.isFinite(r)) return 6000;
  return Math.round(Math.min(6000, Math.max(3500, r)));
}

const region = (a, b) => [a, b].filter((x) => x != null && x !== '').join(', ');

async function openMeteo(q) {
  const j = await getJSON(
    OPEN_METEO_GEOCODING + '/v1/search?count=1&language=de&format=json&name=' + encodeURIComponent(q),
    undefined,
    9000,
  );
  const r = j?.results?.[0];
  if (!r) return null;
  return {
    lat: r.latitude,
    lon: r.longitude,
    radius: radiusFromPop(r.population || 0),
    name: r.name,
    region: region(r.admin1, r.country),
  };
}

async function photon(q) {
  const j = await getJSON(PHOTON + '/api/?limit=1&lang=de&q=' + encodeURIComponent(q), undefined, 9000);
  const f = j?.features?.[0];
  if (!f) return null;
  const at = f.geometry?.coordinates;
  if (!Array.isArray(at)) throw fail('Photon');
  const [lon, lat] = at;
  const p = f.properties || {};
  const ex = p.extent;
  return {
    lat,
    lon,
    // extent: west, north, east, south
    radius: Array.isArray(ex) ? radiusFromBox(lat, ex[3], ex[1], ex[0], ex[2]) : 6000,
    name: p.name || q,
    region: region(p.state, p.country),
  };
}

async function nominatim(q) {
  const j = await getJSON(
    NOMINATIM + '/search?format=jsonv2&limit=1&accept-language=de&addressdetails=1&q=' + encodeURIComponent(q),
    undefined,
    12000,
  );
  const r = Array.isArray(j) ? j[0] : undefined;
  if (!r) return null;
  const lat = Number(r.lat);
  const lon = Number(r.lon);
  // boundingbox: south, north, west, east (as texts)
  if (!Array.isArray(r.boundingbox)) throw fail('Nominatim');
  const [s, n, w, e] = r.boundingbox.map(Number);
  const a = r.address || {};
  return {
    lat,
    lon,
    radius: radiusFromBox(lat, s, n, w, e),
    name: a.city || a.town || a.village || a.municipality || r.name || q,
    region: region(a.state, a.country),
  };
}

export const GEOCODERS = [openMeteo, photon, nominatim];

const hasPoint = (c) => !!c && Number.isFinite(c.lat) && Number.isFinite(c.lon);

/**
 * The geocoders one after another; the first city with coordinates wins. A geocoder that
 * fails is passed over; an error of the page's own code ends the lookup with that error.
 */
export async function geocodeDirect(q) {
  let reached = false;
  for (const g of GEOCODERS) {
    let c;
    try {
      c = await g(q);
    } catch (e) {
      if (!isServiceFailure(e)) throw e;
      continue;
    }
    reached = true;
    if (hasPoint(c)) return c;
  }
  if (!reached) throw fail('offline');
  return null;
}

// A portal city is taken only when the rest of the page can work with it.
const usableCity = (c) => hasPoint(c) && Number.isFinite(c.radius) && c.radius > 0;

/**
 * Portal and geocoder chain at once; the first city wins. Resolves with null
 * when some service answered but none found the city, fails with "offline"
 * when no service answered at all, and with the error itself when the page's own
 * code failed on the way.
 */
export function geocode(q) {
  const portal = viaServer({ a: 'geo', q }, 8000).then((j) => {
    if (!usableCity(j.city)) throw fail('leer');
    return j.city;
  });
  const direct = geocodeDirect(q).then((c) => {
    if (!c) throw fail('leer');
    return c;
  });
  return Promise.any([portal, direct]).catch((agg) => {
    const own = ownError(agg.errors);
    if (own !== undefined) throw own;
    if (agg.errors.some((e) => e?.message === 'leer')) return null;
    throw fail('offline');
  });
}
