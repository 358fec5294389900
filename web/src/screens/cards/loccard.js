// The location card of the right column: the selected spot's name, category and distance,
// its Google satellite view (opening the full-window Google viewer), its free photos
// (opening the photo viewer), best time, tip, the pick toggle and the outside links.
import { S } from '../../core/state.js';
import { $, esc } from '../../core/dom.js';
import { GOOGLE_MAPS, GOOGLE_MAPS_EMBED, APPLE_MAPS, OSM_SITE, WIKIPEDIA_DE, WIKIPEDIA_DOMAIN } from '../../core/config.js';
import { SLOTS, categoryOf, tagOf } from '../../rules/categories.js';
import { hm } from '../../rules/time.js';
import { bestFor } from '../../services/forecast.js';
import { scoreLabel } from '../../rules/weather.js';
import { photosFor } from '../../services/photos.js';
import { kmText } from '../../rules/sphere.js';
import { isPicked, togglePick } from '../../services/picks.js';
import { openOverlay } from '../../core/overlay.js';

/**
 * Shortest exact decimal text of a number, never in exponent form
 * (52.0136 → "52.0136", 1e-7 → "0.0000001").
 */
export function decimalText(x) {
  const n = Number(x);
  const s = String(n);
  if (!/e/i.test(s)) return s;
  const m = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/i.exec(s);
  if (!m) return s;
  const [, sign, lead, rest = '', ex] = m;
  const digits = lead + rest;
  const e = parseInt(ex, 10);
  if (e < 0) return sign + '0.' + '0'.repeat(-e - 1) + digits;
  return sign + digits + '0'.repeat(Math.max(0, e - rest.length));
}

/** "lat,lon" of a spot in shortest exact decimal form. */
export function latLonText(s) {
  return decimalText(s.lat) + ',' + decimalText(s.lon);
}

/** Google Maps embed address of a spot: mode "street", "karte" or anything else (satellite). */
export function gmUrl(s, mode, zoom) {
  const ll = latLonText(s);
  if (mode === 'street') {
    return GOOGLE_MAPS_EMBED + '/maps?layer=c&cbll=' + ll + '&cbp=12,0,0,0,0&output=svembed&hl=de';
  }
  const z = zoom ?? 19;
  const t = mode === 'karte' ? 'm' : 'k';
  return GOOGLE_MAPS_EMBED + '/maps?q=' + ll + '&ll=' + ll + '&t=' + t + '&z=' + z + '&hl=de&output=embed';
}

// A language code in front of the colon of a `wikipedia` tag ("de", "en", "nds", "zh-min-nan").
const LANG = /^[a-z]{2,3}(-[a-z0-9]+)*$/;

/**
 * Article address of a `wikipedia` tag ("lang:Title" or a German "Title"), or "" for an
 * empty tag. Only a well-formed language code becomes part of the host; any other text
 * before the first colon stays part of a German title.
 */
export function wikiUrl(tag) {
  const text = String(tag ?? '');
  if (text.trim() === '') return '';
  let base = WIKIPEDIA_DE;
  let title = text;
  const i = text.indexOf(':');
  if (i > 0 && LANG.test(text.slice(0, i))) {
    base = 'https://' + text.slice(0, i) + '.' + WIKIPEDIA_DOMAIN + '/wiki/';
    title = text.slice(i + 1);
  }
  return base + encodeURIComponent(title.replace(/ /g, '_'));
}

const OSM_KIND = { n: 'node', w: 'way', r: 'relation' };

/** The card's outside links of a spot, in card order: [{ text, url }]. */
export function spotLinks(s) {
  const ll = latLonText(s);
  const out = [
    { text: 'Street View', url: GOOGLE_MAPS + '/maps/@?api=1&map_action=pano&viewpoint=' + ll },
    { text: 'Apple Karten', url: APPLE_MAPS + '/?ll=' + ll + '&q=' + encodeURIComponent(String(s.name ?? '')) },
    { text: 'Google Maps', url: googleMapsUrl(s) },
  ];
  const wp = wikiUrl(tagOf(s, 'wikipedia'));
  if (wp) out.push({ text: 'Wikipedia', url: wp });
  const id = String(s.id ?? '');
  const kind = OSM_KIND[id.charAt(0)];
  if (kind && id.length > 1) out.push({ text: 'OSM', url: OSM_SITE + '/' + kind + '/' + encodeURIComponent(id.slice(1)) });
  return out;
}

/** Google Maps on the web at a spot (the card's link and the viewer's). */
export function googleMapsUrl(s) {
  return GOOGLE_MAPS + '/maps/search/?api=1&query=' + latLonText(s);
}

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

// ---- Google viewer ----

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

// ---- gallery ----

const NO_PHOTOS =
  'Für diesen Ort gibt es noch keine freien Fotos. Schau mit <b>Street View</b> oder im <b>Satellit</b> nach.';

function photoTile(list, i) {
  const p = list[i];
  const tile = document.createElement('div');
  tile.className = 'ph';
  tile.dataset.i = String(i);
  const img = document.createElement('img');
  img.loading = 'lazy';
  img.alt = '';
  const done = () => img.classList.add('ok');
  img.addEventListener('load', done);
  img.addEventListener('error', () => tile.remove());
  img.src = p.thumb;
  if (img.complete && img.naturalWidth > 0) done();
  tile.append(img);
  if (i === 3 && list.length > 4) {
    const more = document.createElement('span');
    more.className = 'more';
    more.textContent = '+' + (list.length - 4);
    tile.append(more);
  }
  tile.addEventListener('click', () => lightbox(list, i));
  return tile;
}

/** Fills `#gal` with the photos of spot `s` once they are known (placeholder until then). */
export async function renderGallery(s) {
  const box = $('#gal');
  if (!box) return;
  box.innerHTML = '<div class="gal-load"><i></i><i></i><i></i><i></i></div>';
  let list;
  try {
    list = await photosFor(s);
  } catch {
    list = [];
  }
  if (!Array.isArray(list)) list = [];
  if (!S.sel || S.sel.id !== s.id) return;
  const gal = $('#gal');
  if (!gal) return;
  if (list.length === 0) {
    gal.innerHTML = `<div class="gal-empty">${NO_PHOTOS}</div>`;
    return;
  }
  const grid = document.createElement('div');
  grid.className = 'gal';
  for (let i = 0; i < Math.min(4, list.length); i++) grid.append(photoTile(list, i));
  gal.replaceChildren(grid);
}

// ---- photo viewer ----

function webAddress(u) {
  try {
    const url = new URL(String(u));
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
  } catch {
    return '';
  }
}

function button(cls, text, title) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.textContent = text;
  if (title) b.title = title;
  return b;
}

/** Opens the full-window photo viewer on `list` at `index`. */
export function lightbox(list, index) {
  const n = list.length;
  if (n === 0) return;
  let i = Math.min(n - 1, Math.max(0, index | 0));
  const lb = document.createElement('div');
  lb.className = 'lb';

  const show = (k) => {
    i = ((k % n) + n) % n;
    const p = list[i];
    const close = button('x', '✕', 'Schließen');
    close.addEventListener('click', shut);
    const parts = [close];
    if (n > 1) {
      const pv = button('pv', '‹');
      const nx = button('nx', '›');
      pv.addEventListener('click', (ev) => {
        ev.stopPropagation();
        show(i - 1);
      });
      nx.addEventListener('click', (ev) => {
        ev.stopPropagation();
        show(i + 1);
      });
      parts.push(pv, nx);
    }
    const img = document.createElement('img');
    img.alt = '';
    let fellBack = false;
    img.addEventListener('error', () => {
      if (fellBack || !p.thumb) return;
      fellBack = true;
      img.src = p.thumb;
    });
    img.src = p.big || p.thumb;
    const cap = document.createElement('div');
    cap.className = 'cap';
    let text = i + 1 + ' / ' + n;
    if (p.author) text += ' · Foto: ' + p.author;
    if (p.lic) text += ' · ' + p.lic;
    const link = document.createElement('a');
    link.setAttribute('data-ext', webAddress(p.page));
    link.textContent = 'Wikimedia Commons';
    cap.append(text + ' · ', link);
    parts.push(img, cap);
    lb.replaceChildren(...parts);
  };

  const shut = openOverlay(lb, {
    backdrop: true,
    onKey: (ev) => {
      if (n > 1 && ev.key === 'ArrowRight') show(i + 1);
      else if (n > 1 && ev.key === 'ArrowLeft') show(i - 1);
    },
  });
  show(i);
}
