// The left column: filter chips over the ranked list of the city's spots, and the
// selection of a spot from its row or its pin.
import { S } from './state.js';
import { $, esc } from './dom.js';
import { CATS, CAT, SLOTS } from './categories.js';
import { hm } from './time.js';
import { bestFor } from './slots.js';
import { scoreLabel } from './weather.js';
import { fetchWeather } from './forecast.js';
import { map, markers, pinIcon, baseKey, drawMarkers, drawSunLines, flyMap } from './map.js';
import { hooks } from './seam.js';
import { isPicked } from './picks.js';

const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const catOf = (s) => CAT[s.cat] || CAT.architektur;
const picked = (s) => isPicked(s.id);

/** The spots that pass the current filter, in the order of `S.spots`. */
export function visibleSpots() {
  const f = S.filter;
  if (f === 'alle') return S.spots.slice();
  if (f === 'favs') return S.spots.filter(picked);
  return S.spots.filter((s) => s.cat === f);
}

/** Chip list [{ f, text, n, color }] for the current spots; empty without spots. */
export function chipList() {
  if (S.spots.length === 0) return [];
  const out = [{ f: 'alle', text: 'Alle', n: S.spots.length }];
  const favN = S.spots.filter(picked).length;
  if (favN > 0) out.push({ f: 'favs', text: '✓ Im Kunden-PDF', n: favN });
  const per = new Map();
  for (const s of S.spots) per.set(s.cat, (per.get(s.cat) || 0) + 1);
  for (const c of CATS) if (per.get(c.id)) out.push({ f: c.id, text: c.name, n: per.get(c.id), color: c.color });
  return out;
}

/** The filter chips with their counts over all spots; a click changes the filter. */
// The chips' markup as last written and the first chip it made, to leave unchanged chips be.
let drawnChips = { html: null, first: null };

export function renderChips() {
  const box = $('#chips');
  const chips = chipList();
  const html = chips
    .map(
      (c) =>
        `<span class="${c.f === S.filter ? 'chip on' : 'chip'}" data-f="${esc(c.f)}">` +
        (c.color ? `<i style="background:${esc(c.color)}"></i>` : '') +
        `${esc(c.text)} <em>${c.n}</em></span>`,
    )
    .join('');
  // A change of day or selection leaves the chips as they are: nothing to write then.
  if (html === drawnChips.html && box.firstElementChild === drawnChips.first) return;
  box.innerHTML = html;
  drawnChips = { html, first: box.firstElementChild };
  for (const el of box.querySelectorAll('.chip')) {
    el.addEventListener('click', () => {
      S.filter = el.dataset.f;
      renderChips();
      renderList();
      drawMarkers();
    });
  }
}

/** Distance text in kilometres with one decimal and a decimal comma (1234 m: "1,2 km"). */
export function kmText(m) {
  return (Math.round(m / 100) / 10).toFixed(1).replace('.', ',') + ' km';
}

/** The shown spots in list order: ranking score, highest first, then nearest first. */
export function listOrder(spots) {
  return spots.slice().sort((a, b) => b.score - a.score || a.dist - b.dist);
}

/** The best-time line of a row for a best slot record (empty without one). */
function bestHtml(b, clock) {
  if (!b) return '';
  let best = `<div class="best">${clock(b.t)} · ${esc(SLOTS[b.slot])}`;
  if (b.sc != null) {
    const [label, color] = scoreLabel(b.sc);
    best += ` · <span style="color:${esc(color)}">${esc(label)}</span>`;
  }
  return best + '</div>';
}

const FAV = '<span class="fav">✓</span>';

function rowHtml(r) {
  const { s } = r;
  const cat = catOf(s);
  return (
    `<div class="${r.on ? 'item on' : 'item'}" data-id="${esc(s.id)}">` +
    `<span class="dot" style="background:${esc(cat.color)}"></span>` +
    `<div class="info"><div class="n">${esc(s.name)}${r.fav ? FAV : ''}</div>` +
    `<div class="m">${esc(cat.name)}</div>${r.best}</div>` +
    `<span class="km">${kmText(s.dist)}</span></div>`
  );
}

const MORE_ROW = '<div class="more-load"><div class="ov-busy"></div>Weitere Orte werden geladen …</div>';
const NONE =
  '<div class="empty">Hier wurden keine Orte gefunden.<br>Versuch eine größere Stadt oder einen anderen Filter.</div>';

// The rows as the last renderList wrote them: the list element, whether the more-loading
// row leads, and per row { s, on, fav, best, el }; null while the list shows anything else.
let drawnRows = null;

// Node of one markup snippet (a best-time line), parsed once per redraw and then cloned.
function snippets() {
  const made = new Map();
  return (html) => {
    let node = made.get(html);
    if (node === undefined) {
      const t = document.createElement('template');
      t.innerHTML = html;
      made.set(html, (node = t.content.firstChild));
    }
    return node.cloneNode(true);
  };
}

/**
 * Brings the rows on screen up to `rows` in place when they show the same spot records in
 * the same order (a change of day, of selection, of picks or of forecast): only the marks
 * and best-time lines that differ are touched. False when the rows must be written anew.
 */
function patchRows(list, rows) {
  const d = drawnRows;
  const more = !!S.moreLoading;
  if (!d || d.list !== list || d.more !== more || d.rows.length !== rows.length || rows.length === 0) return false;
  if (list.childElementCount !== rows.length + (more ? 1 : 0)) return false;
  for (let i = 0; i < rows.length; i++) {
    if (d.rows[i].s !== rows[i].s || d.rows[i].el.parentNode !== list) return false;
  }
  const node = snippets();
  for (let i = 0; i < rows.length; i++) {
    const was = d.rows[i];
    const r = rows[i];
    const el = (r.el = was.el);
    if (r.on !== was.on) el.classList.toggle('on', r.on);
    const info = el.children[1];
    if (r.fav !== was.fav) {
      const n = info.firstElementChild;
      if (r.fav) n.insertAdjacentHTML('beforeend', FAV);
      else n.lastElementChild.remove();
    }
    if (r.best !== was.best) {
      const old = info.children[2];
      if (old) old.remove();
      if (r.best) info.append(node(r.best));
    }
  }
  d.rows = rows;
  return true;
}

/**
 * The list rows of the visible spots. Leaves the list alone before the first city, while
 * the search waits for its first spots, and while the city has no spots at all: the search
 * flow's message stays (its busy text, or its closing text with the retry button, which a
 * late forecast or a change of day would otherwise replace).
 */
export function renderList() {
  if (!S.city || S.loadingSpots || S.spots.length === 0) return;
  const spots = listOrder(visibleSpots());
  const selId = S.sel ? S.sel.id : null;
  // Best times are slot instants, a handful per day: each clock text is made once.
  const texts = new Map();
  const clock = (t) => {
    let v = texts.get(t);
    if (v === undefined) texts.set(t, (v = hm(t, S.tz)));
    return v;
  };
  // A spot's best time follows from its category, the day's sun and the current forecast
  // alone, the same for every row of one redraw: each category's line is made once.
  const lines = new Map();
  const bestOf = (s) => {
    let v = lines.get(s.cat);
    if (v === undefined) lines.set(s.cat, (v = bestHtml(bestFor(s), clock)));
    return v;
  };
  const rows = spots.map((s) => ({ s, on: s.id === selId, fav: picked(s), best: bestOf(s), el: null }));
  const list = $('#list');
  list.classList.remove('exact');
  if (patchRows(list, rows)) return;
  const more = !!S.moreLoading;
  list.innerHTML = (more ? MORE_ROW : '') + (rows.length ? rows.map(rowHtml).join('') : NONE);
  if (rows.length === 0) {
    drawnRows = null;
    return;
  }
  let el = more ? list.firstElementChild.nextElementSibling : list.firstElementChild;
  for (const r of rows) {
    r.el = el;
    el = el.nextElementSibling;
  }
  drawnRows = { list, more, rows };
}

/** Row clicks select their spot and fly the map to it (one listener for every row). */
export function initList() {
  $('#list').addEventListener('click', (ev) => {
    const row = ev.target.closest('.item[data-id]');
    if (row) select(row.dataset.id, true);
  });
}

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
  if (prev && markers.has(prev.id)) markers.get(prev.id).setIcon(pinIcon(prev, false)).setZIndexOffset(0);
  if (markers.has(s.id)) markers.get(s.id).setIcon(pinIcon(s, true)).setZIndexOffset(1000);
  if (fly) flyMap([s.lat, s.lon], Math.max(map.getZoom(), baseKey === 'satellit' ? 17 : 15));
  const b = bestFor(s);
  if (b) S.minute = Math.round((b.t - S.dayStart) / 60000);
  renderList();
  hooks.renderRight();
  drawSunLines();
  if (!own(S.spotWx, s.id)) {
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
  if (!fly) {
    const list = $('#list');
    for (const row of list.querySelectorAll('.item[data-id]')) {
      if (row.dataset.id === s.id) {
        // Rows off screen are laid out at an estimated height; lay them all out for the
        // scroll, so that it ends exactly on the row.
        list.classList.add('exact');
        row.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
        break;
      }
    }
  }
}
