// The picks: the places the user put into the client report, kept in `S.favs` (spot id →
// pick record, in the order of picking) and in the stored setting `favs`. This module is
// the one place that reads, checks, adds and removes them; every change ends in
// `refreshPicks`, which redraws everything that shows them.
import { S } from '../core/state.js';
import { store } from '../core/dom.js';
import { hooks } from '../core/seam.js';
import { tagOf } from '../rules/categories.js';

const text = (v) => (typeof v === 'string' ? v : '');

/**
 * A stored pick that can be shown and printed: an object with a name and finite
 * coordinates on the globe. Anything else (a damaged or hand-edited entry) is skipped.
 */
export function validPick(p) {
  if (p === null || typeof p !== 'object' || Array.isArray(p)) return false;
  if (typeof p.n !== 'string' || p.n.trim() === '') return false;
  const { lat, lon } = p;
  return (
    typeof lat === 'number' && Number.isFinite(lat) && Math.abs(lat) <= 90 &&
    typeof lon === 'number' && Number.isFinite(lon) && Math.abs(lon) <= 180
  );
}

/** Puts the kept picks into the page state: an object of spot id -> pick record; anything else reads as none. */
export function loadPicks() {
  const v = store.get('favs', {});
  S.favs = v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

/**
 * The usable picks in the order of picking, each as
 * { id, n, lat, lon, c, city } with text members always text.
 */
export function readPicks(favs = S.favs) {
  const out = [];
  if (favs === null || typeof favs !== 'object') return out;
  for (const id of Object.keys(favs)) {
    const p = favs[id];
    if (!validPick(p)) continue;
    out.push({ id, n: p.n, lat: p.lat, lon: p.lon, c: text(p.c), city: text(p.city) });
  }
  return out;
}

/** Whether the spot id holds a usable pick (a damaged entry counts as no pick). */
export function isPicked(id) {
  return Object.hasOwn(S.favs, id) && validPick(S.favs[id]);
}

/** The Pick record of a spot for the client report, with the current city. */
export function pickRecord(s) {
  const c = S.city || {};
  return {
    n: s.name,
    lat: s.lat,
    lon: s.lon,
    c: s.cat,
    city: c.name ?? '',
    region: c.region ?? '',
    wd: tagOf(s, 'wikidata'),
    wp: tagOf(s, 'wikipedia'),
  };
}

/** Puts the spot into the picks, or takes it out when it is picked; then refreshes. */
export function togglePick(s) {
  if (isPicked(s.id)) delete S.favs[s.id];
  else {
    // A damaged entry under the id goes first, so that the new pick comes last in order.
    delete S.favs[s.id];
    S.favs[s.id] = pickRecord(s);
  }
  store.set('favs', S.favs);
  refreshPicks();
}

/** Takes the pick of spot `id` out (nothing when there is none); then refreshes. */
export function removePick(id) {
  if (!Object.hasOwn(S.favs, id)) return;
  delete S.favs[id];
  store.set('favs', S.favs);
  refreshPicks();
}

/**
 * Redraws everything that shows the picks: chips, list, pins, the location card and the
 * report button. A picks filter without any picked place left falls back to all places.
 */
export function refreshPicks() {
  if (S.filter === 'favs' && !S.spots.some((s) => isPicked(s.id))) S.filter = 'alle';
  hooks.renderChips();
  hooks.renderList();
  hooks.drawMarkers();
  hooks.renderLoc();
  hooks.updatePdfBtn();
}
