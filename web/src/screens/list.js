// The left column: filter chips over the ranked list of the city's spots; a click on a
// row is handed to the callback given to `initList`.
import { S } from '../core/state.js';
import { $, esc } from '../core/dom.js';
import { hooks } from '../core/seam.js';
import { CATS, SLOTS, categoryOf } from '../rules/categories.js';
import { hm } from '../rules/time.js';
import { kmText } from '../rules/sphere.js';
import { bestFor } from '../services/forecast.js';
import { scoreLabel } from '../rules/weather.js';
import { isPicked } from '../services/picks.js';
import { visibleSpots } from '../services/filter.js';

const picked = (s) => isPicked(s.id);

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
      hooks.drawMarkers();
    });
  }
}

const byRank = (a, b) => b.score - a.score || a.dist - b.dist;

/**
 * The shown spots in list order: ranking score, highest first, then nearest first. The
 * spots of one source come in that order already: they are only checked then, not sorted.
 */
export function listOrder(spots) {
  for (let i = 1; i < spots.length; i++) if (byRank(spots[i - 1], spots[i]) > 0) return spots.slice().sort(byRank);
  return spots.slice();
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
  const cat = categoryOf(s.cat);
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

// Only the rows in and near the list's visible part are built: those within NEAR heights of
// the visible part when it is built, rebuilt once the visible part comes within KEEP heights
// of an edge of the built ones. The rows before and after stand in as two empty boxes of
// their exact height, so the scroll bar and every row's place stay true. A list written
// anew builds at once only the rows within FIRST heights of the visible part, and the rest
// of those within NEAR in the frame after the one that shows it: its first frame lays out
// little more than it shows.
const NEAR = 1;
const KEEP = 0.4;
const FIRST = 0.25;

// Heights of a row with and without a best-time line: measured from built rows once laid
// out; until then those of the list's styles (three lines of 12.5, 11 and 10.5 px type at
// line height 1.45 with their 1 and 3 px margins, plus 18 px of padding; or the first two).
const rowH = { best: 71.28125, plain: 53.05625 };
// The list's last known visible height, scroll position and the offset of the first row in
// its content, read when the layout is settled (reading them during a redraw would lay out
// the whole page in its middle).
const frame = { view: 0, top: 0, start: 6 };

const heightOf = (r) => (r.best ? rowH.best : rowH.plain);

// The rows as the last renderList wrote them: the list element, whether the more-loading
// row leads, per row { s, on, fav, best, el } (el only for built rows), the built range
// [from, to) and each row's top (tops[i]) in the rows' own space; null while the list
// shows anything else.
let drawnRows = null;

function topsOf(rows) {
  const tops = new Array(rows.length + 1);
  let y = 0;
  for (let i = 0; i < rows.length; i++) {
    tops[i] = y;
    y += heightOf(rows[i]);
  }
  tops[rows.length] = y;
  return tops;
}

/** The range of rows [from, to) lying within `near` visible heights of the visible part. */
function rangeAt(tops, scrollTop, near) {
  const view = frame.view || window.innerHeight;
  const y0 = scrollTop - frame.start - near * view;
  const y1 = scrollTop - frame.start + view + near * view;
  const n = tops.length - 1;
  let from = 0;
  while (from < n && tops[from + 1] <= y0) from++;
  let to = from;
  while (to < n && tops[to] < y1) to++;
  return [from, Math.max(to, Math.min(n, from + 1))];
}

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

/** Brings a built row's element from the look of `was` to that of `r`. */
function patchRow(el, was, r, node) {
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

const padHtml = (h) => `<div class="pad" style="height:${h}px"></div>`;

/**
 * Writes the rows [from, to) of `d` between their two stand-ins. Rows already built keep
 * their elements (the caller has brought them up to date); the others are made from markup
 * in one pass. When the built range is unchanged only the stand-ins' heights are set.
 */
function build(d, from, to) {
  const { list, rows, tops } = d;
  const top = tops[from];
  const bottom = tops[rows.length] - tops[to];
  const same = d.from === from && d.to === to && d.padTop && d.padTop.parentNode === list;
  if (same) {
    if (d.padTop.style.height !== `${top}px`) d.padTop.style.height = `${top}px`;
    if (d.padBottom.style.height !== `${bottom}px`) d.padBottom.style.height = `${bottom}px`;
    return;
  }
  let html = '';
  for (let i = from; i < to; i++) if (!rows[i].el) html += rowHtml(rows[i]);
  const t = document.createElement('template');
  t.innerHTML = padHtml(top) + html + padHtml(bottom);
  const made = t.content;
  const padTop = made.firstElementChild;
  const padBottom = made.lastElementChild;
  let el = padTop.nextElementSibling;
  const nodes = d.more ? [list.firstElementChild, padTop] : [padTop];
  for (let i = from; i < to; i++) {
    const r = rows[i];
    if (!r.el) {
      r.el = el;
      el = el.nextElementSibling;
    }
    nodes.push(r.el);
  }
  nodes.push(padBottom);
  for (let i = 0; i < rows.length; i++) if (rows[i].el && (i < from || i >= to)) rows[i].el = null;
  list.replaceChildren(...nodes);
  Object.assign(d, { from, to, padTop, padBottom });
}

/**
 * Brings the rows up to `rows` in place when they show the same spot records in the same
 * order (a change of day, of selection, of picks or of forecast): only the marks and
 * best-time lines that differ are touched, on the built rows. False when the rows must be
 * written anew.
 */
function patchRows(list, rows) {
  const d = drawnRows;
  const more = !!S.moreLoading;
  if (!d || d.list !== list || d.more !== more || d.rows.length !== rows.length || rows.length === 0) return false;
  if (!d.padTop || d.padTop.parentNode !== list || d.padBottom.parentNode !== list) return false;
  for (let i = 0; i < rows.length; i++) if (d.rows[i].s !== rows[i].s) return false;
  for (let i = d.from; i < d.to; i++) if (d.rows[i].el.parentNode !== list) return false;
  const node = snippets();
  for (let i = d.from; i < d.to; i++) {
    const r = rows[i];
    r.el = d.rows[i].el;
    patchRow(r.el, d.rows[i], r, node);
  }
  d.rows = rows;
  d.tops = topsOf(rows);
  const [from, to] = rangeAt(d.tops, frame.top, NEAR);
  build(d, from, to);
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
  if (patchRows(list, rows)) {
    measureLater();
    return;
  }
  const more = !!S.moreLoading;
  if (rows.length === 0) {
    list.innerHTML = (more ? MORE_ROW : '') + NONE;
    drawnRows = null;
    return;
  }
  list.innerHTML = more ? MORE_ROW : '';
  const d = { list, more, rows, tops: topsOf(rows), from: 0, to: 0, padTop: null, padBottom: null };
  drawnRows = d;
  const [from, to] = rangeAt(d.tops, frame.top, FIRST);
  build(d, from, to);
  measureLater();
}

/**
 * Reads, with the layout settled, the list's visible height, where its first row starts
 * and the heights of built rows; when any differs from what the stand-ins were made with,
 * they are set anew. Then builds the rows the visible part has come near: all of them when
 * `now`, else (in the frame after a redraw) those that show at once and the others in the
 * next frame.
 */
function measure(now) {
  const d = drawnRows;
  if (!d || !d.padTop || d.padTop.parentNode !== d.list) return;
  const { list } = d;
  frame.view = list.clientHeight;
  frame.start = d.padTop.getBoundingClientRect().top - list.getBoundingClientRect().top - list.clientTop + list.scrollTop;
  let changed = false;
  for (const kind of ['best', 'plain']) {
    for (let i = d.from; i < d.to; i++) {
      if (!d.rows[i].best !== (kind === 'plain')) continue;
      const h = d.rows[i].el.getBoundingClientRect().height;
      if (h > 0 && Math.abs(h - rowH[kind]) > 0.01) {
        rowH[kind] = h;
        changed = true;
      }
      break;
    }
  }
  if (changed) d.tops = topsOf(d.rows);
  const top = list.scrollTop;
  frame.top = top;
  const [keepFrom, keepTo] = rangeAt(d.tops, top, KEEP);
  if (!changed && keepFrom >= d.from && keepTo <= d.to) return;
  if (now) {
    const [from, to] = rangeAt(d.tops, top, NEAR);
    build(d, from, to);
    return;
  }
  const [from, to] = rangeAt(d.tops, top, FIRST);
  if (changed || from < d.from || to > d.to) build(d, from, to);
  if (!extending) extending = requestAnimationFrame(() => {
    extending = 0;
    measure(true);
  });
}

// Animation frame requests: the measuring after a redraw, and the building of the rest.
let measuring = 0;
let extending = 0;
function measureLater() {
  if (!measuring) measuring = requestAnimationFrame(() => {
    measuring = 0;
    measure(false);
  });
}

/**
 * Builds the rows from the visible part to the row of spot `id` and scrolls that row into
 * view (nearest edge, smooth); nothing when the list does not show the spot.
 */
export function scrollToRow(id) {
  const d = drawnRows;
  if (!d || !d.padTop || d.padTop.parentNode !== d.list) return;
  const i = d.rows.findIndex((r) => r.s.id === id);
  if (i < 0) return;
  if (!d.rows[i].el) {
    const [from, to] = rangeAt(d.tops, d.list.scrollTop, NEAR);
    build(d, Math.min(from, i), Math.max(to, i + 1));
  }
  d.rows[i].el.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
}

/** A click on a row hands its spot id to `onRow` (one listener for every row). */
export function initList({ onRow }) {
  const list = $('#list');
  list.addEventListener('click', (ev) => {
    const row = ev.target.closest('.item[data-id]');
    if (row) onRow(row.dataset.id);
  });
  // Scroll events come once a frame before it is painted: the rows come into view built.
  list.addEventListener('scroll', () => measure(true), { passive: true });
  new ResizeObserver(measureLater).observe(list);
}
