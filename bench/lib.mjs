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

export { gridPlaces } from '../tests/e2e/places-grid.js';
