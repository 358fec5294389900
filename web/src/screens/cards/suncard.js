// The sun card of the right column: the day's phase times, the altitude chart with the
// golden and blue bands, and the time slider. Slider and chart set the page's minute;
// the marker, the readouts, the map's light line and the weather strip's current hour
// then follow in one animation frame.
import { S } from '../../core/state.js';
import { $, setText } from '../../core/dom.js';
import { sunPos, dirName, phaseOf, sunRows } from '../../rules/sun.js';
import { RAD } from '../../rules/sphere.js';
import { hm, pad, MINUTE, HOUR } from '../../rules/time.js';
import { hooks } from '../../core/seam.js';

const W = 300;
const TOP = 10;
const BOT = 106;
const A_MIN = -12;

// The scales of the chart on screen (see chartGeo), set when it is drawn; null before.
let shownGeo = null;

/** Slider maximum of a day window: its minute count less one (1439 on a 24-hour day). */
export function sliderMax(dayStart, dayEnd) {
  return Math.round((dayEnd - dayStart) / MINUTE) - 1;
}

/** Top of the altitude scale for a noon altitude: at least 20°, else 5° above the next ten. */
export function scaleTop(noonAlt) {
  return Math.max(20, Math.ceil(noonAlt / 10) * 10 + 5);
}

/**
 * The chart's scales for a day window and noon altitude:
 * { x(ms), y(altitude), top, bot, aMax }.
 */
export function chartGeo(dayStart, dayEnd, noonAlt) {
  const T = (dayEnd - dayStart) / MINUTE;
  const aMax = scaleTop(noonAlt);
  return {
    x: (t) => ((t - dayStart) / MINUTE / T) * W,
    y: (a) => TOP + ((aMax - a) / (aMax - A_MIN)) * (BOT - TOP),
    top: TOP,
    bot: BOT,
    aMax,
  };
}

/** Hour ticks of the chart: [{ h, x, label, lx }] every three hours while x ≤ 300. */
export function chartTicks(dayStart, dayEnd, geo) {
  const out = [];
  for (let h = 0; h <= 24; h += 3) {
    const x = geo.x(dayStart + h * HOUR);
    if (x > W) break;
    out.push({ h, x, label: pad(h), lx: Math.min(288, Math.max(10, x)) });
  }
  return out;
}

const f1 = (v) => (Math.round(v * 10) / 10).toFixed(1);

/** Path data of the altitude curve through every sixth sample and the last one. */
export function curvePath(pts, geo) {
  const pt = (p) => f1(geo.x(p[0])) + ' ' + f1(geo.y(Math.max(A_MIN, p[1])));
  const cmds = [];
  const last = pts.length - 1;
  for (let i = 0; i <= last; i += 6) cmds.push((i === 0 ? 'M' : 'L') + pt(pts[i]));
  if (last % 6 !== 0) cmds.push('L' + pt(pts[last]));
  return cmds.join(' ');
}

/** One-decimal text with a decimal comma (halves upward). */
export function dec1(v) {
  return f1(v).replace('.', ',');
}

/** The readout texts at a sun position { alt, az }. */
export function readouts(pos) {
  const [label, cls] = phaseOf(pos.alt);
  return {
    phase: label,
    phaseClass: 'phase ' + cls,
    alt: dec1(pos.alt) + '°',
    az: dirName(pos.az) + ' · ' + Math.round(pos.az) + '°',
    shadow: pos.alt > 1 ? dec1(1 / Math.tan(pos.alt * RAD)) + '× Höhe' : '–',
  };
}

/**
 * The chart for the page state's day, inside its svg element: { scale, curve }, the markup
 * of the bands, ticks and labels (which change only with the day's length or the top of
 * the scale) and the curve's path data. Its scales become those of the chart on screen.
 */
function chart() {
  const sun = S.sun;
  const geo = chartGeo(S.dayStart, S.dayEnd, sun.noonAlt);
  shownGeo = geo;
  const { y } = geo;
  const n = (v) => f1(v);
  let g = `<rect x="0" y="${n(y(6))}" width="300" height="${n(y(-4) - y(6))}" fill="rgba(255,197,107,.13)"/>`;
  g += `<rect x="0" y="${n(y(-4))}" width="300" height="${n(y(-6) - y(-4))}" fill="rgba(127,168,255,.16)"/>`;
  for (const t of chartTicks(S.dayStart, S.dayEnd, geo)) {
    g += `<line x1="${n(t.x)}" x2="${n(t.x)}" y1="${TOP}" y2="${BOT}" stroke="rgba(255,255,255,.05)"/>`;
    g += `<text x="${n(t.lx)}" y="120" fill="#8E8E93" font-size="9" text-anchor="middle">${t.label}</text>`;
  }
  const y0 = n(y(0));
  g += `<line x1="0" x2="300" y1="${y0}" y2="${y0}" stroke="rgba(255,255,255,.35)" stroke-dasharray="3 4"/>`;
  g += `<text x="296" y="${n(y(0) - 3)}" fill="#8E8E93" font-size="8.5" text-anchor="end">Horizont</text>`;
  g += `<text x="4" y="${n(y(6) - 3)}" fill="#FFC56B" font-size="8.5">Golden Hour</text>`;
  g += `<text x="4" y="${n(y(-6) + 11)}" fill="#7FA8FF" font-size="8.5">Blue Hour</text>`;
  return { scale: g, curve: curvePath(sun.pts, geo) };
}

const chartHtml = ({ scale, curve }) =>
  scale +
  `<path d="${curve}" fill="none" stroke="#B48AF7" stroke-width="2" stroke-linejoin="round"/>` +
  `<line id="sunCurLine" x1="0" x2="0" y1="${TOP}" y2="${BOT}" stroke="rgba(255,255,255,.4)"/>` +
  `<circle id="sunCurDot" cx="0" cy="${BOT}" r="5.5" fill="#fff" stroke="#8F5BEA" stroke-width="2"/>`;

// The looks of the six time tiles, in order (those of `sunRows`).
const TILE_LOOKS = ['blue', 'gold', 'sun', 'sun', 'gold', 'blue'];

// The card's fixed frame: the texts and the chart are filled in by `renderSun`.
const FRAME =
  '<h3>Sonnenverlauf</h3><div class="times">' +
  TILE_LOOKS.map((kind) => `<div class="tm ${kind}"><small></small><b></b></div>`).join('') +
  '</div>' +
  '<svg class="sunsvg" id="sunSvg" viewBox="0 0 300 128" xmlns="http://www.w3.org/2000/svg"></svg>' +
  '<input type="range" class="slider" id="slider" min="0" max="0" value="0" aria-label="Uhrzeit">' +
  '<div class="readout"><b id="sunTime"></b><span id="sunPhase" class="phase"></span></div>' +
  '<div class="now">' +
  '<div><small>Höhe</small><b id="sunAlt"></b></div>' +
  '<div><small>Licht aus</small><b id="sunAz"></b></div>' +
  '<div><small>Schattenlänge</small><b id="sunShadow"></b></div>' +
  '</div>' +
  '<div class="muted"></div>';

/**
 * Draws the sun card for the city and day, or hides it without a city or sun day. The
 * card's frame is built once; a new day or city changes only its texts, its chart and the
 * slider's range, so that the rest of the card keeps its layout.
 */
export function renderSun() {
  const card = $('#sunCard');
  if (!S.city || !S.sun) {
    card.hidden = true;
    return;
  }
  card.hidden = false;
  let svg = $('#sunSvg', card);
  if (!svg) {
    card.innerHTML = FRAME;
    svg = $('#sunSvg', card);
    const slider = $('#slider', card);
    slider.addEventListener('input', () => {
      S.minute = Number(slider.value);
      updateSunLive();
    });
    attachDrag(svg);
  }
  const tiles = card.querySelector('.times').children;
  sunRows(S.sun, S.city.lat, S.city.lon, S.tz).forEach((r, i) => {
    if (tiles[i].className !== `tm ${r.kind}`) tiles[i].className = `tm ${r.kind}`;
    setText(tiles[i].firstElementChild, r.label);
    setText(tiles[i].lastElementChild, r.value);
  });
  // A day of the same length and scale as the one drawn changes only the curve.
  const c = chart();
  if (svg.__scale !== c.scale) svg.innerHTML = chartHtml(c);
  else if (svg.__curve !== c.curve) $('path', svg).setAttribute('d', c.curve);
  svg.__scale = c.scale;
  svg.__curve = c.curve;
  $('#slider', card).max = String(sliderMax(S.dayStart, S.dayEnd));
  setText(
    card.lastElementChild,
    `Höchststand ${hm(S.sun.noon, S.tz)} Uhr mit ${Math.round(S.sun.noonAlt)}°. ` +
      'Die weiße Linie auf der Karte zeigt, woher das Licht kommt. Regler oder Kurve ziehen.',
  );
  updateSunDyn();
}

// Pointer drag across the chart: the press captures the pointer, so moves beyond the
// chart's edges still arrive (and clamp to the day's ends) until release or cancel.
function attachDrag(svg) {
  let active = null;
  const apply = (ev) => {
    const r = svg.getBoundingClientRect();
    const f = r.width > 0 ? Math.min(1, Math.max(0, (ev.clientX - r.left) / r.width)) : 0;
    S.minute = Math.round(f * sliderMax(S.dayStart, S.dayEnd));
    updateSunLive();
  };
  svg.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 && ev.pointerType === 'mouse') return;
    active = ev.pointerId;
    try {
      svg.setPointerCapture(ev.pointerId);
    } catch {
      // a pointer that is already gone cannot be captured; the press still counts
    }
    ev.preventDefault();
    apply(ev);
  });
  svg.addEventListener('pointermove', (ev) => {
    if (ev.pointerId === active) apply(ev);
  });
  const end = (ev) => {
    if (ev.pointerId === active) active = null;
  };
  svg.addEventListener('pointerup', end);
  svg.addEventListener('pointercancel', end);
  svg.addEventListener('lostpointercapture', end);
}

/** Moves the chart marker and writes the readouts and the slider for `S.minute`. */
export function updateSunDyn() {
  const timeEl = $('#sunTime');
  const geo = shownGeo;
  if (!S.sun || !S.city || !timeEl || !geo) return;
  const t = S.dayStart + S.minute * MINUTE;
  const pos = sunPos(t, S.city.lat, S.city.lon);
  const mx = f1(geo.x(t));
  const my = f1(Math.min(geo.bot, Math.max(geo.top, geo.y(pos.alt))));
  const line = $('#sunCurLine');
  const dot = $('#sunCurDot');
  line.setAttribute('x1', mx);
  line.setAttribute('x2', mx);
  dot.setAttribute('cx', mx);
  dot.setAttribute('cy', my);
  $('#slider').value = String(S.minute);
  const r = readouts(pos);
  setText(timeEl, hm(t, S.tz) + ' Uhr');
  const ph = $('#sunPhase');
  setText(ph, r.phase);
  if (ph.className !== r.phaseClass) ph.className = r.phaseClass;
  setText($('#sunAlt'), r.alt);
  setText($('#sunAz'), r.az);
  setText($('#sunShadow'), r.shadow);
}

let rafSun = 0;

/** Schedules one update of marker, readouts, light line and current hour in the next frame. */
export function updateSunLive() {
  cancelAnimationFrame(rafSun);
  rafSun = requestAnimationFrame(() => {
    rafSun = 0;
    updateSunDyn();
    hooks.drawSunLines();
    hooks.markCurrentHour(false);
  });
}
