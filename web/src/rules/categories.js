// Filming categories, light-slot labels and the classification of
// OpenStreetMap tag sets into places (category, display name, ranking score).
// Pure: reads only its arguments, no state, no requests.

export const CATS = [
  {
    id: 'aussicht',
    name: 'Aussicht',
    color: '#B48AF7',
    prefs: ['ge', 'gm', 'be'],
    tip: 'Aussichtspunkt: am stärksten zur Golden Hour oder Blue Hour mit Stadtlichtern. Drohne vorher prüfen (Wind, Flugverbotszonen).',
  },
  {
    id: 'architektur',
    name: 'Architektur & Altstadt',
    color: '#F5F5F7',
    prefs: ['gm', 'be', 'ge'],
    tip: 'Früh morgens sind kaum Leute da, das Licht ist weich. Zur Blue Hour wirken beleuchtete Fassaden am besten.',
  },
  {
    id: 'industrie',
    name: 'Industrie & Lost Places',
    color: '#FF9F6B',
    prefs: ['be', 'ge', 'ni'],
    tip: 'Rau und filmisch: Blue Hour, Nacht oder bewölkter Himmel. Betreten nur mit Erlaubnis, Privatgelände beachten.',
  },
  {
    id: 'streetart',
    name: 'Street Art',
    color: '#FF7EB6',
    prefs: ['gm', 'md', 'ge'],
    tip: 'Wände wirken bei weichem, gleichmäßigem Licht: morgens oder bei leichter Bewölkung. Hartes Mittagslicht vermeiden.',
  },
  {
    id: 'urban',
    name: 'Urban & Rooftops',
    color: '#6BC5FF',
    prefs: ['be', 'ni', 'ge'],
    tip: 'Parkhausdächer, Hochhäuser, Bahnhöfe: Blue Hour und Nacht für Lichter. Nach Regen gibt es geile Spiegelungen.',
  },
  {
    id: 'bruecken',
    name: 'Brücken',
    color: '#8F5BEA',
    prefs: ['be', 'ge', 'ni'],
    tip: 'Brücken leben von Linien und Lichtern: Blue Hour mit Langzeitbelichtung oder Golden Hour im Gegenlicht.',
  },
  {
    id: 'natur',
    name: 'Natur & Wasser',
    color: '#7EE0A1',
    prefs: ['gm', 'ge', 'md'],
    tip: 'Früh morgens gibt es oft Nebel über dem Wasser und keine Leute. Abends Golden Hour im Gegenlicht.',
  },
];

// Rows keyed by id. A null prototype so that ids such as "toString" find no row.
export const CAT = Object.assign(Object.create(null), Object.fromEntries(CATS.map((c) => [c.id, c])));

/** The row of category `id`; an unknown or missing id reads as architecture. */
export const categoryOf = (id) => CAT[id] || CAT.architektur;

// Light-slot labels in the day's order.
export const SLOTS = {
  bm: 'Blue Hour morgens',
  gm: 'Golden Hour morgens',
  md: 'Mittag',
  ge: 'Golden Hour abends',
  be: 'Blue Hour abends',
  ni: 'Nacht',
};

/** Text of tag `k` in the tag set of spot `s`; "" when the tag is absent or not text. */
export function tagOf(s, k) {
  const t = s.tags;
  return t && typeof t === 'object' && Object.hasOwn(t, k) && typeof t[k] === 'string' ? t[k] : '';
}

// Key exists with any value (the empty text included).
const has = (t, k) => Object.hasOwn(t, k) && t[k] != null;
// Key exists with a non-empty value.
const val = (t, k) => (Object.hasOwn(t, k) && t[k] != null ? String(t[k]) : '');
const filled = (t, k) => val(t, k) !== '';
const is = (t, k, v) => Object.hasOwn(t, k) && t[k] === v;
const contains = (t, k, s) => val(t, k).includes(s);
const oneOf = (t, k, list) => Object.hasOwn(t, k) && list.includes(t[k]);

const INDUSTRY_MAN_MADE = ['chimney', 'gasometer', 'silo', 'water_tower', 'crane', 'works'];
const SACRED_BUILDINGS = ['cathedral', 'church', 'chapel', 'castle'];

/** Category id for a tag set, or null when no rule matches. */
export function classify(tags) {
  const t = tags || {};
  if (is(t, 'man_made', 'bridge') || (has(t, 'bridge') && has(t, 'name'))) return 'bruecken';
  if (
    is(t, 'tourism', 'viewpoint') ||
    (is(t, 'man_made', 'tower') && contains(t, 'tower:type', 'observation')) ||
    is(t, 'natural', 'peak') || is(t, 'natural', 'cliff')
  ) return 'aussicht';
  if (
    is(t, 'historic', 'ruins') || is(t, 'building', 'ruins') ||
    has(t, 'abandoned:building') || has(t, 'abandoned:man_made') || has(t, 'disused:man_made') ||
    oneOf(t, 'man_made', INDUSTRY_MAN_MADE)
  ) return 'industrie';
  if (
    is(t, 'tourism', 'artwork') &&
    (contains(t, 'artwork_type', 'mural') || contains(t, 'artwork_type', 'graffiti'))
  ) return 'streetart';
  if (
    (is(t, 'amenity', 'parking') && (contains(t, 'parking', 'multi-storey') || contains(t, 'parking', 'rooftop'))) ||
    is(t, 'railway', 'station') || has(t, 'tunnel') || has(t, 'building:levels') ||
    is(t, 'tourism', 'artwork')
  ) return 'urban';
  if (
    has(t, 'historic') || oneOf(t, 'building', SACRED_BUILDINGS) ||
    is(t, 'tourism', 'attraction') || is(t, 'place', 'square') || is(t, 'amenity', 'place_of_worship')
  ) return 'architektur';
  if (is(t, 'leisure', 'park') || has(t, 'natural') || is(t, 'waterway', 'waterfall')) return 'natur';
  return null;
}

const NAMED_MAN_MADE = [
  ['chimney', 'Schornstein'],
  ['water_tower', 'Wasserturm'],
  ['gasometer', 'Gasometer'],
  ['silo', 'Silo'],
  ['crane', 'Kran'],
  ['works', 'Werk / Fabrik'],
];

/** Display name of a place; `cat` is the id that classify gave for the same tags. */
export function fallbackName(tags, cat) {
  const t = tags || {};
  if (filled(t, 'name')) return val(t, 'name');
  const street = filled(t, 'addr:street') ? ' · ' + val(t, 'addr:street') : '';
  if (is(t, 'amenity', 'parking')) {
    return 'Parkhaus' + (filled(t, 'operator') ? ' ' + val(t, 'operator') : street);
  }
  if (filled(t, 'tunnel')) return 'Unterführung' + street;
  if (is(t, 'tourism', 'viewpoint')) return 'Aussichtspunkt' + street;
  for (const [v, label] of NAMED_MAN_MADE) {
    if (is(t, 'man_made', v)) return label + street;
  }
  if (is(t, 'historic', 'ruins') || is(t, 'building', 'ruins')) return 'Ruine' + street;
  if (filled(t, 'abandoned:building') || filled(t, 'abandoned:man_made') || filled(t, 'disused:man_made')) {
    return 'Verlassenes Gebäude' + street;
  }
  if (is(t, 'tourism', 'artwork')) {
    const kind = is(t, 'artwork_type', 'mural') ? 'Wandbild'
      : is(t, 'artwork_type', 'graffiti') ? 'Graffiti' : 'Kunstwerk';
    return kind + street;
  }
  if (filled(t, 'building:levels')) return 'Hochhaus (' + val(t, 'building:levels') + ' Etagen)' + street;
  if (is(t, 'man_made', 'bridge')) return 'Brücke' + street;
  const row = cat != null ? CAT[cat] : undefined;
  return (row ? row.name : '') + street;
}

// A decimal number as text ("25", "25.5", " 30 "); anything else (e.g. "12;14") is NaN.
function decimal(text) {
  const s = text.trim();
  return /^[+-]?(\d+\.?\d*|\.\d+)$/.test(s) ? Number(s) : NaN;
}

/** Ranking score of a tag set: a whole number from 0 to 17. */
export function scoreOf(tags) {
  const t = tags || {};
  let s = 0;
  if (filled(t, 'name')) s += 3;
  if (filled(t, 'wikidata')) s += 4;
  if (filled(t, 'wikipedia')) s += 2;
  if (is(t, 'tourism', 'attraction')) s += 2;
  if (filled(t, 'image') || filled(t, 'wikimedia_commons')) s += 1;
  if (filled(t, 'heritage')) s += 1;
  if (filled(t, 'historic')) s += 1;
  if (is(t, 'tourism', 'viewpoint')) s += 2;
  if (is(t, 'artwork_type', 'mural') || is(t, 'artwork_type', 'graffiti')) s += 1;
  if (filled(t, 'building:levels') && decimal(val(t, 'building:levels')) >= 25) s += 2;
  return s;
}
