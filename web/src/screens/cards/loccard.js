// The location card of the right column: the selected spot's name, category and distance,
// its Google satellite view (opening the full-window Google viewer), its free photos
// (opening the photo viewer), best time, tip, the pick toggle and the outside links.
import { S } from '../../core/state.js';
import { $, esc } from '../../core/dom.js';
import { SLOTS, categoryOf } from '../../rules/categories.js';
import { hm } from '../../rules/time.js';
import { bestFor } from '../../services/forecast.js';
import { scoreLabel } from '../../rules/weather.js';
import { kmText } from '../../rules/sphere.js';
import { isPicked, togglePick } from '../../services/picks.js';
import { gmUrl, spotLinks } from './links.js';
import { googleViewer } from './gviewer.js';
import { renderGallery } from './gallery.js';

function bestBox(s) {
  const b = bestFor(s);
  if (!b) return '';
  let line = esc(SLOTS[b.slot]);
  if (b.sc != null) {
    const [label, color] = scoreLabel(b.sc);
    line += ` · Drehwetter <span style="color:${esc(color)}">${esc(label)}</span>`;
  } else {
    line += ' · noch keine Wetterdaten für diesen Tag';
  }
  return `<div class="bestbox"><b>Beste Zeit: ${hm(b.t, S.tz)} Uhr</b><br><span>${line}</span></div>`;
}

function miniMap(s) {
  return (
    `<div class="gmini" data-id="${esc(s.id)}">` +
    `<iframe src="${esc(gmUrl(s, 'sat', 18))}" loading="lazy" referrerpolicy="no-referrer-when-downgrade" title="Google Maps"></iframe>` +
    '<button type="button" id="gmFull" class="full">Gebäude ansehen ⤢</button></div>'
  );
}

/** Markup of the card for a spot. */
export function locHtml(s) {
  const cat = categoryOf(s.cat);
  const picked = isPicked(s.id);
  const links = spotLinks(s)
    .map((l) => `<a class="sbtn" data-ext="${esc(l.url)}">${esc(l.text)}</a>`)
    .join('');
  return (
    '<h3>Location</h3>' +
    `<div class="t">${esc(s.name)}</div>` +
    `<div class="c"><i style="background:${esc(cat.color)}"></i>${esc(cat.name)} · ${esc(kmText(s.dist))} vom Zentrum</div>` +
    miniMap(s) +
    '<div id="gal"></div>' +
    bestBox(s) +
    `<p class="tip">${esc(cat.tip)}</p>` +
    '<div class="btns">' +
    `<button type="button" id="favBtn" class="${picked ? 'sbtn pick on' : 'sbtn pick'}">${picked ? '✓ Im Kunden-PDF' : '＋ Ins Kunden-PDF'}</button>` +
    links +
    '</div>'
  );
}

// Writes `html` into `card`. A kept mini map stays where it is in the document all the
// while (an iframe taken out of the document and put back loads its page again): the
// other children are replaced around it.
function writeCard(card, html, kept) {
  if (!kept) {
    card.innerHTML = html;
    return;
  }
  const tpl = document.createElement('template');
  tpl.innerHTML = html;
  const fresh = tpl.content.querySelector('.gmini');
  for (const n of [...card.childNodes]) if (n !== kept) n.remove();
  const before = [];
  let n = tpl.content.firstChild;
  while (n && n !== fresh) {
    before.push(n);
    n = n.nextSibling;
  }
  kept.before(...before);
  fresh.remove();
  kept.after(...tpl.content.childNodes);
}

/** Draws the card of the selected spot, or hides it without a selection. */
export function renderLoc() {
  const card = $('#locCard');
  const s = S.sel;
  if (!s) {
    card.hidden = true;
    return;
  }
  card.hidden = false;
  const old = card.querySelector('.gmini');
  const kept = old && old.parentNode === card && old.dataset.id === String(s.id) ? old : null;
  writeCard(card, locHtml(s), kept);
  $('#favBtn', card).addEventListener('click', () => togglePick(s));
  renderGallery(s);
  // The kept button still has the handler of an earlier drawing: replace it, don't add one.
  $('#gmFull', card).onclick = () => googleViewer(s, 'sat');
}
