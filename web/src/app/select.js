// The selection of a spot, from its row or its pin.
import { S } from '../core/state.js';
import { MINUTE } from '../rules/time.js';
import { fetchWeather, bestFor } from '../services/forecast.js';
import { highlightPin } from '../screens/map/pins.js';
import { flyToPlace } from '../screens/map/view.js';
import { drawSunLines } from '../screens/map/sunlines.js';
import { renderList, scrollToRow } from '../screens/list.js';
import { hooks } from '../core/seam.js';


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
