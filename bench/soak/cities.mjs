// What the soak benchmarks search: three cities in turn, 60 places around the city last
// looked up (searches run one after another), and map tiles the size of real ones (about
// 15 KB of JPEG) that may be kept a day, as tile servers allow.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { searchRoutes } from '../../tests/e2e/screen-kit.js';
import { gridPlaces } from '../lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const GEO = JSON.parse(readFileSync(path.join(here, '../../tests/fixtures/open-meteo-geocoding-bielefeld.json'), 'utf8'));

export const CITIES = [
  { name: 'Bielefeld', latitude: 52.03333, longitude: 8.53333, admin1: 'Nordrhein-Westfalen' },
  { name: 'Münster', latitude: 51.96236, longitude: 7.62571, admin1: 'Nordrhein-Westfalen' },
  { name: 'Osnabrück', latitude: 52.27264, longitude: 8.0498, admin1: 'Niedersachsen' },
];

export const TILE = {
  body: execFileSync('convert', ['-seed', '7', '-size', '256x256', 'plasma:', '-quality', '85', 'jpg:-']),
  contentType: 'image/jpeg',
  headers: { 'cache-control': 'public, max-age=86400' },
};

// The fixture proxy's routes: the search services, and `mark` answering the page's
// "bench.test/mark" calls with its query.
export function cityRoutes(mark) {
  let city = CITIES[0];
  const base = gridPlaces(60);
  return {
    ...searchRoutes({
      geo: (req, url) => {
        city = CITIES.find((c) => c.name === url.searchParams.get('name')) ?? CITIES[0];
        return { body: { ...GEO, results: [{ ...GEO.results[0], ...city }] } };
      },
      osm: () => ({
        body: {
          elements: base.elements.map((e) => ({ ...e, id: e.id + Math.round(city.latitude * 1000) * 100,
            lat: e.lat - 51.985 + city.latitude - 0.03, lon: e.lon - 8.47 + city.longitude - 0.06 })),
        },
      }),
      wiki: { body: { batchcomplete: '' } },
    }),
    'bench.test/mark': (req, url) => { mark(url.searchParams); return { body: { ok: true } }; },
  };
}
