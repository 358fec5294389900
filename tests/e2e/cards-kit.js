// Shared set-up of the right-hand card tests: on top of one Bielefeld search (screen-kit),
// the Google embed, Wikidata, the Commons photo search (a chosen number of photos per spot)
// and the photo files are answered from fixtures; helpers to select a spot and to read
// the cards.
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { FIXTURES } from './harness.js';
import { withScreen, searchRoutes, searchFor } from './screen-kit.js';
import { COMMONS_API, WIKIDATA_API, GOOGLE_MAPS_EMBED } from '../../web/src/core/config.js';

const key = (address) => {
  const u = new URL(address);
  return u.host + u.pathname;
};

export const fixture = (name) => JSON.parse(readFileSync(path.join(FIXTURES, name), 'utf8'));
export const PHOTO_HOST = 'https://upload.wikimedia.org';
const PHOTO_PNG = readFileSync(path.join(FIXTURES, 'cards-photo.png'));

/** "lat|lon" → spot id of every spot in an Overpass answer and a Wikipedia answer. */
export function spotsByPoint(osm = fixture('screen-overpass-bielefeld.json'), wiki = fixture('screen-wikipedia-bielefeld.json')) {
  const out = {};
  for (const e of osm.elements ?? []) {
    const lat = e.lat ?? e.center?.lat;
    const lon = e.lon ?? e.center?.lon;
    out[String(lat) + '|' + String(lon)] = e.type.charAt(0) + e.id;
  }
  for (const p of Object.values(wiki.query?.pages ?? {})) {
    const co = p.coordinates?.[0];
    const at = co && String(co.lat) + '|' + String(co.lon);
    if (at && !(at in out)) out[at] = 'k' + p.pageid; // a duplicate of a database spot keeps its id
  }
  return out;
}

/**
 * A Commons answer with `n` photos of spot `id`, nearest first. `meta(i)` may give
 * { author, lic, page, thumb, big } for photo i (0-based); photo files live under
 * PHOTO_HOST/test/<id>/.
 */
export function commonsAnswer(id, n, meta = () => ({})) {
  const pages = {};
  for (let i = 0; i < n; i++) {
    const m = meta(i) ?? {};
    const base = `${PHOTO_HOST}/test/${id}/${i}`;
    pages[String(1000 + i)] = {
      pageid: 1000 + i,
      ns: 6,
      title: `File:${id} Foto ${i + 1}.jpg`,
      coordinates: [{ lat: 0, lon: 0, dist: 10 + i }],
      imageinfo: [
        {
          thumburl: m.thumb ?? `${base}-thumb.png`,
          responsiveUrls: { 2: m.big ?? `${base}-big.png` },
          width: 4000,
          height: 3000,
          descriptionurl: m.page ?? `https://commons.wikimedia.org/wiki/File:${id}_Foto_${i + 1}.jpg`,
          extmetadata: {
            Artist: { value: m.author ?? `Fotograf ${i + 1}` },
            LicenseShortName: { value: m.lic ?? 'CC BY-SA 4.0' },
          },
        },
      ],
    };
  }
  return { batchcomplete: '', query: { pages } };
}

/**
 * Routes of a search plus the card services. Options: those of `searchRoutes`, and
 *   photos   { spotId: count | { n, meta } } for the Commons geosearch (others: none)
 *   holdPhotos  { spotId: gate } holds that spot's geosearch answer until the gate opens
 *   embed    counter object; its `n` counts the Google embed page loads, `places` lists
 *            the place (`q`) of each load in order
 */
export function cardRoutes(opts = {}) {
  const { photos = {}, holdPhotos = {}, embed, points = spotsByPoint(), ...search } = opts;
  return {
    ...searchRoutes(search),
    [key(GOOGLE_MAPS_EMBED + '/maps')]: (req, url) => {
      if (embed) {
        embed.n = (embed.n ?? 0) + 1;
        (embed.places ??= []).push(url.searchParams.get('q'));
      }
      return { file: 'cards-google-embed.html' };
    },
    [key(WIKIDATA_API)]: { body: { claims: {} } },
    [key(COMMONS_API)]: async (req, url) => {
      const at = url.searchParams.get('ggscoord');
      if (!at) return { body: { batchcomplete: '' } };
      const id = points[at];
      if (id && holdPhotos[id]) await holdPhotos[id].wait();
      const p = id ? photos[id] : undefined;
      if (p == null) return { body: { batchcomplete: '' } };
      return typeof p === 'number' ? { body: commonsAnswer(id, p) } : { body: commonsAnswer(id, p.n, p.meta) };
    },
  };
}

/**
 * Runs `fn(h)` on the screen with the card routes; photo files under PHOTO_HOST answer
 * with a small PNG, except addresses holding "broken" (404). `h.photoLoads` lists every
 * photo file asked for.
 */
export function withCards(opts, fn) {
  const { routes, beforeLoad, ...rest } = opts;
  return withScreen(
    {
      clock: { fixed: NOW },
      ...rest,
      routes: routes ?? cardRoutes(),
      beforeLoad: async (h) => {
        h.photoLoads = [];
        await h.context.route(PHOTO_HOST + '/**', (route, request) => {
          const url = request.url();
          h.photoLoads.push(url);
          if (url.includes('broken')) return route.fulfill({ status: 404, body: '' });
          return route.fulfill({ status: 200, contentType: 'image/png', body: PHOTO_PNG });
        });
        h.dialogs = [];
        h.page.on('dialog', (d) => {
          h.dialogs.push(d.message());
          d.dismiss().catch(() => {});
        });
        if (beforeLoad) await beforeLoad(h);
      },
    },
    fn,
  );
}

export const NOW = new Date('2025-06-20T10:00:00+02:00');
export const CITY = { lat: 52.03333, lon: 8.53333 };

/** Searches Bielefeld and waits for the list rows and the city's forecast in the cards. */
export async function searchBielefeld(page) {
  await searchFor(page, 'Bielefeld');
  await page.waitForSelector('#list .item');
}

/** Selects the spot `id` from its list row and waits for its location card. */
export async function selectSpot(page, id) {
  await page.click(`#list .item[data-id="${id}"]`);
  await page.waitForFunction((sid) => document.querySelector('#locCard .gmini')?.dataset.id === sid, id);
}

/** Waits until the page has drawn the frames pending now (two animation frames). */
export function frames(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/** Resolves once `pred()` holds, checking every 20 ms; fails after `ms`. */
export async function until(pred, ms = 10000) {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error('condition not reached: ' + pred);
    await new Promise((r) => setTimeout(r, 20));
  }
}
