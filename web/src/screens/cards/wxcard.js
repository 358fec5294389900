// The weather card of the right column: the verdict for the better golden hour, one
// tile per forecast hour of the chosen day, the legend and the gust and rain warnings.
// A tap on a tile moves the page's minute to the middle of that hour.
import { S } from '../../core/state.js';
import { $, esc, setText } from '../../core/dom.js';
import { sunPos } from '../../rules/sun.js';
import { parts, pad, MINUTE, HOUR } from '../../rules/time.js';
import { wxText, wxIcon, shootScore, scoreLabel, whole } from '../../rules/weather.js';
import { hourAt, slotTimes } from '../../rules/slots.js';
import { curWx } from '../../services/forecast.js';
import { updateSunLive } from './suncard.js';

const raw = (v) => (Number.isFinite(v) ? String(v) : '–');

export const NOTE_LATER =
  'Für dieses Datum gibt es noch keine Vorhersage (nur 7 Tage im Voraus). Sonnenverlauf und Licht stimmen trotzdem.';
export const NOTE_LOADING = 'Wetter wird geladen …';
export const NOTE_FAILED = 'Wetter konnte nicht geladen werden.';
const LEGEND = 'Oben gelb = Golden Hour, blau = Blue Hour. Balken unten = Drehwetter. Antippen springt zur Uhrzeit.';

/** The forecast hours of the day window from the current forecast, in time order. */
export function dayHours() {
  const out = [];
  const wx = curWx();
  for (let t = S.dayStart; t < S.dayEnd; t += HOUR) {
    const h = hourAt(t + 1, wx);
    if (h) out.push(h);
  }
  return out;
}

/** Light band of the hour starting at `t`: "gold", "blue" or null, from the sun half an hour later. */
export function inBand(t) {
  const alt = sunPos(t + HOUR / 2, S.city.lat, S.city.lon).alt;
  if (alt >= -4 && alt < 6) return 'gold';
  if (alt >= -6 && alt < -4) return 'blue';
  return null;
}

/**
 * The verdict of the day: the golden hour (evening or morning) with the better filming
 * score, the evening winning ties and when neither has a score.
 * { evening, score, hour } (score and hour null when the winning side has no forecast).
 */
export function verdict() {
  const st = slotTimes(S.sun);
  const wx = curWx();
  const he = hourAt(st.ge, wx);
  const hmo = hourAt(st.gm, wx);
  const se = shootScore(he, true);
  const sm = shootScore(hmo, true);
  const evening = (se ?? -1) >= (sm ?? -1);
  return evening ? { evening, score: se, hour: he } : { evening, score: sm, hour: hmo };
}

/** Highest gust of the hours in km/h (an hour without a gust counts 0). */
export function maxGust(hours) {
  return hours.reduce((m, h) => Math.max(m, Number.isFinite(h.wg) ? h.wg : 0), 0);
}

/**
 * True when the day has daylight hours and every one of them has a rain probability of
 * 60 % or more. Daylight: hours starting between sunrise and sunset (the day's ends
 * standing in for a missing sunrise or sunset).
 */
export function allDayRain(hours) {
  const from = S.sun?.sunrise ?? S.dayStart;
  const to = S.sun?.sunset ?? S.dayEnd;
  const light = hours.filter((h) => h.t >= from && h.t <= to);
  return light.length > 0 && light.every((h) => Number.isFinite(h.pp) && h.pp >= 60);
}

/** What the tile of a forecast hour shows: its look, hour, title, icon, values and score colour. */
function tileOf(h) {
  const band = inBand(h.t);
  const [, color] = scoreLabel(shootScore(h, band != null));
  let title = wxText(h.code) + ' · Wolken ' + raw(h.cc) + ' % · Böen ' + whole(h.wg) + ' km/h';
  if (Number.isFinite(h.vis)) title += ' · Sicht ' + Math.round(h.vis / 1000) + ' km';
  return {
    cls: band ? 'wh ' + band : 'wh',
    t: String(h.t),
    title,
    hour: pad(parts(h.t, S.tz).h),
    icon: wxIcon(h.code, h.day),
    tp: Number.isFinite(h.tp) ? whole(h.tp) + '°' : '–',
    r: `${Number.isFinite(h.pp) ? whole(h.pp) : '0'} %`,
    w: Number.isFinite(h.ws) ? whole(h.ws) + ' km/h' : '–',
    sc: 'background:' + color,
  };
}

function tileHtml(v) {
  return (
    `<div class="${v.cls}" data-t="${v.t}" title="${esc(v.title)}"><small>${v.hour}</small>${v.icon}` +
    `<div class="tp">${v.tp}</div><div class="r">${v.r}</div><div class="w">${v.w}</div>` +
    `<div class="sc" style="${esc(v.sc)}"></div></div>`
  );
}

// Weather icons as parsed once, by their markup; a tile gets a copy.
const icons = new Map();
function iconNode(html) {
  let node = icons.get(html);
  if (!node) {
    const t = document.createElement('template');
    t.innerHTML = html;
    icons.set(html, (node = t.content.firstChild));
  }
  return node.cloneNode(true);
}

/** Brings a tile written from `el.__tile` to show `v`, touching only what differs. */
function patchTile(el, v) {
  const was = el.__tile;
  if (v.cls !== was.cls) el.className = v.cls; // the current hour's mark is set again after
  if (v.t !== was.t) el.dataset.t = v.t;
  if (v.title !== was.title) el.title = v.title;
  const [hour, icon, tp, r, w, sc] = el.children;
  if (v.hour !== was.hour) hour.textContent = v.hour;
  if (v.icon !== was.icon) icon.replaceWith(iconNode(v.icon));
  if (v.tp !== was.tp) tp.textContent = v.tp;
  if (v.r !== was.r) r.textContent = v.r;
  if (v.w !== was.w) w.textContent = v.w;
  if (v.sc !== was.sc) sc.setAttribute('style', v.sc);
  el.__tile = v;
}

/**
 * The tiles of `hours` in the strip `row`: a strip of as many tiles as hours keeps its
 * tiles and changes only what differs in them (a change of day gives the same hours of
 * another date); any other strip is written anew.
 */
function drawTiles(row, hours) {
  const tiles = hours.map(tileOf);
  const els = row.children;
  if (els.length === tiles.length && [...els].every((el) => el.__tile)) {
    tiles.forEach((v, i) => patchTile(els[i], v));
    return;
  }
  row.innerHTML = tiles.map(tileHtml).join('');
  tiles.forEach((v, i) => (els[i].__tile = v));
}

function verdictHtml() {
  const v = verdict();
  const [label, color] = scoreLabel(v.score);
  const h = v.hour;
  const detail = h
    ? `${wxText(h.code)} · ${whole(h.tp)}° · Wolken ${raw(h.cc)} % · Wind ${whole(h.ws)} km/h`
    : '';
  return (
    '<div class="verdict">' +
    `<span class="big" style="color:${esc(color)}">${esc(label)}</span>` +
    `<div><b>${v.evening ? 'Golden Hour abends' : 'Golden Hour morgens'}</b><br><small>${esc(detail)}</small></div>` +
    '</div>'
  );
}

/** Draws the weather card for the city and day, or hides it without a city. */
export function renderWx() {
  const card = $('#wxCard');
  if (!S.city) {
    card.hidden = true;
    return;
  }
  card.hidden = false;
  const hours = S.sun ? dayHours() : [];
  if (hours.length === 0) {
    // While the city's forecast is on its way the card says so; it tells of a failure only
    // once the request has failed.
    const note = S.wx ? NOTE_LATER : S.wxFailed ? NOTE_FAILED : NOTE_LOADING;
    card.innerHTML = `<h3>Wetter</h3><div class="muted">${note}</div>`;
    return;
  }
  // The card's frame (heading, verdict, strip, legend) is built once and then kept while
  // the card shows hours: a new day changes its texts and tiles, not its elements.
  let row = $('#wxRow', card);
  if (!row) {
    card.innerHTML = `<h3></h3><div class="verdict"></div><div class="wx" id="wxRow"></div><div class="muted">${LEGEND}</div>`;
    row = $('#wxRow', card);
    row.__verdict = row.__warn = '';
    row.addEventListener('click', (ev) => {
      const tile = ev.target.closest('.wh[data-t]');
      if (!tile) return;
      S.minute = Math.round((Number(tile.dataset.t) + HOUR / 2 - S.dayStart) / MINUTE);
      updateSunLive();
    });
  }
  const ownWx = S.sel != null && S.spotWx[S.sel.id] != null;
  setText(card.firstElementChild, ownWx ? 'Wetter an dieser Location' : 'Wetter & Drehtag');
  const verdict = verdictHtml();
  if (row.__verdict !== verdict) {
    row.previousElementSibling.outerHTML = verdict;
    row.__verdict = verdict;
  }
  drawTiles(row, hours);
  let warn = '';
  const gust = maxGust(hours);
  if (gust >= 40) warn += `<div class="warn">Achtung Drohne: Böen bis ${Math.round(gust)} km/h an diesem Tag.</div>`;
  if (allDayRain(hours)) warn += '<div class="warn">Ganztags hohe Regenwahrscheinlichkeit, Regenschutz einpacken.</div>';
  if (row.__warn !== warn) {
    const legend = row.nextElementSibling;
    while (legend.nextSibling) legend.nextSibling.remove();
    legend.insertAdjacentHTML('afterend', warn);
    row.__warn = warn;
  }
  markCurrentHour(true);
}

/** Marks the tile of the hour holding the slider minute; `scroll` centres it in the strip. */
export function markCurrentHour(scroll) {
  const row = $('#wxRow');
  if (!row) return;
  const now = S.dayStart + S.minute * MINUTE;
  let cur = null;
  for (const tile of row.children) {
    const t = Number(tile.dataset.t);
    const on = t <= now && now < t + HOUR;
    tile.classList.toggle('cur', on);
    if (on && !cur) cur = tile;
  }
  if (scroll && cur && !scrollAsked) {
    // Centred at the next frame, when the page is laid out anyway: reading the tile's place
    // now would lay out the whole page in the middle of a redraw, and again after it.
    scrollAsked = true;
    requestAnimationFrame(centreCurrentHour);
  }
}

let scrollAsked = false;

function centreCurrentHour() {
  scrollAsked = false;
  const row = $('#wxRow');
  const cur = row && row.querySelector('.wh.cur');
  if (cur) row.scrollLeft = cur.offsetLeft - row.offsetLeft - row.clientWidth / 2 + 26;
}
