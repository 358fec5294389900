// Spot building and merging on answers of the largest size a search can get:
// 800 place-database elements and 80 encyclopedia places.
// Run: node bench/places.bench.mjs
import { buildSpots } from '../web/src/services/places.js';
import { mergeSpots, wikiCat } from '../web/src/services/encyclopedia.js';

const city = { lat: 52.0219, lon: 8.5314, radius: 6000 };

// Deterministic pseudo-random numbers, so every run measures the same input.
let seed = 42;
const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const pick = (a) => a[Math.floor(rnd() * a.length)];
const near = () => [city.lat + (rnd() - 0.5) * 0.108, city.lon + (rnd() - 0.5) * 0.175];

const TAGS = [
  { tourism: 'viewpoint' },
  { man_made: 'tower', 'tower:type': 'observation', name: 'Aussichtsturm' },
  { man_made: 'bridge' },
  { bridge: 'yes', highway: 'footway', name: 'Steg' },
  { historic: 'castle', name: 'Burg', wikidata: 'Q1', tourism: 'attraction', heritage: '4' },
  { historic: 'ruins' },
  { man_made: 'chimney', 'addr:street': 'Ravensberger Straße' },
  { man_made: 'gasometer', access: 'private' },
  { tourism: 'artwork', artwork_type: 'mural' },
  { tourism: 'artwork', artwork_type: 'sculpture', name: 'Skulptur' },
  { amenity: 'parking', parking: 'multi-storey', operator: 'moBiel' },
  { amenity: 'parking', parking: 'multi-storey', access: 'private' },
  { railway: 'station', public_transport: 'station', name: 'Bahnhof' },
  { tunnel: 'yes', highway: 'footway' },
  { building: 'church', name: 'Kirche', wikidata: 'Q2', wikipedia: 'de:Kirche' },
  { tourism: 'attraction', name: 'Sehenswürdigkeit' },
  { place: 'square', name: 'Platz' },
  { leisure: 'park', name: 'Park' },
  { natural: 'water', name: 'Teich' },
  { waterway: 'waterfall' },
];

function osmAnswer() {
  const elements = [];
  for (let i = 0; i < 800; i++) {
    const base = pick(TAGS);
    const tags = { ...base };
    if (tags.name && rnd() < 0.8) tags.name = tags.name + ' ' + i;
    const [lat, lon] = near();
    const type = pick(['node', 'way', 'relation']);
    elements.push(type === 'node'
      ? { type, id: 100000 + i, lat, lon, tags }
      : { type, id: 100000 + i, center: { lat, lon }, tags });
  }
  return { version: 0.6, elements };
}

function wikiSpots(osm) {
  const out = [];
  for (let i = 0; i < 80; i++) {
    // a quarter of the articles duplicate a database place (same item, name or spot)
    const twin = i % 4 === 0 && osm.length ? osm[i % osm.length] : null;
    const [lat, lon] = twin ? [twin.lat + 0.0002, twin.lon] : near();
    const title = twin && i % 8 === 0 ? twin.name : 'Artikel ' + i + ' ' + pick(['Turm', 'Mühle', 'Park', 'Kirche', 'Brücke']);
    const tags = { name: title, wikipedia: 'de:' + title, tourism: 'attraction' };
    if (rnd() < 0.7) tags.wikidata = 'Q' + (1000 + i);
    out.push({ id: 'k' + (5000 + i), lat, lon, cat: wikiCat(title + ' '), tags, name: title, score: 5, dist: 0 });
  }
  return out;
}

function median(fn, runs) {
  for (let i = 0; i < 50; i++) fn();
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(runs / 2)];
}

const answer = osmAnswer();
const osm = buildSpots(answer, city);
const wiki = wikiSpots(osm);
const merged = mergeSpots(osm, wiki);

const tBuild = median(() => buildSpots(answer, city), 300);
const tMerge = median(() => mergeSpots(osm, wiki), 300);

console.log(`input: ${answer.elements.length} elements -> ${osm.length} spots; ${wiki.length} encyclopedia places -> ${merged.length - osm.length} added`);
console.log(`buildSpots (800 elements):          median ${tBuild.toFixed(3)} ms per call`);
console.log(`mergeSpots (${osm.length} + 80):              median ${tMerge.toFixed(3)} ms per call`);
console.log(`together:                           ${(tBuild + tMerge).toFixed(3)} ms (target < 10 ms)`);
