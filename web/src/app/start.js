// The page's start-up: today's day, the last city in the search field, the city form's
// submit running the search, and a search asked for by an embedder.
import { S } from '../core/state.js';
import { $, store } from '../core/dom.js';
import { setDay, todayKey } from '../screens/days.js';
import { hooks } from '../core/seam.js';
import { search } from './search.js';

/** The submit of the city form runs the search instead of submitting. */
export function initSearch() {
  $('#searchForm').addEventListener('submit', (ev) => {
    ev.preventDefault();
    search($('#city').value);
  });
}

/** Start-up: today, the report button, the last city in the input, and an embedder's search. */
export function start() {
  const today = todayKey(Date.now(), S.tz);
  S.day = today;
  setDay(today, false);
  hooks.updatePdfBtn();
  const last = store.get('lastCity', '');
  const input = $('#city');
  if (typeof last === 'string' && last !== '') input.value = last;
  input.focus();
  const auto = globalThis.PV_AUTOSTART;
  if (typeof auto === 'string' && auto.trim() !== '') search(auto);
}
