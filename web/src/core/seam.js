// The screen's refresh points. Each part of the screen (chips, list, pins, sun lines, the
// cards, the current weather hour, the report button) puts its drawing function into
// `hooks` when main.js sets the page up; until then each hook does nothing. Modules below
// the screens (the picks, the day strip) and the cards call each other's parts through
// here, so that no module imports one that imports it back.

export const hooks = {
  /** The filter chips with their counts. */
  renderChips() {},
  /** The list rows of the visible spots. */
  renderList() {},
  /** The pins of the visible spots. */
  drawMarkers() {},
  /** The sunrise, sunset and light lines of the chosen day and minute. */
  drawSunLines() {},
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
  hooks.renderChips();
  hooks.renderList();
  hooks.renderRight();
  hooks.drawMarkers();
  hooks.drawSunLines();
}
