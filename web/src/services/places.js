// Places from the OpenStreetMap database (Overpass API): query, mirror race,
// spot building.
import { RAD, M_PER_DEG, EARTH_R, distM } from '../rules/sphere.js';
import { classify, fallbackName, scoreOf } from '../rules/categories.js';
import { viaServer, r2, serviceFailure, ownError } from './network.js';
import { OVERPASS_1, OVERPASS_2, OVERPASS_3, OVERPASS_4 } from '../core/config.js';

export const OVERPASS = [OVERPASS_1, OVERPASS_2, OVERPASS_3, OVERPASS_4];

const MAX_R = 6000;
const MIRROR_TIMEOUT = 25000;
const PER_CAT = 30;

/** South, west, north, east of the square box around the city, five decimals each. */
export function bboxText(c) {
  const r = Math.min(c.radius, MAX_R);
  const dLat = r / M_PER_DEG;
  const dLon = r / (M_PER_DEG * Math.cos(c.lat * RAD));
  return [c.lat - dLat, c.lon - dLon, c.lat + dLat, c.lon + dLon].map((v) => v.toFixed(5)).join(',');
}

/** The Overpass QL query for a city. */
export function overpassQuery(c) {
  return [
    '[out:json][timeout:30][bbox:' + bboxText(c) + '];(',
    'nwr["tourism"="viewpoint"];',
    'nwr["man_made"="tower"]["tower:type"="observation"];',
    'nwr["natural"~"^(peak|cliff)$"]["name"];',
    'nwr["man_made"="bridge"];',
    'way["bridge"]["name"]["highway"~"^(footway|pedestrian|cycleway|path|living_street)$"];',
    'way["bridge"]["name"]["railway"];',
    'nwr["historic"~"^(ruins|castle|fort|city_gate|manor|monument|tower)$"];',
    'nwr["building"="ruins"];',
    'nwr["abandoned:building"];',
    'nwr["abandoned:man_made"];',
    'nwr["disused:man_made"];',
    'nwr["man_made"~"^(chimney|gasometer|silo|water_tower|crane)$"];',
    'nwr["man_made"="works"]["name"];',
    'nwr["tourism"="artwork"]["artwork_type"~"^(mural|graffiti|sculpture|installation)$"];',
    'nwr["amenity"="parking"]["parking"~"^(multi-storey|rooftop)$"];',
    'nwr["railway"="station"]["name"]["public_transport"="station"];',
    'way["tunnel"]["highway"~"^(footway|pedestrian|cycleway)$"];',
    'nwr["building"~"^(cathedral|church|chapel)$"]["name"];',
    'nwr["tourism"="attraction"];',
    'nwr["place"="square"]["name"];',
    'nwr["leisure"="park"]["name"];',
    'nwr["natural"~"^(water|beach|rock)$"]["name"];',
    'nwr["waterway"="waterfall"];',
    ');out center tags qt 800;',
  ].join('\n');
}

/**
 * A usable place-database answer: an `elements` array, and no report of the
 * server giving up (time-out or memory, sent with status 200 and no elements).
 */
export function validOsm(a) {
  if (!a || !Array.isArray(a.elements)) return false;
  return !(typeof a.remark === 'string' && a.remark.startsWith('runtime error'));
}

// Every failure of asking a mirror (no answer, time-out, HTTP error, unusable answer) is a
// service failure.
async function askMirror(url, body, ctrl) {
  const timer = setTimeout(() => ctrl.abort(), MIRROR_TIMEOUT);
  try {
    const res = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body,
      signal: ctrl.signal,
    });
    if (!(res.status >= 200 && res.status <= 299)) throw new Error('HTTP ' + res.status);
    const j = await res.json();
    if (!validOsm(j)) throw new Error('leer');
    return j;
  } catch (e) {
    throw serviceFailure(e);
  } finally {
    clearTimeout(timer);
  }
}

/** The four mirrors at once; the first valid answer wins and the others are cancelled. */
export function fetchSpotsDirect(c) {
  const body = 'data=' + encodeURIComponent(overpassQuery(c));
  const ctrls = OVERPASS.map(() => new AbortController());
  return Promise.any(OVERPASS.map((url, i) => askMirror(url, body, ctrls[i]))).then(
    (answer) => {
      for (const ctrl of ctrls) ctrl.abort();
      return answer;
    },
    (agg) => {
      throw ownError(agg.errors) ?? serviceFailure(new Error('Overpass'));
    },
  );
}

/** Portal and mirrors at once; the first usable answer wins, nothing is cancelled. */
export function fetchSpots(c) {
  const portal = viaServer({ a: 'osm', lat: r2(c.lat), lon: r2(c.lon), r: Math.min(c.radius, MAX_R) }, 11000).then(
    (j) => {
      if (!validOsm(j.data)) throw serviceFailure(new Error('leer'));
      return j.data;
    },
  );
  return Promise.any([portal, fetchSpotsDirect(c)]);
}


/** Spot records of a place-database answer, best first. */
export function buildSpots(answer, c) {
  const els = Array.isArray(answer.elements) ? answer.elements : [];
  const spots = [];
  for (const e of els) {
    if (!e || typeof e !== 'object') continue;
    const tags = e.tags && typeof e.tags === 'object' ? e.tags : {};
    const lat = e.lat !== undefined ? e.lat : e.center?.lat;
    const lon = e.lon !== undefined ? e.lon : e.center?.lon;
    if (!Number.isFinite(lat) || !Number.isFinite(lon)) continue;
    const cat = classify(tags);
    if (!cat) continue;
    if (tags.access === 'private' && cat !== 'industrie') continue;
    spots.push({
      id: String(e.type).charAt(0) + e.id,
      lat,
      lon,
      cat,
      tags,
      name: fallbackName(tags, cat),
      score: scoreOf(tags),
      dist: distM(c.lat, c.lon, lat, lon),
    });
  }
  spots.sort((a, b) => b.score - a.score || a.dist - b.dist);

  // Near duplicates within a category, then 30 per category. A record past the
  // 30th of its category could only remove later records of that same category,
  // which the cap drops anyway, so both rules run in one walk.
  const kept = new Map();
  const out = [];
  for (const s of spots) {
    let mine = kept.get(s.cat);
    if (!mine) kept.set(s.cat, (mine = []));
    if (mine.length === PER_CAT) continue;
    let dup = false;
    for (const k of mine) {
      // Two places are at least their latitudes' arc apart: one clearly beyond the distance
      // that would make them duplicates needs no exact distance (a metre of margin).
      const arc = Math.abs(k.lat - s.lat) * RAD * EARTH_R;
      if (arc > (k.name === s.name ? 1500 : 60) + 1) continue;
      const d = distM(k.lat, k.lon, s.lat, s.lon);
      if (d < 60 || (d < 1500 && k.name === s.name)) {
        dup = true;
        break;
      }
    }
    if (dup) continue;
    mine.push(s);
    out.push(s);
  }
  return out;
}
