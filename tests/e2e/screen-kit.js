// Shared set-up of the survey-screen tests: the outside services of one search answered
// from fixtures (Bielefeld), map tiles from small PNGs, gates that hold an answer back
// until the test opens them, and a page opened on top of the common harness.
import path from 'node:path';
import { readFile } from 'node:fs/promises';
import { withPage, FIXTURES } from './harness.js';
import {
  VENLY_API, OPEN_METEO_GEOCODING, PHOTON, NOMINATIM, WIKIPEDIA_API, OPEN_METEO_FORECAST, ESRI, OSM_TILES,
} from '../../web/src/core/config.js';
import { OVERPASS } from '../../web/src/services/places.js';

const key = (address) => {
  const u = new URL(address);
  return u.host + u.pathname;
};

/** A route value answered only once `g` is opened. */
export const held = (g, spec) => async () => {
  await g.wait();
  return spec;
};

/** A promise the test resolves later: `wait` for the route, `open(spec)` to answer. */
export function gate() {
  let open;
  const wait = new Promise((resolve) => (open = resolve));
  return { wait: () => wait, open: (spec) => open(spec) };
}

export const DOWN = { status: 503, body: { error: 'down' } };

/**
 * Routes of one search. Each option is a route value of the harness (file, spec or
 * handler): `geo` answers the Open-Meteo geocoder (default: Bielefeld for "Bielefeld",
 * nothing for any other name), `osm` the four Overpass mirrors, `wiki` Wikipedia, `wx`
 * the forecast. Photon and Nominatim find nothing; the portal is down.
 */
export function searchRoutes({ geo, osm, wiki, wx, photon, nominatim } = {}, log = null) {
  const routes = {
    [key(VENLY_API)]: DOWN,
    [key(OPEN_METEO_GEOCODING + '/v1/search')]:
      geo ??
      ((req, url) =>
        url.searchParams.get('name') === 'Bielefeld' ? 'open-meteo-geocoding-bielefeld.json' : 'open-meteo-geocoding-none.json'),
    [key(PHOTON + '/api/')]: photon ?? { body: { type: 'FeatureCollection', features: [] } },
    [key(NOMINATIM + '/search')]: nominatim ?? { body: [] },
    [key(WIKIPEDIA_API)]: wiki ?? 'screen-wikipedia-bielefeld.json',
    [key(OPEN_METEO_FORECAST)]: wx ?? 'screen-forecast-bielefeld.json',
  };
  // The mirrors race; one answer is enough, the others stay down.
  OVERPASS.forEach((url, i) => (routes[key(url)] = i === 0 ? osm ?? 'screen-overpass-bielefeld.json' : DOWN));
  if (!log) return routes;
  // Record which service was asked, in order: geo, photon, nominatim, portal, osm, wiki, wx.
  const names = {
    [key(VENLY_API)]: 'portal',
    [key(OPEN_METEO_GEOCODING + '/v1/search')]: 'geo',
    [key(PHOTON + '/api/')]: 'photon',
    [key(NOMINATIM + '/search')]: 'nominatim',
    [key(WIKIPEDIA_API)]: 'wiki',
    [key(OPEN_METEO_FORECAST)]: 'wx',
    [key(OVERPASS[0])]: 'osm',
  };
  for (const [k, v] of Object.entries(routes)) {
    const name = names[k] ?? 'mirror';
    routes[k] = (req, url) => {
      log.push({ name, url });
      return typeof v === 'function' ? v(req, url) : v;
    };
  }
  return routes;
}

const TILE_FILES = {
  dark: 'screen-tile-dark.png',
  ref: 'screen-tile-clear.png',
  sat: 'screen-tile-sat.png',
  places: 'screen-tile-clear.png',
  osm: 'screen-tile-osm.png',
};

function tileKind(url) {
  if (url.startsWith(OSM_TILES)) return 'osm';
  if (url.includes('/World_Dark_Gray_Base/')) return 'dark';
  if (url.includes('/World_Dark_Gray_Reference/')) return 'ref';
  if (url.includes('/World_Imagery/')) return 'sat';
  if (url.includes('/World_Boundaries_and_Places/')) return 'places';
  return null;
}

const tileCache = new Map();
async function tileBody(file) {
  if (!tileCache.has(file)) tileCache.set(file, await readFile(path.join(FIXTURES, file)));
  return tileCache.get(file);
}

/**
 * Runs `fn(h)` on the screen. Options of the harness plus:
 *   failTiles      tile kinds ('dark', 'ref', …) answered with 404
 *   reducedMotion  'reduce' to ask for reduced motion
 *   beforeLoad     async (h) => … run before the page is opened (e.g. to add an init script)
 *   flow           a start time: the page's clock starts there and then runs on (Leaflet's
 *                  animations need a running clock), instead of the harness's `clock`
 * The handle gets `tiles`: every tile address asked for, in order. The page's map is watched
 * (`watchMap`), so that `mapAtRest(page)` can wait for it.
 */
export function withScreen(opts, fn) {
  const { failTiles = [], reducedMotion, beforeLoad, flow, ...rest } = opts;
  if (flow !== undefined) rest.clock = { install: flow };
  return withPage({ ...rest, goto: false }, async (h) => {
    if (flow !== undefined) await h.page.clock.resume();
    h.tiles = [];
    const tileHosts = [new URL(ESRI).origin, new URL(OSM_TILES).origin];
    for (const origin of tileHosts) {
      await h.context.route(origin + '/**', async (route, request) => {
        const url = request.url();
        const kind = tileKind(url);
        if (!kind) return route.fallback();
        h.tiles.push(url);
        if (failTiles.includes(kind)) return route.fulfill({ status: 404, body: '' });
        return route.fulfill({
          status: 200,
          contentType: 'image/png',
          headers: { 'access-control-allow-origin': '*' },
          body: await tileBody(TILE_FILES[kind]),
        });
      });
    }
    if (reducedMotion) await h.page.emulateMedia({ reducedMotion });
    await h.context.addInitScript(watchMap);
    if (beforeLoad) await beforeLoad(h);
    await h.page.goto(h.url, { waitUntil: 'load' });
    await fn(h);
  });
}

/** Types a city and submits it with the main button. */
export async function searchFor(page, city) {
  await page.fill('#city', city);
  await page.click('#goBtn');
}

/**
 * Scrolls the list until the row of spot `id` is built (the list builds only the rows in
 * and near its visible part), so that it can be clicked like a user would.
 */
export function showRow(page, id) {
  return page.evaluate(async (rid) => {
    /* global CSS, requestAnimationFrame */
    const list = document.getElementById('list');
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const row = () => list.querySelector(`.item[data-id="${CSS.escape(rid)}"]`);
    for (let y = 0; !row() && y <= list.scrollHeight; y += Math.max(1, list.clientHeight / 2)) {
      list.scrollTop = y;
      await frames();
    }
  }, id);
}

/** The list rows as [id, name, km] in screen order. */
/**
 * The built list rows as [id, name, distance text], read after two animation frames: a
 * list written anew builds the rows just past its visible part in the frame after the one
 * that shows it.
 */
export async function rows(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.$$eval('#list .item', (els) =>
    els.map((e) => [e.dataset.id, e.querySelector('.n').firstChild.textContent, e.querySelector('.km').textContent]),
  );
}

/** The chips as [filter value, text, marked]. */
export function chips(page) {
  return page.$$eval('#chips .chip', (els) => els.map((e) => [e.dataset.f, e.textContent, e.classList.contains('on')]));
}

/** Pins on the map as [spot name (hover title), selected]. */
export function pins(page) {
  return page.$$eval('#map .leaflet-marker-icon[title]', (els) => els.map((e) => [e.title, !!e.querySelector('.pin.sel')]));
}

/**
 * Run in the page before its own script (an init script, in Chromium or the real program):
 * notes the map the page makes (through the map library's own init hook, once the library
 * sets its global) and gives `window.__mapAtRest()`, which resolves once the map neither
 * moves nor zooms: no drag, no glide after a drag, no pan, fly or zoom under way, and no
 * transition of the zoom still gliding its panes and pins into place. A view
 * that the page asks for in its next frame has begun by then, as two frames are drawn
 * before the first look. It fails after 20 s with what still moves.
 */
export function watchMap() {
  let lib;
  Object.defineProperty(window, 'L', {
    configurable: true,
    enumerable: true,
    get: () => lib,
    set(value) {
      lib = value;
      if (value?.Map && !value.Map.__watched) {
        value.Map.__watched = true;
        value.Map.addInitHook(function () { watch(this); });
      }
    },
  });
  function watch(map) {
    // A move runs from its movestart to its moveend. The map fires a moveend of its own
    // when it is told a new size, also in the middle of a fly: that one ends no move.
    let moving = false;
    let sizing = false;
    const invalidateSize = map.invalidateSize;
    map.invalidateSize = function (...args) {
      sizing = true;
      try {
        return invalidateSize.apply(this, args);
      } finally {
        sizing = false;
      }
    };
    map.on('movestart', () => (moving = true));
    map.on('moveend', () => (moving = sizing && moving));
    const busy = () => ({
      moving,
      zoom: !!map._animatingZoom,
      pan: !!map._panAnim?._inProgress,
      drag: !!map.dragging?.moving(),
    });
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    // The map's zoom animation moves its panes and pins by CSS transitions, and the map
    // ends it on a timer of its own: on a loaded machine a transition that began late
    // still glides for a while after the map has ended the zoom and said so.
    const gliding = () =>
      (document.getAnimations?.() ?? []).filter(
        (a) => a.playState === 'running' && a.transitionProperty === 'transform' && map.getContainer().contains(a.effect?.target),
      );
    window.__mapAtRest = async (ms = 20000) => {
      const end = Date.now() + ms;
      for (;;) {
        await frame();
        await frame();
        const b = busy();
        if (!Object.values(b).some(Boolean)) {
          const glides = gliding();
          if (glides.length === 0) return;
          if (Date.now() > end) throw new Error(`the map still glides: ${glides.length} transitions`);
          await Promise.race([Promise.all(glides.map((a) => a.finished.catch(() => {}))), new Promise((r) => setTimeout(r, end - Date.now()))]);
          continue;
        }
        if (Date.now() > end) throw new Error('the map still moves: ' + JSON.stringify(b));
        await new Promise((r) => {
          map.once('moveend zoomend', r);
          setTimeout(r, 250);
        });
      }
    };
  }
}

/** Resolves once the map of the page (watched by `watchMap`) is at rest. */
export function mapAtRest(page) {
  return page.evaluate(() => window.__mapAtRest());
}

/**
 * Run in the page before its own script (an init script, in Chromium or the real program):
 * keeps the name of every list row and pin the page ever adds, even for a moment, in
 * `window.__added`, and at the load event the chips, the list, the pins and the kept
 * settings in `window.__atLoad`; `window.__look()` gives them as they are now.
 */
export function watchScreen() {
  /* global window, document, localStorage, location, addEventListener, MutationObserver, Element */
  if (location.pathname !== '/pintrel-venly/index.html') return;
  const look = () => ({
    chips: document.getElementById('chips').innerHTML,
    list: document.getElementById('list').innerHTML,
    listTop: document.getElementById('list').scrollTop,
    pins: document.querySelector('#map .leaflet-marker-pane').innerHTML,
    kept: JSON.stringify(Object.entries(localStorage).sort()),
  });
  window.__look = look;
  window.__added = { rows: [], pins: [] };
  addEventListener('DOMContentLoaded', () => {
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (!(n instanceof Element)) continue;
          for (const el of [n, ...n.querySelectorAll('*')]) {
            if (el.classList.contains('item') && el.dataset.id) window.__added.rows.push(el.querySelector('.n').firstChild.textContent);
            if (el.classList.contains('leaflet-marker-icon') && el.title) window.__added.pins.push(el.title);
          }
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  addEventListener('load', () => (window.__atLoad = look()));
}
