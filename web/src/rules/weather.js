// German weather texts and line icons for WMO weather codes, and the filming
// score of one forecast hour.

/** A forecast value rounded to a whole number, or "–" when it is missing. */
export const whole = (v) => (Number.isFinite(v) ? String(Math.round(v)) : '–');

const TEXTS = [
  [0, 0, 'Klar'],
  [1, 1, 'Überwiegend klar'],
  [2, 2, 'Teils bewölkt'],
  [3, 3, 'Bedeckt'],
  [45, 45, 'Nebel'],
  [48, 48, 'Nebel'],
  [51, 57, 'Niesel'],
  [61, 67, 'Regen'],
  [71, 77, 'Schnee'],
  [80, 82, 'Schauer'],
  [85, 86, 'Schneeschauer'],
  [95, Infinity, 'Gewitter'],
];

/** German text of a WMO weather code; "–" for an unknown code or none. */
export function wxText(code) {
  if (!Number.isFinite(code)) return '–';
  for (const [lo, hi, text] of TEXTS) {
    if (code >= lo && code <= hi) return text;
  }
  return '–';
}

const path = (d) => `<path d="${d}"/>`;
const circle = (cx, cy, r) => `<circle cx="${cx}" cy="${cy}" r="${r}"/>`;

const SUN = circle(12, 12, 4) + path('M12 3v2M12 19v2M3 12h2M19 12h2M5.6 5.6l1.4 1.4M17 17l1.4 1.4M5.6 18.4 7 17M17 7l1.4-1.4');
const MOON = path('M19 14.5A7 7 0 1 1 9.5 5a5.5 5.5 0 0 0 9.5 9.5z');
const SMALL_SUN = circle(8, 8, 3) + path('M8 2.5v1M2.5 8h1M4.1 4.1l.7.7');
const SMALL_MOON = path('M11 8.5A4 4 0 1 1 5.5 3a3 3 0 0 0 5.5 5.5z');
const SMALL_CLOUD = path('M9 19h8a3.4 3.4 0 0 0 .5-6.77A4.7 4.7 0 0 0 9.1 11.6 3.6 3.6 0 0 0 9 19z');
const CLOUD = path('M7 18h10a4 4 0 0 0 .6-7.96A5.5 5.5 0 0 0 7.1 9.5 4.25 4.25 0 0 0 7 18z');
const FOG = path('M4 9h16M3 13h18M5 17h14');
const CLOUD_UP3 = path('M7 15h10a4 4 0 0 0 .6-7.96A5.5 5.5 0 0 0 7.1 6.5 4.25 4.25 0 0 0 7 15z');
const SNOW = path('M9 19h.01M12 21h.01M15 19h.01');
const CLOUD_UP4 = path('M7 14h10a4 4 0 0 0 .6-7.96A5.5 5.5 0 0 0 7.1 5.5 4.25 4.25 0 0 0 7 14z');
const BOLT = path('m12 15-2 4h4l-2 4');
const RAIN = path('M9 17l-1 3M13 17l-1 3M17 17l-1 3');

const SVG_OPEN = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">';

function shapes(code, day) {
  if (code <= 1) return day ? SUN : MOON;
  if (code === 2) return (day ? SMALL_SUN : SMALL_MOON) + SMALL_CLOUD;
  if (code === 3) return CLOUD;
  if (code === 45 || code === 48) return FOG;
  if ((code >= 71 && code <= 77) || code === 85 || code === 86) return CLOUD_UP3 + SNOW;
  if (code >= 95) return CLOUD_UP4 + BOLT;
  return CLOUD_UP4 + RAIN;
}

/** Inline SVG line icon of a weather code by day (`day` 1) or night; no size, drawn in currentColor. */
export function wxIcon(code, day) {
  return SVG_OPEN + shapes(Number.isFinite(code) ? code : 0, !!day) + '</svg>';
}

/**
 * Filming score 0-100 of a forecast hour, or null without an hour. `golden` judges the
 * hour as golden-hour light. A field that is none never triggers its rule.
 */
export function shootScore(h, golden) {
  if (h == null) return null;
  const { pp, pr, cc, ws, wg, vis, code } = h;
  let s = 100;
  s = s - (Number.isFinite(pp) ? pp : 0) * 0.6;
  if (Number.isFinite(pr) && pr > 0.2) s = s - 22;
  if (Number.isFinite(cc) && cc > 85) s = golden ? s - 28 : s - 18;
  else if (golden && Number.isFinite(cc) && cc >= 20 && cc <= 65) s = s + 4;
  if (Number.isFinite(ws) && ws > 22) s = s - (ws - 22) * 1.4;
  if (Number.isFinite(wg) && wg > 45) s = s - 12;
  if (Number.isFinite(vis) && vis < 4000) s = s - 12;
  if (Number.isFinite(code) && code >= 95) s = s - 30;
  return Math.min(100, Math.max(0, Math.round(s)));
}

/** [label, colour] of a filming score; "–" in the dim grey without a score. */
export function scoreLabel(score) {
  if (score == null) return ['–', 'var(--g2)'];
  if (score >= 80) return ['Top', '#B48AF7'];
  if (score >= 60) return ['Gut', '#D4B5FE'];
  if (score >= 40) return ['Okay', '#8E8E93'];
  return ['Schlecht', '#FF8A8A'];
}
