// The weather card of the right column: the verdict for the better golden hour, one
// tile per forecast hour of the chosen day, the legend and the gust and rain warnings.
// A tap on a tile moves the page's minute to the middle of that hour.
import { S } from './state.js';
import { $, esc } from './dom.js';
import { sunPos } from './sun.js';
import { parts, pad, MINUTE, HOUR } from './time.js';
import { wxText, wxIcon, shootScore, scoreLabel, whole } from './weather.js';
import { hourAt, slotTimes } from './slots.js';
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
  for (let t = S.dayStart; t < S.dayEnd; t += HOUR) {
    const h = hourAt(t + 1);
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
  const he = hourAt(st.ge);
  const hmo = hourAt(st.gm);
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

function tileHtml(h) {
  const band = inBand(h.t);
  const [, color] = scoreLabel(shootScore(h, band != null));
  let title = wxText(h.code) + ' · Wolken ' + raw(h.cc) + ' % · Böen ' + whole(h.wg) + ' km/h';
  if (Number.isFinite(h.vis)) title += ' · Sicht ' + Math.round(h.vis / 1000) + ' km';
  return (
    `<div class="${band ? 'wh ' + band : 'wh'}" data-t="${h.t}" title="${esc(title)}">` +
    `<small>${pad(parts(h.t, S.tz).h)}</small>` +
    wxIcon(h.code, h.day) +
    `<div class="tp">${Number.isFinite(h.tp) ? whole(h.tp) + '°' : '–'}</div>` +
    `<div class="r">${Number.isFinite(h.pp) ? whole(h.pp) : '0'} %</div>` +
    `<div class="w">${Number.isFinite(h.ws) ? whole(h.ws) + ' km/h' : '–'}</div>` +
    `<div class="sc" style="background:${esc(color)}"></div>` +
    '</div>'
  );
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
    const note = S.wx ? NOTE_LATER : S.wxFailed ? NOTE_FAILED : NOTE_LOADING;
    card.innerHTML = `<h3>Wetter</h3><div class="muted">${note}</div>`;
    return;
  }
  const ownWx = S.sel != null && S.spotWx[S.sel.id] != null;
  let html = `<h3>${ownWx ? 'Wetter an dieser Location' : 'Wetter &amp; Drehtag'}</h3>`;
  html += verdictHtml();
  html += `<div class="wx" id="wxRow">${hours.map(tileHtml).join('')}</div>`;
  html += `<div class="muted">${LEGEND}</div>`;
  const gust = maxGust(hours);
  if (gust >= 40) html += `<div class="warn">Achtung Drohne: Böen bis ${Math.round(gust)} km/h an diesem Tag.</div>`;
  if (allDayRain(hours)) html += '<div class="warn">Ganztags hohe Regenwahrscheinlichkeit, Regenschutz einpacken.</div>';
  card.innerHTML = html;
  $('#wxRow', card).addEventListener('click', (ev) => {
    const tile = ev.target.closest('.wh[data-t]');
    if (!tile) return;
    S.minute = Math.round((Number(tile.dataset.t) + HOUR / 2 - S.dayStart) / MINUTE);
    updateSunLive();
  });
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
