// The client report: the picks kept across searches and runs, the report button with
// their count, the report dialog (shooting day, client, project, note, the pick list with
// removal), and the A4 report page built into the print container `#report` and handed to
// the print dialog.
import { S } from '../../core/state.js';
import { $, esc, store } from '../../core/dom.js';
import { ESRI, GOOGLE_MAPS, MAKER_SITE, MAKER_MAIL } from '../../core/config.js';
import { sunDay, sunRows } from '../../rules/sun.js';
import { dayFields, hm, pad, WD, MON } from '../../rules/time.js';
import { wxText, wxIcon, scoreLabel, whole } from '../../rules/weather.js';
import { slotTimes, hourAt, bestForAt } from '../../rules/slots.js';
import { SLOTS, categoryOf } from '../../rules/categories.js';
import { fetchWeather } from '../../services/forecast.js';
import { MSG, TOAST_MS, toast } from '../../core/messages.js';
import { readPicks, removePick } from '../../services/picks.js';
import { pintrelMagic } from '../../core/magic.js';
import { hooks } from '../../core/seam.js';
import { openOverlay } from '../../core/overlay.js';

/** Longest wait for the report's images before printing anyway (ms). */
export const IMAGE_WAIT = 8000;
/** Time after the print call until the page's own title is back (ms). */
export const TITLE_BACK = 1500;

const text = (v) => (typeof v === 'string' ? v : '');

// ---- picks ----

/** The stored report texts, each a text ('' where absent or not text). */
export function storedMeta() {
  const m = store.get('pdfMeta', {});
  const o = m !== null && typeof m === 'object' ? m : {};
  return { kunde: text(o.kunde), projekt: text(o.projekt), notiz: text(o.notiz) };
}

// ---- dates and titles ----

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

// ---- satellite frame ----

const Z = 17;
const WORLD = 2 ** Z * 256;
const WIN_W = 300;
const WIN_H = 190;

/**
 * The Esri tiles at zoom 17 that cover a 300 × 190 px window centred on the point:
 * [{ src, left, top }], none at the poles (the projection has no finite position there).
 */
export function satTiles(lat, lon) {
  const phi = (lat * Math.PI) / 180;
  const x = ((lon + 180) / 360) * WORLD;
  const y = ((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * WORLD;
  const x0 = x - WIN_W / 2;
  const y0 = y - WIN_H / 2;
  const out = [];
  if (!Number.isFinite(x0) || !Number.isFinite(y0)) return out;
  for (let col = Math.floor(x0 / 256); col <= Math.floor((x0 + WIN_W) / 256); col++) {
    for (let row = Math.floor(y0 / 256); row <= Math.floor((y0 + WIN_H) / 256); row++) {
      out.push({
        src: ESRI + 'World_Imagery/MapServer/tile/' + Z + '/' + row + '/' + col,
        left: Math.round(col * 256 - x0),
        top: Math.round(row * 256 - y0),
      });
    }
  }
  return out;
}

/** Markup of the satellite frame's content: the tiles of `satTiles`, and the centre pin. */
export function satMosaic(lat, lon) {
  const tiles = satTiles(lat, lon)
    .map((t) => `<img class="tl" src="${esc(t.src)}" alt="" style="left:${t.left}px;top:${t.top}px">`)
    .join('');
  return `<div class="mos">${tiles}</div><div class="pin"></div>`;
}

/**
 * Starts loading the satellite tiles of `picks` (while the dialog is open), so that the
 * report finds them loaded. The images are held until the returned function drops them.
 */
export function warmTiles(picks) {
  let held = [];
  const seen = new Set();
  for (const p of picks) {
    for (const t of satTiles(p.lat, p.lon)) {
      if (seen.has(t.src)) continue;
      seen.add(t.src);
      const img = new Image();
      img.src = t.src;
      held.push(img);
    }
  }
  return () => {
    held = [];
  };
}

// ---- report markup ----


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

// ---- building and printing ----

/**
 * Forecast of every pick: the one the screen already holds for its spot, else a new one,
 * which is kept in `S.spotWx`. A failed request leaves the pick without forecast.
 */
async function forecasts(picks) {
  const out = new Map();
  await Promise.all(
    picks.map(async (p) => {
      const held = Object.hasOwn(S.spotWx, p.id) ? S.spotWx[p.id] : null;
      if (held != null) {
        out.set(p.id, held);
        return;
      }
      try {
        const w = await fetchWeather(p);
        if (w != null) {
          S.spotWx[p.id] = w;
          out.set(p.id, w);
        }
      } catch {
        // no forecast for this place; the report shows its sun times alone
      }
    }),
  );
  return out;
}

/** Resolves once every image under `root` has loaded or failed, or after `ms`. */
export function imagesSettled(root, ms) {
  const pending = [...root.querySelectorAll('img')].filter((img) => !img.complete);
  if (pending.length === 0) return Promise.resolve();
  return new Promise((resolve) => {
    let left = pending.length;
    const timer = setTimeout(resolve, ms);
    const one = (ev) => {
      ev.target.removeEventListener('load', one);
      ev.target.removeEventListener('error', one);
      left -= 1;
      if (left === 0) {
        clearTimeout(timer);
        resolve();
      }
    };
    for (const img of pending) {
      img.addEventListener('load', one);
      img.addEventListener('error', one);
    }
  });
}

// The page's own title, taken before the first report changes it.
let baseTitle = null;
let restoreTimer = 0;
// The run under way; the next run starts when it has printed or failed.
let queue = Promise.resolve();

/**
 * Hands the page to the print dialog, proposing `name` for the file. In the program,
 * through the program around the page: it opens its print dialog at once, whatever the
 * page is still loading, and answers once the dialog is on screen. In a browser, the
 * browser's own print call, which proposes the page's title.
 */
async function printPage(name) {
  const shell = window.__shell;
  if (shell) await shell.invoke('webview.print', { name });
  else window.print();
}

/**
 * Resolves once the program's print is over (its dialog closed and its pages made), so
 * that the next report does not replace this one while it may still be printed. At once
 * in a browser, whose print call returns only then.
 */
function printOver() {
  const shell = window.__shell;
  return shell ? shell.invoke('webview.print_done').catch(() => {}) : Promise.resolve();
}

async function runReport(meta) {
  const m = { kunde: text(meta?.kunde).trim(), projekt: text(meta?.projekt).trim(), notiz: text(meta?.notiz).trim() };
  const picks = readPicks();
  const day = { start: S.dayStart, end: S.dayEnd, tz: S.tz };
  const city = S.city && typeof S.city.name === 'string' ? S.city.name : '';
  const title = reportTitle(m.kunde, day.start, day.tz);
  if (baseTitle === null) baseTitle = document.title;
  clearTimeout(restoreTimer);
  document.title = title;
  try {
    const wx = await forecasts(picks);
    const box = $('#report');
    box.innerHTML = reportHtml(m, picks, wx, day, { logo: $('#ovLogo .word')?.getAttribute('src') ?? '', city });
    await imagesSettled(box, IMAGE_WAIT);
    await printPage(title);
  } finally {
    restoreTimer = setTimeout(() => {
      document.title = baseTitle;
    }, TITLE_BACK);
  }
}

/**
 * Builds the report for `meta` ({ kunde, projekt, notiz }), waits for its images and
 * opens the print dialog. Resolves once the print dialog is up (in a browser: after its
 * print call has returned); rejects when building or printing fails. Reports are made
 * one after another, never two at once, and none while the one before is still printing.
 */
export function makeReport(meta) {
  const run = queue.then(() => runReport(meta));
  queue = run.then(printOver, printOver);
  return run;
}

// ---- report button ----

/** Shows the report button with the number of picks, or hides it without picks. */
export function updatePdfBtn() {
  const n = readPicks().length;
  const btn = $('#pdfBtn');
  if (!btn) return;
  btn.hidden = n === 0;
  const badge = $('#pdfN');
  if (badge) badge.textContent = String(n);
}

// ---- dialog ----

const DIALOG =
  '<div class="dlg" role="dialog" aria-modal="true" aria-labelledby="pdHead">' +
  '<h2 id="pdHead">Kunden-PDF erstellen</h2>' +
  '<div class="muted dlg-date">Drehtag: <b></b> · den Tag wählst du oben.</div>' +
  '<label class="lab" for="pdKunde">Kunde</label>' +
  '<input id="pdKunde" type="text" placeholder="Musterkunde" autocomplete="off">' +
  '<label class="lab" for="pdProjekt">Projekt</label>' +
  '<input id="pdProjekt" type="text" placeholder="z. B. Musikvideo, Imagefilm" autocomplete="off">' +
  '<label class="lab" for="pdNotiz">Notiz an den Kunden</label>' +
  '<textarea id="pdNotiz" rows="3" placeholder="Optional"></textarea>' +
  '<div class="lab" id="pdListLab">Locations im PDF</div>' +
  '<div id="pdList" class="dlg-list" aria-labelledby="pdListLab"></div>' +
  '<div class="dlg-msg" role="status" aria-live="polite" hidden></div>' +
  '<div class="dlg-btns">' +
  '<button type="button" id="pdCancel" class="sbtn">Abbrechen</button>' +
  '<span class="magic full"><button type="button" id="pdGo" class="mbtn">PDF erstellen</button></span>' +
  '</div>' +
  '</div>';

function listRows(box, onRemove) {
  const picks = readPicks();
  if (picks.length === 0) {
    const row = document.createElement('div');
    row.className = 'pd-row muted';
    row.textContent = MSG.none;
    box.replaceChildren(row);
    return;
  }
  box.replaceChildren(
    ...picks.map((p) => {
      const row = document.createElement('div');
      row.className = 'pd-row';
      row.dataset.id = p.id;
      const dot = document.createElement('i');
      dot.style.background = categoryOf(p.c).color;
      const name = document.createElement('span');
      name.className = 'nm';
      name.textContent = p.n;
      row.append(dot, name);
      if (p.city) {
        const city = document.createElement('small');
        city.textContent = p.city;
        row.append(city);
      }
      const rm = document.createElement('button');
      rm.type = 'button';
      rm.className = 'rm';
      rm.title = 'Entfernen';
      rm.setAttribute('aria-label', 'Entfernen');
      rm.textContent = '✕';
      rm.addEventListener('click', () => onRemove(p.id));
      row.append(rm);
      return row;
    }),
  );
}

/** Opens the report dialog (or, without picks, says so); returns at once. */
export function openPdfDialog() {
  if (readPicks().length === 0) {
    toast(MSG.noPicks);
    return;
  }
  // The report's satellite tiles load while the dialog is filled in.
  const dropTiles = warmTiles(readPicks());
  const meta = storedMeta();
  const ov = document.createElement('div');
  ov.className = 'dlg-ov';
  ov.innerHTML = DIALOG;
  $('.dlg-date b', ov).textContent = dayText(S.dayStart, S.tz);
  const kunde = $('#pdKunde', ov);
  const projekt = $('#pdProjekt', ov);
  const notiz = $('#pdNotiz', ov);
  const list = $('#pdList', ov);
  const msg = $('.dlg-msg', ov);
  const go = $('#pdGo', ov);
  kunde.value = meta.kunde;
  projekt.value = meta.projekt;
  notiz.value = meta.notiz;

  let msgTimer = 0;
  // Messages show inside the box: a toast over the map would sit under the overlay.
  const say = (m) => {
    if (!ov.isConnected) {
      toast(m);
      return;
    }
    msg.textContent = m;
    msg.hidden = false;
    clearTimeout(msgTimer);
    msgTimer = setTimeout(() => (msg.hidden = true), TOAST_MS);
  };

  const remove = (id) => {
    removePick(id);
    listRows(list, remove);
  };

  listRows(list, remove);
  const close = openOverlay(ov, {
    backdrop: true,
    onClose: () => {
      dropTiles();
      clearTimeout(msgTimer);
    },
  });
  $('#pdCancel', ov).addEventListener('click', close);

  go.addEventListener('click', async () => {
    const m = { kunde: kunde.value.trim(), projekt: projekt.value.trim(), notiz: notiz.value.trim() };
    store.set('pdfMeta', m);
    if (readPicks().length === 0) {
      say(MSG.none);
      return;
    }
    go.disabled = true;
    go.textContent = 'Wird erstellt …';
    try {
      await makeReport(m);
    } catch {
      go.disabled = false;
      go.textContent = 'PDF erstellen';
      say(MSG.failed);
      return;
    }
    close();
  });

  pintrelMagic(go);
  setTimeout(() => {
    if (ov.isConnected) kunde.focus();
  }, 50);
}

/** Puts the report button into the screen's refresh hooks and opens the dialog on its click. */
export function initReport() {
  hooks.updatePdfBtn = updatePdfBtn;
  $('#pdfBtn').addEventListener('click', () => openPdfDialog());
}
