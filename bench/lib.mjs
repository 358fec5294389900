// Shared pieces of the page benchmarks: statistics and a made-up place answer.

/** Median of a list of numbers. */
export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

/** "median … ms (min …, max …, n=…)" with `digits` decimals. */
export function fmt(xs, digits = 2) {
  return `median ${median(xs).toFixed(digits)} ms (min ${Math.min(...xs).toFixed(digits)}, max ${Math.max(...xs).toFixed(digits)}, n=${xs.length})`;
}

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
