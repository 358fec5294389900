import { test } from 'node:test';
import assert from 'node:assert/strict';
import { wxText, wxIcon, shootScore, scoreLabel } from '../../web/src/rules/weather.js';

test('wxText', () => {
  const cases = [
    [0, 'Klar'], [1, 'Überwiegend klar'], [2, 'Teils bewölkt'], [3, 'Bedeckt'],
    [45, 'Nebel'], [48, 'Nebel'], [51, 'Niesel'], [56, 'Niesel'], [57, 'Niesel'],
    [61, 'Regen'], [66, 'Regen'], [67, 'Regen'], [71, 'Schnee'], [77, 'Schnee'],
    [80, 'Schauer'], [82, 'Schauer'], [85, 'Schneeschauer'], [86, 'Schneeschauer'],
    [95, 'Gewitter'], [96, 'Gewitter'], [99, 'Gewitter'],
    [4, '–'], [44, '–'], [46, '–'], [49, '–'], [50, '–'], [58, '–'], [68, '–'],
    [78, '–'], [83, '–'], [87, '–'], [94, '–'], [-1, '–'], [null, '–'], [undefined, '–'],
  ];
  for (const [code, text] of cases) assert.equal(wxText(code), text, `code ${code}`);
});

const OPEN = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">';
const SUN = '<circle cx="12" cy="12" r="4"/><path d="M12 3v2M12 19v2M3 12h2M19 12h2M5.6 5.6l1.4 1.4M17 17l1.4 1.4M5.6 18.4 7 17M17 7l1.4-1.4"/>';
const MOON = '<path d="M19 14.5A7 7 0 1 1 9.5 5a5.5 5.5 0 0 0 9.5 9.5z"/>';
const SMALL_SUN = '<circle cx="8" cy="8" r="3"/><path d="M8 2.5v1M2.5 8h1M4.1 4.1l.7.7"/>';
const SMALL_MOON = '<path d="M11 8.5A4 4 0 1 1 5.5 3a3 3 0 0 0 5.5 5.5z"/>';
const SMALL_CLOUD = '<path d="M9 19h8a3.4 3.4 0 0 0 .5-6.77A4.7 4.7 0 0 0 9.1 11.6 3.6 3.6 0 0 0 9 19z"/>';
const CLOUD = '<path d="M7 18h10a4 4 0 0 0 .6-7.96A5.5 5.5 0 0 0 7.1 9.5 4.25 4.25 0 0 0 7 18z"/>';
const FOG = '<path d="M4 9h16M3 13h18M5 17h14"/>';
const SNOW = '<path d="M7 15h10a4 4 0 0 0 .6-7.96A5.5 5.5 0 0 0 7.1 6.5 4.25 4.25 0 0 0 7 15z"/><path d="M9 19h.01M12 21h.01M15 19h.01"/>';
const THUNDER = '<path d="M7 14h10a4 4 0 0 0 .6-7.96A5.5 5.5 0 0 0 7.1 5.5 4.25 4.25 0 0 0 7 14z"/><path d="m12 15-2 4h4l-2 4"/>';
const RAIN = '<path d="M7 14h10a4 4 0 0 0 .6-7.96A5.5 5.5 0 0 0 7.1 5.5 4.25 4.25 0 0 0 7 14z"/><path d="M9 17l-1 3M13 17l-1 3M17 17l-1 3"/>';

test('wxIcon', () => {
  const cases = [
    [0, 1, SUN], [1, 1, SUN], [0, 0, MOON], [1, 0, MOON], [-3, 1, SUN],
    [null, 1, SUN], [null, 0, MOON], [undefined, null, MOON],
    [2, 1, SMALL_SUN + SMALL_CLOUD], [2, 0, SMALL_MOON + SMALL_CLOUD],
    [3, 1, CLOUD], [3, 0, CLOUD], [45, 1, FOG], [48, 0, FOG],
    [71, 1, SNOW], [77, 1, SNOW], [85, 1, SNOW], [86, 0, SNOW],
    [95, 1, THUNDER], [99, 1, THUNDER],
    [51, 1, RAIN], [61, 1, RAIN], [80, 1, RAIN], [4, 1, RAIN], [84, 1, RAIN], [94, 1, RAIN],
  ];
  for (const [code, day, shapes] of cases) {
    assert.equal(wxIcon(code, day), OPEN + shapes + '</svg>', `code ${code} day ${day}`);
  }
});

const calm = { pp: 0, pr: 0, cc: 0, ws: 0, wg: 0, vis: 50000, code: 0 };

test('shootScore worked examples', () => {
  const golden = { pp: 30, pr: 0, cc: 50, ws: 25, wg: 30, vis: 20000, code: 2 };
  const storm = { pp: 80, pr: 1.5, cc: 95, ws: 30, wg: 50, vis: 3000, code: 95 };
  const cases = [
    [golden, true, 82],
    [golden, false, 78],
    [{ ...calm, cc: 40 }, true, 100],
    [storm, true, 0],
    [null, true, null],
    [undefined, false, null],
  ];
  for (const [h, g, want] of cases) assert.equal(shootScore(h, g), want);
});

test('shootScore rule bounds', () => {
  // Each case changes one field of a calm hour; the score falls by `cost` from 100.
  const cases = [
    ['pr', 0.2, false, 0], ['pr', 0.21, false, 22],
    ['cc', 85, false, 0], ['cc', 86, false, 18], ['cc', 86, true, 28],
    ['ws', 22, false, 0], ['ws', 22.1, false, 0], ['ws', 23, false, 1], ['ws', 30, false, 11],
    ['wg', 45, false, 0], ['wg', 46, false, 12],
    ['vis', 4000, false, 0], ['vis', 3999, false, 12], ['vis', 0, false, 12],
    ['code', 94, false, 0], ['code', 95, false, 30],
    ['pp', 50, false, 30], ['pp', null, false, 0], ['pp', undefined, false, 0],
  ];
  for (const [field, value, golden, cost] of cases) {
    assert.equal(shootScore({ ...calm, [field]: value }, golden), 100 - cost, `${field} ${value}`);
  }
  // ws 22.1 costs 0.14: visible below the clamp.
  assert.equal(shootScore({ ...calm, pp: 50, ws: 22.1 }, false), 70);
  assert.equal(shootScore({ ...calm, pp: 50, ws: 22.9 }, false), 69);
});

test('shootScore golden cloud band', () => {
  // Base 100 − 50 × 0.6 = 70, so the +4 bonus shows.
  const cases = [
    [19, true, 70], [20, true, 74], [65, true, 74], [66, true, 70],
    [40, false, 70], [90, true, 42], [90, false, 52],
  ];
  for (const [cc, golden, want] of cases) {
    assert.equal(shootScore({ ...calm, pp: 50, cc }, golden), want, `cc ${cc} golden ${golden}`);
  }
});

test('shootScore: fields that are none trigger nothing and never give NaN', () => {
  const none = { pp: null, pr: null, cc: null, ws: null, wg: null, vis: null, code: null };
  assert.equal(shootScore(none, true), 100);
  assert.equal(shootScore(none, false), 100);
  assert.equal(shootScore({}, true), 100);
  assert.equal(shootScore({ pp: NaN, ws: NaN, cc: NaN }, true), 100);
  // A golden hour with unknown cloud gets no bonus.
  assert.equal(shootScore({ pp: 50 }, true), 70);
});

test('shootScore rounding and clamp', () => {
  const cases = [
    // 100 − 7.5 = 92.5: a half goes upward.
    [{ pp: 12.5 }, false, 93],
    // 100 − 7.5 − 12 − 12 + 4 = 72.5 → 73.
    [{ pp: 12.5, wg: 46, vis: 3999, cc: 30 }, true, 73],
    // 100 − 7.5 − 12 − 12 = 68.5 → 69; with 0.1 less rain chance 68.56 → 69, more 68.44 → 68.
    [{ pp: 12.5, wg: 46, vis: 3999 }, false, 69],
    [{ pp: 12.6, wg: 46, vis: 3999 }, false, 68],
    // 100 − 6.3 − 22 − 18 − 12 − 12 − 30 = −0.3 → 0.
    [{ pp: 10.5, pr: 1, cc: 90, wg: 50, vis: 100, code: 99 }, false, 0],
    // 100 − 4 → 96 + 4 bonus → 100 (not above).
    [{ cc: 30 }, true, 100],
  ];
  for (const [h, golden, want] of cases) {
    const got = shootScore({ ...calm, ...h }, golden);
    assert.equal(got, want, JSON.stringify(h));
  }
  // Scores stay whole numbers in 0 … 100 over a grid of hours.
  for (const pp of [0, 33, 100]) for (const cc of [0, 20, 65, 90]) for (const ws of [0, 40, 200]) {
    for (const golden of [true, false]) {
      const got = shootScore({ ...calm, pp, cc, ws, pr: 5, code: 96 }, golden);
      assert.ok(Number.isInteger(got) && got >= 0 && got <= 100);
    }
  }
});

test('scoreLabel', () => {
  const cases = [
    [null, '–', 'var(--g2)'], [undefined, '–', 'var(--g2)'],
    [100, 'Top', '#B48AF7'], [80, 'Top', '#B48AF7'], [79, 'Gut', '#D4B5FE'], [60, 'Gut', '#D4B5FE'],
    [59, 'Okay', '#8E8E93'], [40, 'Okay', '#8E8E93'], [39, 'Schlecht', '#FF8A8A'], [0, 'Schlecht', '#FF8A8A'],
  ];
  for (const [score, label, colour] of cases) assert.deepEqual(scoreLabel(score), [label, colour], `score ${score}`);
});
