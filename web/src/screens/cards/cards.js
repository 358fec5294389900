// The right column's three cards (location, sun, weather) and their place in the
// screen's refresh: `initCards` fills the refresh hooks that the day strip, the search
// and the selection call.
import { S } from '../../core/state.js';
import { $ } from '../../core/dom.js';
import { hooks } from '../../core/seam.js';
import { renderLoc } from './loccard.js';
import { renderSun } from './suncard.js';
import { renderWx, markCurrentHour } from './wxcard.js';

/** Draws the three cards from the page state; the start card shows only before a city. */
export function renderRight() {
  $('#introCard').hidden = !!S.city;
  renderLoc();
  renderSun();
  renderWx();
}

/** Puts the cards into the screen's refresh hooks. */
export function initCards() {
  hooks.renderRight = renderRight;
  hooks.renderLoc = renderLoc;
  hooks.markCurrentHour = markCurrentHour;
}
