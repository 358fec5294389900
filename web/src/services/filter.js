// The filter of the spots shown in the list and on the map: all, the picks, or one category.
import { S } from '../core/state.js';
import { isPicked } from './picks.js';

/** The spots that pass the current filter, in the order of `S.spots`. */
export function visibleSpots() {
  const f = S.filter;
  if (f === 'alle') return S.spots.slice();
  if (f === 'favs') return S.spots.filter((s) => isPicked(s.id));
  return S.spots.filter((s) => s.cat === f);
}
