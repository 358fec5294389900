// Civil time in IANA time zones through Intl.DateTimeFormat, local midnights
// (day windows) and short clock texts.

/** Lengths of a minute, an hour and a day of 24 hours in milliseconds. */
export const MINUTE = 60000;
export const HOUR = 60 * MINUTE;
export const DAY = 24 * HOUR;

/** Formatter per zone name, made on first use and kept for the life of the page. */
export const dtfCache = new Map();

function formatter(tz) {
  let f = dtfCache.get(tz);
  if (!f) {
    // Throws a RangeError for an unknown zone; nothing is cached then.
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: tz,
      hourCycle: 'h23',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    });
    dtfCache.set(tz, f);
  }
  return f;
}

/** Civil date and time {y, m, d, h, mi, s} of instant `ms` in zone `tz`. */
export function parts(ms, tz) {
  const v = {};
  for (const p of formatter(tz).formatToParts(new Date(Math.floor(ms)))) {
    if (p.type !== 'literal') v[p.type] = p.value;
  }
  return {
    y: parseInt(v.year, 10),
    m: parseInt(v.month, 10),
    d: parseInt(v.day, 10),
    h: parseInt(v.hour, 10) % 24,
    mi: parseInt(v.minute, 10),
    s: parseInt(v.second, 10),
  };
}

/**
 * Calendar fields {y, m, d, wd} of the day that starts at `dayStart` in zone `tz`, wd its
 * weekday (0 = Sunday): the day's noon is clear of any clock change, so it names the date.
 */
export function dayFields(dayStart, tz) {
  const p = parts(dayStart + 12 * HOUR, tz);
  return { y: p.y, m: p.m, d: p.d, wd: new Date(Date.UTC(p.y, p.m - 1, p.d)).getUTCDay() };
}

// UTC instant of calendar fields; fields out of range roll over, years 0-99 stay as given.
function utc(y, m, d, h = 0, mi = 0, s = 0) {
  const t = new Date(0);
  t.setUTCFullYear(y, m - 1, d);
  t.setUTCHours(h, mi, s, 0);
  return t.getTime();
}

/** Offset of zone `tz` at instant `ms` in milliseconds, positive east of Greenwich. */
export function tzOffset(ms, tz) {
  const p = parts(ms, tz);
  return utc(p.y, p.m, p.d, p.h, p.mi, p.s) - Math.floor(ms / 1000) * 1000;
}

/**
 * Instant at which date y-m-d begins in zone `tz` (m is 1-12; d may be 0 or past the
 * month's end and rolls into the neighbouring month). Where the midnight does not exist
 * because the clock jumps over it, the result is the jump east of Greenwich and one hour
 * before it west of Greenwich.
 */
export function localMidnight(y, m, d, tz) {
  const g = utc(y, m, d);
  let t = g - tzOffset(g, tz);
  t = g - tzOffset(t, tz);
  return t;
}

/** Decimal text of a non-negative integer, at least two characters. */
export function pad(n) {
  return String(n).padStart(2, '0');
}

/** Clock time "HH:MM" of instant `ms` in zone `tz` (the minute containing it); "–" without an instant. */
export function hm(ms, tz) {
  if (ms == null || !Number.isFinite(ms)) return '–';
  const p = parts(ms, tz);
  return pad(p.h) + ':' + pad(p.mi);
}

/** German weekday abbreviations, index 0 = Sunday. */
export const WD = ['So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa'];

/** German month abbreviations, index = month - 1. */
export const MON = ['Jan', 'Feb', 'Mär', 'Apr', 'Mai', 'Jun', 'Jul', 'Aug', 'Sep', 'Okt', 'Nov', 'Dez'];
