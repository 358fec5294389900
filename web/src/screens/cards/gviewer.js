// The full-window Google viewer of a spot: satellite, map and Street View in a frame,
// with the switch between them and the link to Google Maps.
import { $, esc } from '../../core/dom.js';
import { openOverlay } from '../../core/overlay.js';
import { gmUrl, googleMapsUrl } from './links.js';

const MODES = [
  ['sat', 'Satellit'],
  ['karte', 'Karte'],
  ['street', 'Street View'],
];
const GM_HINT = 'Scrollen oder +/– zum Zoomen · Ziehen zum Bewegen · Bei Street View mit der Maus umschauen · Esc schließt';

/** Opens the full-window Google view of a spot in `mode` ("sat", "karte" or "street"). */
export function googleViewer(s, mode = 'sat') {
  const ov = document.createElement('div');
  ov.className = 'gm';
  ov.innerHTML =
    '<div class="top">' +
    `<b class="nm">${esc(s.name)}</b>` +
    '<div class="seg">' +
    MODES.map(([m, text]) => `<button type="button" data-m="${m}">${text}</button>`).join('') +
    '</div>' +
    `<a class="sbtn" data-ext="${esc(googleMapsUrl(s))}">In Google Maps öffnen</a>` +
    '<button type="button" class="x" title="Schließen">✕</button>' +
    '</div>' +
    '<div class="frame"><iframe allowfullscreen referrerpolicy="no-referrer-when-downgrade" loading="eager" title="Google Maps"></iframe></div>' +
    `<div class="hint">${GM_HINT}</div>`;
  const frame = $('iframe', ov);
  const choose = (m) => {
    frame.src = gmUrl(s, m, 19);
    for (const b of ov.querySelectorAll('.seg button')) b.classList.toggle('on', b.dataset.m === m);
  };
  for (const b of ov.querySelectorAll('.seg button')) b.addEventListener('click', () => choose(b.dataset.m));
  const close = openOverlay(ov);
  $('.x', ov).addEventListener('click', close);
  choose(MODES.some(([m]) => m === mode) ? mode : 'sat');
}
