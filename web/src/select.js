// The selection of a spot, from its row or its pin.
import { S } from './state.js';
import { bestFor } from './slots.js';
import { MINUTE } from './time.js';
import { fetchWeather } from './forecast.js';
import { highlightPin, flyToPlace, drawSunLines } from './map.js';
import { renderList, scrollToRow } from './list.js';
import { hooks } from './seam.js';


/**
 * Selects the spot `id`: restyles the pins, flies the map there when `fly`, sets the
 * minute to the spot's best time, redraws list, cards and sun lines, and fetches the
 * spot's own forecast once. From a pin (`fly` false) its row is scrolled into view.
 */
export function select(id, fly) {
  const s = S.spots.find((x) => String(x.id) === String(id));
  if (!s) return;
  const prev = S.sel;
  S.sel = s;
  highlightPin(prev, s);
  if (fly) flyToPlace(s.lat, s.lon);
  const b = bestFor(s);
  if (b) S.minute = Math.round((b.t - S.dayStart) / MINUTE);
  renderList();
  hooks.renderRight();
  drawSunLines();
  if (!Object.hasOwn(S.spotWx, s.id)) {
    fetchWeather(s).then(
      (answer) => {
        S.spotWx[s.id] = answer;
        if (S.sel && S.sel.id === s.id) {
          hooks.renderRight();
          hooks.markCurrentHour(true);
        }
      },
      () => {},
    );
  }
  if (!fly) scrollToRow(s.id);
}
