// The chosen day: the strip of seven day buttons, the free date input, and `setDay`,
// which turns a date key into the day's window in the page's zone, computes the city's
// sun for it, places the slider minute and redraws the screen.
import { S } from '../core/state.js';
import { $, esc } from '../core/dom.js';
import { parts, dayFields, localMidnight, pad, WD, MON, MINUTE, HOUR } from '../rules/time.js';
import { sunDay } from '../rules/sun.js';
import { renderAll } from '../core/seam.js';

/** Date key "YYYY-MM-DD" of a civil date. */
export function dateKey(y, m, d) {
  return String(y).padStart(4, '0') + '-' + pad(m) + '-' + pad(d);
}

/** Key of the civil date of instant `now` in zone `tz`. */
export function todayKey(now, tz) {
  const p = parts(now, tz);
  return dateKey(p.y, p.m, p.d);
}

/** [year, month, day] numbers of a date key. */
export function splitKey(key) {
  const [y, m, d] = String(key).split('-').map((n) => parseInt(n, 10));
  return [y, m, d];
}

/** [start, end] of the day `key` in zone `tz`: the local midnights around it. */
export function dayWindow(key, tz) {
  const [y, m, d] = splitKey(key);
  return [localMidnight(y, m, d, tz), localMidnight(y, m, d + 1, tz)];
}

/** Number of whole minutes of a day window (1440, or 1380 / 1500 across a clock change). */
export function dayMinutes(start, end) {
  return Math.round((end - start) / MINUTE);
}

/**
 * Slider minute for a newly chosen day: the present moment on today, else the golden
 * evening start of the sun day, else 18 hours after the day's start; clamped to the day.
 */
export function placeMinute(now, start, end, sun) {
  let target;
  if (now >= start && now < end) target = now;
  else if (sun && sun.goldenEveningStart != null) target = sun.goldenEveningStart;
  else target = start + 18 * HOUR;
  const n = dayMinutes(start, end);
  return Math.min(n - 1, Math.max(0, Math.round((target - start) / MINUTE)));
}

/**
 * The seven strip days from today as seen at `now` in `tz`:
 * [{ key, label, sub }] with label "Heute", "Morgen" or the weekday, sub e.g. "21. Jun".
 */
export function stripDays(now, tz) {
  const t = parts(now, tz);
  const out = [];
  for (let i = 0; i < 7; i++) {
    const p = dayFields(localMidnight(t.y, t.m, t.d + i, tz), tz);
    out.push({
      key: dateKey(p.y, p.m, p.d),
      label: i === 0 ? 'Heute' : i === 1 ? 'Morgen' : WD[p.wd],
      sub: p.d + '. ' + MON[p.m - 1],
    });
  }
  return out;
}

// The strip as last built: today's key and the zone it was built for, and its days.
let strip = { today: null, tz: null, days: [] };

/**
 * The seven buttons of the day strip from today in the page's zone; the chosen day's button
 * is marked. While today and the zone are those the buttons were built for, only the mark
 * moves; otherwise the buttons are built anew.
 */
export function buildDays() {
  const box = $('#days');
  const now = Date.now();
  const today = todayKey(now, S.tz);
  const buttons = box.children;
  if (today === strip.today && S.tz === strip.tz && buttons.length === strip.days.length && strip.days.length > 0) {
    const same = strip.days.every((d, i) => buttons[i].dataset.key === d.key);
    if (same) {
      for (const b of buttons) b.classList.toggle('on', b.dataset.key === S.day);
      return;
    }
  }
  const days = stripDays(now, S.tz);
  strip = { today, tz: S.tz, days };
  box.textContent = '';
  for (const d of days) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = d.key === S.day ? 'day on' : 'day';
    b.dataset.key = d.key;
    b.innerHTML = esc(d.label) + '<small>' + esc(d.sub) + '</small>';
    b.addEventListener('click', () => setDay(d.key, false));
    box.append(b);
  }
}

/**
 * Chooses the day `key`: its window in the current zone, the city's sun day and, unless
 * `keepMinute`, the slider minute; then rebuilds the strip and redraws the screen.
 */
export function setDay(key, keepMinute) {
  S.day = key;
  [S.dayStart, S.dayEnd] = dayWindow(key, S.tz);
  const input = $('#datePick');
  if (input) input.value = key;
  if (S.city) S.sun = sunDay(S.dayStart, S.dayEnd, S.city.lat, S.city.lon);
  if (!keepMinute) S.minute = placeMinute(Date.now(), S.dayStart, S.dayEnd, S.sun);
  buildDays();
  renderAll();
}

const KEY_RE = /^\d{4}-\d{2}-\d{2}$/;

/** The date input: any chosen date becomes the day; an emptied input changes nothing. */
export function initDatePick() {
  const input = $('#datePick');
  input.addEventListener('change', () => {
    const v = input.value;
    if (v && KEY_RE.test(v)) setDay(v, false);
  });
}
