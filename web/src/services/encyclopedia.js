// Places from the German Wikipedia around a city, and their merge with the
// place-database spots.
import { getJSON, viaServer, r2, serviceFailure } from './network.js';
import { RAD, EARTH_R, distM } from '../rules/sphere.js';
import { WIKIPEDIA_API } from '../core/config.js';

// A word end: the next character is no ASCII letter, digit or "_", or the text ends.
// Written out rather than as \b, whose idea of a word character for a keyword
// ending in "ß" differs between flag sets and engines.
const END = '(?![A-Za-z0-9_])';
const words = (src) => src.replace(/\\b/g, END);

/** Articles that are no filmable place. */
export const WIKI_SKIP = new RegExp(
  words(
    '(stadtbezirk|stadtteil|ortsteil|bauerschaft|wahlkreis|unternehmen|firma|hersteller|schule|gymnasium|' +
      'grundschule|realschule|verein|partei|straße\\b|bundesstraße|autobahn|landesstraße|krankenhaus|klinik|' +
      'friedhof|haltestelle|stadtbahn|buslinie|person|band\\b|zeitung|radio|verlag|gemeinde|kreis\\b|landkreis|' +
      'bistum|kirchengemeinde|pfarrei)',
  ),
  'iu',
);

const LIST_OR_CITY = new RegExp(words('^(bielefeld|liste)\\b'), 'iu');

const WIKI_CATS = [
  ['bruecken', 'brücke|viadukt|steg\\b'],
  ['aussicht', 'aussicht|turm|berg\\b|kopf\\b|höhe\\b|warte\\b|felsen|klippe'],
  ['industrie', 'zeche|fabrik|werk\\b|spinnerei|weberei|brauerei|mühle|hafen|kraftwerk|gasometer|silo|wasserturm|' +
    'lokschuppen|güterbahnhof|industrie'],
  ['urban', 'bahnhof|hochhaus|tower|stadion|arena|parkhaus|tunnel'],
  ['natur', 'park\\b|park$|garten|see\\b|see$|teich|wald|naturschutz|wasserfall|tal\\b|heide|moor|botanisch|zoo|tierpark'],
  ['streetart', 'graffiti|wandbild|mural|street[^]?art|skulptur|denkmal|brunnen'],
].map(([cat, src]) => [cat, new RegExp(words(src), 'u')]);

/** Category of an article from its title and short description. */
export function wikiCat(text) {
  const t = String(text).toLowerCase();
  for (const [cat, re] of WIKI_CATS) if (re.test(t)) return cat;
  return 'architektur';
}

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// An encyclopedia answer counts only when it is an object without an error report.
function usable(a) {
  if (!isObject(a) || a.error) throw serviceFailure(new Error('leer'));
  return a;
}

function toSpots(answer, c) {
  const pages = answer?.query?.pages;
  if (!isObject(pages)) return [];
  const spots = [];
  for (const key of Object.keys(pages).sort((a, b) => Number(a) - Number(b))) {
    const p = pages[key];
    const co = p?.coordinates?.[0];
    if (!co || !Number.isFinite(co.lat) || !Number.isFinite(co.lon)) continue;
    if (typeof p.title !== 'string') continue;
    const title = p.title;
    const text = title + ' ' + (typeof p.description === 'string' ? p.description : '');
    if (WIKI_SKIP.test(text)) continue;
    if (LIST_OR_CITY.test(title) && !/[-–]/.test(title)) continue;
    const tags = { name: title, wikipedia: 'de:' + title, tourism: 'attraction' };
    const item = p.pageprops?.wikibase_item;
    if (typeof item === 'string' && item) tags.wikidata = item;
    spots.push({
      id: 'k' + (Number.isFinite(p.pageid) ? p.pageid : key),
      lat: co.lat,
      lon: co.lon,
      cat: wikiCat(text),
      tags,
      name: title,
      score: 5,
      dist: distM(c.lat, c.lon, co.lat, co.lon),
    });
  }
  return spots;
}

/** Encyclopedia spots around a city: portal and Wikipedia race, the first answer wins. */
export async function fetchWikiSpots(c) {
  const portal = viaServer(
    { a: 'wiki', lat: r2(c.lat), lon: r2(c.lon), r: Math.min(c.radius, 6000) },
    8000,
  ).then((j) => usable(j.data));
  const q = new URLSearchParams({
    action: 'query',
    format: 'json',
    origin: '*',
    generator: 'geosearch',
    ggscoord: r2(c.lat) + '|' + r2(c.lon),
    ggsradius: String(Math.round(Math.min(10000, Math.max(5000, c.radius)))),
    ggslimit: '80',
    prop: 'coordinates|description|pageprops',
    ppprop: 'wikibase_item',
    colimit: '80',
  });
  const direct = getJSON(WIKIPEDIA_API + '?' + q, undefined, 10000).then(usable);
  return toSpots(await Promise.any([portal, direct]), c);
}

// 70 m as an arc on the sphere, in degrees of latitude: two points whose
// latitudes differ by more than this are at least that far apart.
const NEAR_DEG = 70 / EARTH_R / RAD;

function duplicates(s, w) {
  const wd = s.tags?.wikidata;
  if (wd && wd === w.tags?.wikidata) return true;
  if (s.name === w.name) return true;
  if (Math.abs(s.lat - w.lat) > NEAR_DEG) return false;
  return distM(s.lat, s.lon, w.lat, w.lon) < 70;
}

/** Place-database spots followed by the encyclopedia spots that duplicate none before them. */
export function mergeSpots(osmSpots, wikiSpots) {
  const out = osmSpots.slice();
  for (const w of wikiSpots) {
    if (!out.some((s) => duplicates(s, w))) out.push(w);
  }
  return out;
}
