// A made-up place-database answer for tests and benchmarks of many places.

// One tag set per category.
const TAGS = [
  { tourism: 'viewpoint' },
  { historic: 'castle', tourism: 'attraction' },
  { man_made: 'chimney' },
  { tourism: 'artwork', artwork_type: 'mural' },
  { railway: 'station', public_transport: 'station' },
  { man_made: 'bridge' },
  { leisure: 'park' },
];

/**
 * A place-database answer of `n` named places around Bielefeld in rows of 15, at least
 * 150 m apart, the categories in turn; `extra(i)` adds tags to place i.
 */
export function gridPlaces(n, extra = () => ({})) {
  return {
    elements: Array.from({ length: n }, (_, i) => ({
      type: 'node',
      id: 5000 + i,
      lat: 51.985 + Math.floor(i / 15) * 0.0045,
      lon: 8.47 + (i % 15) * 0.0085,
      tags: { ...TAGS[i % TAGS.length], name: `Ort ${i + 1}`, ...extra(i) },
    })),
  };
}
