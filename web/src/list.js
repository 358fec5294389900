// The left column: filter chips over the ranked list of the city's spots, and the
// selection of a spot from its row or its pin.
import { S } from './state.js';
import { $, esc } from './dom.js';
import { CATS, CAT, SLOTS } from './categories.js';
import { hm } from './time.js';
import { bestFor } from './slots.js';
import { scoreLabel } from './weather.js';
import { fetchWeather } from './forecast.js';
import { map, markers, pinIcon, baseKey, drawMarkers, drawSunLines } from './map.js';
import { hooks } from './seam.js';

const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const catOf = (s) => CAT[s.cat] || CAT.architektur;
const picked = (s) => own(S.favs, s.id);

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
export function renderChips() {
  const box = $('#chips');
  const chips = chipList();
  box.innerHTML = chips
    .map(
      (c) =>
        `<span class="${c.f === S.filter ? 'chip on' : 'chip'}" data-f="${esc(c.f)}">` +
        (c.color ? `<i style="background:${esc(c.color)}"></i>` : '') +
        `${esc(c.text)} <em>${c.n}</em></span>`,
    )
    .join('');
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

function rowHtml(s, selId, clock) {
  const cat = catOf(s);
  let best = '';
  const b = bestFor(s);
  if (b) {
    best = `<div class="best">${clock(b.t)} · ${esc(SLOTS[b.slot])}`;
    if (b.sc != null) {
      const [label, color] = scoreLabel(b.sc);
      best += ` · <span style="color:${esc(color)}">${esc(label)}</span>`;
    }
    best += '</div>';
  }
  return (
    `<div class="${s.id === selId ? 'item on' : 'item'}" data-id="${esc(s.id)}">` +
    `<span class="dot" style="background:${esc(cat.color)}"></span>` +
    `<div class="info"><div class="n">${esc(s.name)}${picked(s) ? '<span class="fav">✓</span>' : ''}</div>` +
    `<div class="m">${esc(cat.name)}</div>${best}</div>` +
    `<span class="km">${kmText(s.dist)}</span></div>`
  );
}

const MORE_ROW = '<div class="more-load"><div class="ov-busy"></div>Weitere Orte werden geladen …</div>';
const NONE =
  '<div class="empty">Hier wurden keine Orte gefunden.<br>Versuch eine größere Stadt oder einen anderen Filter.</div>';

/**
 * The list rows of the visible spots. Leaves the list alone before the first city, while
 * the search waits for its first spots, and while the city has no spots at all: the search
 * flow's message stays (its busy text, or its closing text with the retry button, which a
 * late forecast or a change of day would otherwise replace).
 */
export function renderList() {
  if (!S.city || S.loadingSpots || S.spots.length === 0) return;
  const rows = listOrder(visibleSpots());
  const selId = S.sel ? S.sel.id : null;
  let html = S.moreLoading ? MORE_ROW : '';
  // Best times are slot instants, a handful per day: each clock text is made once.
  const texts = new Map();
  const clock = (t) => {
    let v = texts.get(t);
    if (v === undefined) texts.set(t, (v = hm(t, S.tz)));
    return v;
  };
  html += rows.length ? rows.map((s) => rowHtml(s, selId, clock)).join('') : NONE;
  const list = $('#list');
  list.classList.remove('exact');
  list.innerHTML = html;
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
  if (fly) map.flyTo([s.lat, s.lon], Math.max(map.getZoom(), baseKey === 'satellit' ? 17 : 15), { duration: 0.6 });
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
