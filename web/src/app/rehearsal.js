// The rehearsal of an arrival of places before the first search: a made-up answer is
// drawn and taken back within one task, so that the first real answer finds its code ready.
import { S } from '../core/state.js';
import { $ } from '../core/dom.js';
import { buildSpots } from '../services/places.js';
import { mergeSpots } from '../services/encyclopedia.js';
import { START_VIEW } from '../screens/map/view.js';
import { drawMarkers } from '../screens/map/pins.js';
import { searchSeq } from './runs.js';
import { drawSpots } from './loadspots.js';

// A made-up place answer around the start view of the map: REHEARSAL_EACH places of each
// category (half of the most a search shows), in a grid, each named apart.
const REHEARSAL_TAGS = [
  { man_made: 'bridge', name: 'Brücke' },
  { tourism: 'viewpoint', name: 'Aussicht' },
  { man_made: 'chimney', name: 'Schornstein' },
  { tourism: 'artwork', artwork_type: 'mural', name: 'Wandbild' },
  { railway: 'station', public_transport: 'station', name: 'Bahnhof' },
  { building: 'church', name: 'Kirche', wikidata: 'Q1' },
  { leisure: 'park', name: 'Park' },
];
const REHEARSAL_EACH = 15;

function rehearsalAnswer(c) {
  const elements = [];
  REHEARSAL_TAGS.forEach((kind, k) => {
    for (let j = 0; j < REHEARSAL_EACH; j++) {
      const tags = { ...kind, name: `${kind.name} ${j + 1}` };
      const at = { lat: c.lat + (j - (REHEARSAL_EACH >> 1)) * 0.004, lon: c.lon + (k - (REHEARSAL_TAGS.length >> 1)) * 0.006 };
      const id = k * REHEARSAL_EACH + j + 1;
      elements.push(j % 2 ? { type: 'way', id, center: at, tags } : { type: 'node', id, ...at, tags });
    }
  });
  return { elements };
}

/**
 * Before the first search: draws the spots of a made-up answer as an arrival does (spots
 * built and merged, chips, list rows and pins, laid out once), then puts the page state,
 * the chips, the list and the pins back as they were, all in one task, so that no frame
 * shows any of it. The engine compiles a function when it first runs and compiles it
 * further once it has run often; so the first search's answer finds the arrival's code
 * ready and is drawn in less time. Does nothing once a search has begun.
 */
export function rehearseArrival() {
  if (searchSeq !== 0 || S.city) return;
  const keys = ['city', 'spots', 'sel', 'filter', 'loadingSpots', 'moreLoading'];
  const kept = Object.fromEntries(keys.map((k) => [k, S[k]]));
  const boxes = [$('#chips'), $('#list')].map((box) => [box, [...box.childNodes], box.scrollTop]);
  try {
    const c = { lat: START_VIEW.lat, lon: START_VIEW.lon, radius: 6000 };
    Object.assign(S, { city: c, sel: null, filter: 'alle', loadingSpots: false, moreLoading: false });
    S.spots = mergeSpots(buildSpots(rehearsalAnswer(c), c), []);
    drawSpots();
    void $('#list').offsetHeight;
  } finally {
    for (const k of keys) {
      if (kept[k] === undefined) delete S[k];
      else S[k] = kept[k];
    }
    for (const [box, nodes, top] of boxes) {
      box.replaceChildren(...nodes);
      box.scrollTop = top;
    }
    drawMarkers();
  }
}
