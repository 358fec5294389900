// The screen's refresh points. The location, sun and weather cards, the current weather
// hour and the report button are drawn by their own modules, which put their functions
// into `hooks` when they load; until then each hook does nothing. Every call from the
// day strip, the search, the list and the selection to those parts goes through here.
import { renderChips, renderList } from './list.js';
import { drawMarkers, drawSunLines } from './map.js';

export const hooks = {
  /** The right-hand cards (location, sun, weather) from the page state. */
  renderRight() {},
  /** The location card alone. */
  renderLoc() {},
  /** Marks the weather hour of the slider minute; `scroll` brings it into view. */
  markCurrentHour(scroll) {}, // eslint-disable-line no-unused-vars
  /** Shows the report button with the number of picks, or hides it. */
  updatePdfBtn() {},
};

/** Redraws the whole screen from the page state: chips, list, cards, pins, sun lines. */
export function renderAll() {
  renderChips();
  renderList();
  hooks.renderRight();
  drawMarkers();
  drawSunLines();
}
