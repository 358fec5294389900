// The map's view: the map instance (made by `createMap`), its start view, and its moves:
// at once, fitted to places, flown to a place; each waits for a running zoom animation
// and follows the size of the map's element first.
import { baseKey } from './base.js';

export const START_VIEW = { lat: 52.0302, lon: 8.5325, zoom: 12 };

export let map = null;

/** Makes the map at its start view in the element `#map`. */
export function createMap() {
  map = L.map('map', { zoomControl: true, attributionControl: true, worldCopyJump: true }).setView(
    [START_VIEW.lat, START_VIEW.lon],
    START_VIEW.zoom,
  );
  map.options.maxZoom = 20;
  // Whether the tiles may stand between pixels (for their blend mode, map.css): the map's
  // pane placed at a fraction of a pixel (a pan eased by Leaflet, a drag) or a zoom between
  // levels (a flight, a pinch). Leaflet tells of every such change by these events, before
  // the frame that shows it.
  const box = map.getContainer();
  const pane = map.getPane('mapPane');
  const between = () => {
    const at = L.DomUtil.getPosition(pane);
    box.classList.toggle('tiles-between', !Number.isInteger(at.x) || !Number.isInteger(at.y) || !Number.isInteger(map.getZoom()));
  };
  map.on('move zoom moveend zoomend viewreset', between);
  return map;
}

/**
 * Runs `fn` now, or once the map's zoom animation has ended: while the map animates a
 * zoom, Leaflet drops new views (setView, fitBounds) silently and places new pins at the
 * old scale.
 */
export function whenMapIdle(fn) {
  if (map._animatingZoom) map.once('zoomend', () => whenMapIdle(fn));
  else fn();
}

/**
 * Tells the map its element's present size when that has changed (the search bar above
 * it wraps as the day strip and the city line fill it, and the window changes size),
 * keeping the centre. Called before every view change, and by the element's observer.
 */
export function followBox() {
  if (map) map.invalidateSize();
}

// The fit asked for and not yet made (an animation frame id), or 0.
let fitAsked = 0;

/** Moves the map to `center` at `zoom` at once; a fit still waiting for its frame is dropped. */
export function moveMap(center, zoom) {
  cancelAnimationFrame(fitAsked);
  fitAsked = 0;
  whenMapIdle(() => {
    followBox();
    map.setView(center, zoom, { animate: false });
  });
}

/**
 * Fits the map to the places (records with `lat` and `lon`) once, widened by 5 % on every
 * side, at most at `maxZoom`.
 * The fit is made in the next animation frame: reading the map's size there costs nothing,
 * as that frame lays the page out anyway, while reading it now would lay out the whole page
 * in the middle of the redraw that asked for the fit (the new list, chips and pins).
 */
export function fitMap(places, maxZoom) {
  cancelAnimationFrame(fitAsked);
  let [south, west, north, east] = [Infinity, Infinity, -Infinity, -Infinity];
  for (const p of places) {
    if (p.lat < south) south = p.lat;
    if (p.lat > north) north = p.lat;
    if (p.lon < west) west = p.lon;
    if (p.lon > east) east = p.lon;
  }
  const bounds = L.latLngBounds([south, west], [north, east]).pad(0.05);
  fitAsked = requestAnimationFrame(() => {
    fitAsked = 0;
    whenMapIdle(() => {
      followBox();
      map.fitBounds(bounds, { maxZoom });
    });
  });
}

/** Flies the map to `center` at `zoom` (0.6 s). */
export function flyMap(center, zoom) {
  followBox();
  map.flyTo(center, zoom, { duration: 0.6 });
}

/** Flies the map to a place, close enough to see it (street level, nearer over the air photo). */
export function flyToPlace(lat, lon) {
  flyMap([lat, lon], Math.max(map.getZoom(), baseKey === 'satellit' ? 17 : 15));
}
