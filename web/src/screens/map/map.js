// The map of the middle column: base layers with their switch and the tile-error
// fallback (base.js), one pin per visible spot (pins.js), and the day's sun lines
// (sunlines.js), on the map of view.js. A click on a pin is handed to the callback given
// to `initMap`. Leaflet is the page global `L`; nothing here touches it before `initMap` runs.
import { usePinArt } from './pinshadow.js';
import { createMap, followBox } from './view.js';
import { initBase } from './base.js';
import { initPins } from './pins.js';
import { initSunLines } from './sunlines.js';

/**
 * Builds the map at its start view with the stored base layer; a click on a pin hands the
 * spot's id to `options.onPin`.
 */
export function initMap(options = {}) {
  const map = createMap();
  initBase(map);
  usePinArt(map.getContainer());
  initPins(map, options.onPin);
  initSunLines(map);
  if (typeof ResizeObserver === 'function') new ResizeObserver(followBox).observe(map.getContainer());
  return map;
}
