// The report page's markup: the day and the title, the place blocks (satellite frame,
// best time, sun tiles, weather cells) between header and footer. Reads only its arguments.
import { esc } from '../../core/dom.js';
import { GOOGLE_MAPS, MAKER_SITE, MAKER_MAIL } from '../../core/config.js';
import { sunDay, sunRows } from '../../rules/sun.js';
import { dayFields, hm, pad, WD, MON } from '../../rules/time.js';
import { wxText, wxIcon, scoreLabel, whole } from '../../rules/weather.js';
import { slotTimes, hourAt, bestForAt } from '../../rules/slots.js';
import { SLOTS, categoryOf } from '../../rules/categories.js';
import { MSG } from '../../core/messages.js';
import { satMosaic } from './tiles.js';

/** Day text of the chosen day, e.g. "Mi, 3. Jun 2026". */
export function dayText(dayStart, tz) {
  const p = dayFields(dayStart, tz);
  return WD[p.wd] + ', ' + p.d + '. ' + MON[p.m - 1] + ' ' + p.y;
}

/** Document title while printing, e.g. "Location Scouting - Muster GmbH - 3.6.2026". */
export function reportTitle(kunde, dayStart, tz) {
  const p = dayFields(dayStart, tz);
  let t = 'Location Scouting';
  if (kunde) t += ' - ' + kunde;
  return t + ' - ' + p.d + '.' + p.m + '.' + p.y;
}

/** The distinct non-empty city names of the picks, in pick order, joined by ", ". */
export function placesText(picks) {
  const seen = [];
  for (const p of picks) if (p.city !== '' && !seen.includes(p.city)) seen.push(p.city);
  return seen.join(', ');
}

/** Google Maps search at a point, coordinates with five decimals. */
export function mapsUrl(lat, lon) {
  return GOOGLE_MAPS + '/maps/search/?api=1&query=' + lat.toFixed(5) + ',' + lon.toFixed(5);
}

// The five weather cells: [slot key, label].
const WX_CELLS = [
  ['gm', 'Golden Hour morgens'],
  ['md', 'Mittag'],
  ['ge', 'Golden Hour abends'],
  ['be', 'Blue Hour abends'],
  ['ni', 'Nacht'],
];

// The report's short class of each kind of sun row.
const SUN_CLASS = { blue: 'b', gold: 'g', sun: 's' };

function sunTiles(sun, lat, lon, tz) {
  return (
    '<div class="rp-sun">' +
    sunRows(sun, lat, lon, tz)
      .map((r) => `<div class="${SUN_CLASS[r.kind]}">${r.label}<b>${r.value}</b></div>`)
      .join('') +
    '</div>'
  );
}

function wxCell(label, t, wx, tz) {
  if (t == null) return `<div>${label}<b>–</b></div>`;
  const h = hourAt(t, wx);
  if (!h) return `<div>${label}<b>–</b><span>${hm(t, tz)} Uhr</span></div>`;
  const value = wxIcon(h.code, h.day) + (Number.isFinite(h.tp) ? whole(h.tp) + '°' : '–');
  const detail =
    wxText(h.code) + ' · Regen ' + (Number.isFinite(h.pp) ? whole(h.pp) : '0') + ' % · Wind ' +
    (Number.isFinite(h.ws) ? whole(h.ws) + ' km/h' : '–');
  return `<div>${label}<b>${value}</b><span>${detail}</span></div>`;
}

/** True when the forecast has an hour for at least one of the five weather slots. */
export function hasWeather(st, wx) {
  if (wx == null) return false;
  return WX_CELLS.some(([k]) => st[k] != null && hourAt(st[k], wx) != null);
}

function weatherRow(st, wx, tz) {
  if (!hasWeather(st, wx)) return `<div class="rp-wxnone">${MSG.noWx}</div>`;
  return '<div class="rp-wx">' + WX_CELLS.map(([k, label]) => wxCell(label, st[k], wx, tz)).join('') + '</div>';
}

function bestLine(best, tz) {
  if (!best) return '';
  let rest = '· ' + esc(SLOTS[best.slot]);
  if (best.sc != null) rest += ' · Drehwetter ' + esc(scoreLabel(best.sc)[0]);
  return `<div class="rp-best"><b>Beste Drehzeit: ${hm(best.t, tz)} Uhr</b> <span>${rest}</span></div>`;
}

/**
 * The place block of pick `p` at position `i` (from 0) with its forecast `wx` (or none),
 * for the day window `day` = { start, end, tz }.
 */
export function placeHtml(p, i, wx, day) {
  const { tz } = day;
  const sun = sunDay(day.start, day.end, p.lat, p.lon);
  const cat = categoryOf(p.c);
  const best = bestForAt(p.c, sun, wx ?? null);
  const url = mapsUrl(p.lat, p.lon);
  const st = slotTimes(sun);
  const catLine =
    esc(cat.name) + (p.city ? ' · ' + esc(p.city) : '') + ' · ' + p.lat.toFixed(5) + ', ' + p.lon.toFixed(5);
  // The slot carries the gap above the block, so that a block moved to the next page keeps
  // that gap at the sheet's top edge (a margin would be dropped at the page break).
  return (
    '<div class="rp-slot"><div class="rp-loc">' +
    '<div class="rp-row">' +
    `<div class="rp-img">${satMosaic(p.lat, p.lon)}</div>` +
    '<div class="rp-txt">' +
    `<div class="rp-num">${pad(i + 1)}</div>` +
    `<h2>${esc(p.n)}</h2>` +
    `<div class="rp-cat">${catLine}</div>` +
    bestLine(best, tz) +
    `<a class="rp-link" href="${esc(url)}">In Google Maps öffnen: ${esc(url)}</a>` +
    '</div>' +
    '</div>' +
    sunTiles(sun, p.lat, p.lon, tz) +
    weatherRow(st, wx ?? null, tz) +
    '</div></div>'
  );
}

const makerHost = () => {
  try {
    return new URL(MAKER_SITE).host;
  } catch {
    return '';
  }
};

/**
 * The whole report: header, one place block per pick, footer.
 * meta: { kunde, projekt, notiz }; picks from `readPicks`; wx: Map spot id → forecast;
 * day: { start, end, tz }; logo: image address of the word logo; city: current city name.
 */
export function reportHtml(meta, picks, wx, day, { logo = '', city = '' } = {}) {
  const dt = esc(dayText(day.start, day.tz));
  const ort = placesText(picks) || city || '–';
  const fact = (label, value) => `<div><span>${label}</span>${esc(value)}</div>`;
  const head =
    '<div class="rp-head">' +
    '<div class="rp-top">' +
    `<img src="${esc(logo)}" alt="Ostrivane">` +
    `<span>Location Scouting · ${dt}</span>` +
    '</div>' +
    '<div class="rp-h1">location scouting</div>' +
    '<div class="rp-meta">' +
    fact('Kunde', meta.kunde || '–') +
    fact('Projekt', meta.projekt || '–') +
    `<div><span>Drehtag</span>${dt}</div>` +
    fact('Ort', ort) +
    '</div>' +
    (meta.notiz ? `<div class="rp-note">${esc(meta.notiz)}</div>` : '') +
    '</div>';
  const blocks = picks.map((p, i) => placeHtml(p, i, wx.get(p.id), day)).join('');
  const foot =
    '<div class="rp-foot">' +
    `<span>${['Ostrivane', makerHost(), MAKER_MAIL].filter(Boolean).map(esc).join(' · ')}</span>` +
    '<span>© Ostrivane · Pintrel Venly</span>' +
    '</div>';
  return `<div class="rp">${head}${blocks}${foot}</div>`;
}
