// Sun position (low-precision solar coordinates, geometric altitude without
// refraction) and the light events of one local day, found by sampling the
// altitude once a minute across the day's real window.
import { RAD } from './sphere.js';
import { MINUTE, DAY, hm } from './time.js';

export const J1970 = 2440588;
export const J2000 = 2451545;
export const OBL = RAD * 23.4397;

const SIN_OBL = Math.sin(OBL);
const COS_OBL = Math.cos(OBL);

/** Days since the J2000 epoch. */
export function toDays(ms) {
  return ms / DAY - 0.5 + J1970 - J2000;
}

// Sun coordinates at `ms`: declination, and hour angle for the longitude term lw.
function declinationAndHourAngle(ms, lw) {
  const d = toDays(ms);
  const M = RAD * (357.5291 + 0.98560028 * d);
  const C = RAD * (1.9148 * Math.sin(M) + 0.02 * Math.sin(2 * M) + 0.0003 * Math.sin(3 * M));
  const L = M + C + RAD * 102.9372 + Math.PI;
  const dec = Math.asin(SIN_OBL * Math.sin(L));
  const ra = Math.atan2(Math.sin(L) * COS_OBL, Math.cos(L));
  const H = RAD * (280.16 + 360.9856235 * d) - lw - ra;
  return [dec, H];
}

const altitude = (sinPhi, cosPhi, dec, H) =>
  Math.asin(sinPhi * Math.sin(dec) + cosPhi * Math.cos(dec) * Math.cos(H));

/** Altitude and compass azimuth (degrees) of the sun at instant `ms` seen from lat/lng. */
export function sunPos(ms, lat, lng) {
  const phi = RAD * lat;
  const [dec, H] = declinationAndHourAngle(ms, RAD * -lng);
  const h = altitude(Math.sin(phi), Math.cos(phi), dec, H);
  const A = Math.atan2(Math.sin(H), Math.cos(H) * Math.sin(phi) - Math.tan(dec) * Math.cos(phi));
  return { alt: h / RAD, az: (A / RAD + 180 + 360) % 360 };
}

// Altitude in degrees, the same computation as sunPos(ms, lat, lng).alt, with the
// latitude terms taken once per day instead of once per sample.
function altAt(ms, sinPhi, cosPhi, lw) {
  const [dec, H] = declinationAndHourAngle(ms, lw);
  return altitude(sinPhi, cosPhi, dec, H) / RAD;
}

// Levels of the day events; rising ones are searched up to noon, setting ones from noon on.
const EVENTS = [
  ['civilDawn', -6, true],
  ['blueEnd', -4, true],
  ['sunrise', -0.833, true],
  ['goldenMorningEnd', 6, true],
  ['goldenEveningStart', 6, false],
  ['sunset', -0.833, false],
  ['blueStart', -4, false],
  ['civilDusk', -6, false],
];

// First crossing of `level` among the sample pairs (i, i+1) with from <= i < to.
function crossing(pts, level, rising, from, to) {
  for (let i = from; i < to; i++) {
    const a0 = pts[i][1];
    const a1 = pts[i + 1][1];
    if (rising ? a0 < level && a1 >= level : a0 >= level && a1 < level) {
      const t0 = pts[i][0];
      const t1 = pts[i + 1][0];
      return t0 + (t1 - t0) * (level - a0) / (a1 - a0);
    }
  }
  return null;
}

/**
 * Day record of a list of samples [instant, altitude] in time order (at least one):
 * the eight light events, the highest sample (`noon`, `noonAlt`) and the samples.
 * Rising levels are searched from the first sample up to and including the noon
 * sample, setting levels from the noon sample to the last, so that the tail of the
 * previous evening after midnight is not taken for this day's evening.
 */
export function dayEvents(pts) {
  let ni = 0;
  for (let i = 1; i < pts.length; i++) {
    if (pts[i][1] > pts[ni][1]) ni = i;
  }
  const last = pts.length - 1;
  const day = {};
  for (const [field, level, rising] of EVENTS) {
    day[field] = rising ? crossing(pts, level, true, 0, ni) : crossing(pts, level, false, ni, last);
  }
  day.noon = pts[ni][0];
  day.noonAlt = pts[ni][1];
  day.pts = pts;
  return day;
}

/**
 * Sun day record of the day window [dayStart, dayEnd] (the local midnights that open
 * and close the day) at lat/lng, from one altitude sample per minute, both ends included.
 */
export function sunDay(dayStart, dayEnd, lat, lng) {
  const phi = RAD * lat;
  const sinPhi = Math.sin(phi);
  const cosPhi = Math.cos(phi);
  const lw = RAD * -lng;
  const pts = [];
  for (let t = dayStart; t <= dayEnd; t += MINUTE) {
    pts.push([t, altAt(t, sinPhi, cosPhi, lw)]);
  }
  // A window that ends before it begins still gets its first sample.
  if (pts.length === 0) pts.push([dayStart, sunPos(dayStart, lat, lng).alt]);
  return dayEvents(pts);
}

/** German sixteen-point compass rose, clockwise from north. */
export const DIRS = [
  'N', 'NNO', 'NO', 'ONO', 'O', 'OSO', 'SO', 'SSO',
  'S', 'SSW', 'SW', 'WSW', 'W', 'WNW', 'NW', 'NNW',
];

/** Compass name of an azimuth; a boundary belongs to the next name clockwise. */
export function dirName(az) {
  const i = Math.floor(az / 22.5 + 0.5) % 16;
  return DIRS[(i + 16) % 16];
}

/**
 * The six light rows of sun day `sun` at lat/lng with clock times in zone `tz`, in the
 * day's order: { kind: "blue", "gold" or "sun", label, value }. Sunrise and sunset carry
 * the compass direction of the sun at that moment; a missing event reads "–".
 */
export function sunRows(sun, lat, lng, tz) {
  const clock = (t) => hm(t, tz);
  const range = (a, b) => clock(a) + ' – ' + clock(b);
  const dir = (t) => (t == null ? '' : ' · ' + dirName(sunPos(t, lat, lng).az));
  return [
    { kind: 'blue', label: 'Blue Hour morgens', value: range(sun.civilDawn, sun.blueEnd) },
    { kind: 'gold', label: 'Golden Hour morgens', value: range(sun.blueEnd, sun.goldenMorningEnd) },
    { kind: 'sun', label: 'Sonnenaufgang' + dir(sun.sunrise), value: clock(sun.sunrise) },
    { kind: 'sun', label: 'Sonnenuntergang' + dir(sun.sunset), value: clock(sun.sunset) },
    { kind: 'gold', label: 'Golden Hour abends', value: range(sun.goldenEveningStart, sun.blueStart) },
    { kind: 'blue', label: 'Blue Hour abends', value: range(sun.blueStart, sun.civilDusk) },
  ];
}

const PHASES = [
  [6, 'Tag', 'ph-day'],
  [-4, 'Golden Hour', 'ph-gold'],
  [-6, 'Blue Hour', 'ph-blue'],
];

/** Light phase of an altitude as [label, CSS class]. */
export function phaseOf(alt) {
  for (const [min, label, cls] of PHASES) {
    if (alt >= min) return [label, cls];
  }
  return ['Nacht', 'ph-night'];
}
