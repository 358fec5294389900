import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dtfCache, parts, tzOffset, localMidnight, pad, hm, WD, MON } from '../../web/src/rules/time.js';

const H = 3600000;

test('parts reads the civil time of an instant', () => {
  const cases = [
    [Date.UTC(2025, 5, 21, 10, 5, 7), 'Europe/Berlin', { y: 2025, m: 6, d: 21, h: 12, mi: 5, s: 7 }],
    [Date.UTC(2025, 0, 1, 0, 0, 0), 'America/New_York', { y: 2024, m: 12, d: 31, h: 19, mi: 0, s: 0 }],
    [Date.UTC(2025, 5, 20, 22, 0, 0), 'Europe/Berlin', { y: 2025, m: 6, d: 21, h: 0, mi: 0, s: 0 }],
    // A fraction of a millisecond is dropped, never rounded up into the next second.
    [Date.UTC(2025, 5, 21, 21, 59, 59, 999) + 0.9, 'Europe/Berlin', { y: 2025, m: 6, d: 21, h: 23, mi: 59, s: 59 }],
    [Date.UTC(2025, 5, 21, 14, 30), 'Asia/Kolkata', { y: 2025, m: 6, d: 21, h: 20, mi: 0, s: 0 }],
  ];
  for (const [ms, tz, want] of cases) assert.deepEqual(parts(ms, tz), want, `${tz} ${ms}`);
});

test('tzOffset', () => {
  const cases = [
    [Date.UTC(2025, 0, 15, 12), 'Europe/Berlin', 3600000],
    [Date.UTC(2025, 6, 15, 12), 'Europe/Berlin', 7200000],
    [Date.UTC(2025, 0, 15, 12), 'America/New_York', -18000000],
    [Date.UTC(2025, 0, 15, 12), 'Asia/Kathmandu', 20700000],
    [Date.UTC(2025, 0, 15, 12), 'UTC', 0],
  ];
  for (const [ms, tz, want] of cases) assert.equal(tzOffset(ms, tz), want, tz);
  // A sub-second part gives the offset of the whole second before it.
  const t = Date.UTC(2025, 2, 30, 0, 59, 59);
  for (const frac of [0, 1, 500, 999, 999.7]) {
    assert.equal(tzOffset(t + frac, 'Europe/Berlin'), tzOffset(t, 'Europe/Berlin'));
  }
  assert.equal(tzOffset(t, 'Europe/Berlin'), 3600000);
  assert.equal(tzOffset(t + 1000, 'Europe/Berlin'), 7200000);
});

// Day windows: the date's local midnight (as UTC instant), its clock text and the length in hours.
test('localMidnight day windows', () => {
  const cases = [
    { tz: 'Europe/Berlin', date: [2025, 6, 21], start: Date.UTC(2025, 5, 20, 22), clock: '00:00', hours: 24 },
    { tz: 'Europe/Berlin', date: [2025, 3, 30], start: Date.UTC(2025, 2, 29, 23), clock: '00:00', hours: 23 },
    { tz: 'Europe/Berlin', date: [2025, 3, 31], start: Date.UTC(2025, 2, 30, 22), clock: '00:00', hours: 24 },
    { tz: 'Europe/Berlin', date: [2025, 10, 26], start: Date.UTC(2025, 9, 25, 22), clock: '00:00', hours: 25 },
    // UTC midnight of the date already lies in summer time: the second pass corrects the first.
    { tz: 'Australia/Sydney', date: [2025, 10, 5], start: Date.UTC(2025, 9, 4, 14), clock: '00:00', hours: 23 },
    // Midnight does not exist. East of Greenwich: the jump itself, shown as 01:00.
    { tz: 'Asia/Beirut', date: [2025, 3, 30], start: Date.UTC(2025, 2, 29, 22), clock: '01:00', hours: 23 },
    // West of Greenwich: one hour before the jump, 23:00 of the previous date.
    { tz: 'America/Santiago', date: [2025, 9, 7], start: Date.UTC(2025, 8, 7, 3), clock: '23:00', hours: 24 },
    { tz: 'America/Santiago', date: [2025, 9, 6], start: Date.UTC(2025, 8, 6, 4), clock: '00:00', hours: 23 },
    { tz: 'America/Havana', date: [2025, 3, 9], start: Date.UTC(2025, 2, 9, 4), clock: '23:00', hours: 24 },
    { tz: 'America/Havana', date: [2025, 3, 8], start: Date.UTC(2025, 2, 8, 5), clock: '00:00', hours: 23 },
    // Day overflow rolls into the neighbouring month and year.
    { tz: 'Europe/Berlin', date: [2025, 1, 32], start: Date.UTC(2025, 0, 31, 23), clock: '00:00', hours: 24 },
    { tz: 'Europe/Berlin', date: [2025, 12, 32], start: Date.UTC(2025, 11, 31, 23), clock: '00:00', hours: 24 },
    { tz: 'Europe/Berlin', date: [2025, 12, 31], start: Date.UTC(2025, 11, 30, 23), clock: '00:00', hours: 24 },
    { tz: 'UTC', date: [2025, 3, 0], start: Date.UTC(2025, 1, 28), clock: '00:00', hours: 24 },
    { tz: 'UTC', date: [2024, 3, 0], start: Date.UTC(2024, 1, 29), clock: '00:00', hours: 24 },
  ];
  for (const c of cases) {
    const [y, m, d] = c.date;
    const label = `${c.tz} ${c.date.join('-')}`;
    const start = localMidnight(y, m, d, c.tz);
    const end = localMidnight(y, m, d + 1, c.tz);
    assert.equal(start, c.start, label);
    assert.ok(Number.isInteger(start), label);
    assert.equal(hm(start, c.tz), c.clock, label);
    assert.equal((end - start) / H, c.hours, label);
  }
});

test('localMidnight: Berlin 1 February and 1 January by overflow', () => {
  assert.deepEqual(parts(localMidnight(2025, 1, 32, 'Europe/Berlin'), 'Europe/Berlin'),
    { y: 2025, m: 2, d: 1, h: 0, mi: 0, s: 0 });
  assert.deepEqual(parts(localMidnight(2025, 12, 32, 'Europe/Berlin'), 'Europe/Berlin'),
    { y: 2026, m: 1, d: 1, h: 0, mi: 0, s: 0 });
});

test('pad', () => {
  for (const [n, want] of [[7, '07'], [0, '00'], [12, '12'], [24, '24'], [100, '100']]) {
    assert.equal(pad(n), want);
  }
});

test('hm', () => {
  const tz = 'Europe/Berlin';
  const mid = localMidnight(2025, 6, 21, tz);
  const next = localMidnight(2025, 6, 22, tz);
  const cases = [
    [null, '–'],
    [undefined, '–'],
    [mid + (5 * 60 + 7) * 60000 + 59999, '05:07'],
    [mid + (5 * 60 + 7) * 60000 + 59999.9, '05:07'],
    [mid, '00:00'],
    [next - 60000, '23:59'],
    [next - 0.001, '23:59'],
    [next, '00:00'],
  ];
  for (const [ms, want] of cases) assert.equal(hm(ms, tz), want, String(ms));
  assert.equal(hm(), '–');
});

test('WD and MON', () => {
  assert.deepEqual(WD, ['So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa']);
  assert.deepEqual(MON, ['Jan', 'Feb', 'Mär', 'Apr', 'Mai', 'Jun', 'Jul', 'Aug', 'Sep', 'Okt', 'Nov', 'Dez']);
  // 21 June 2025 read as a UTC calendar date is a Saturday.
  assert.equal(WD[new Date(Date.UTC(2025, 5, 21)).getUTCDay()], 'Sa');
});

test('formatter cache: one per zone name, nothing cached for an unknown zone', () => {
  parts(0, 'Europe/Paris');
  const f = dtfCache.get('Europe/Paris');
  assert.ok(f instanceof Intl.DateTimeFormat);
  parts(1e12, 'Europe/Paris');
  hm(2e12, 'Europe/Paris');
  assert.equal(dtfCache.get('Europe/Paris'), f);
  // Two names of one zone get two entries.
  parts(0, 'Asia/Calcutta');
  parts(0, 'Asia/Kolkata');
  assert.notEqual(dtfCache.get('Asia/Calcutta'), dtfCache.get('Asia/Kolkata'));
  const size = dtfCache.size;
  assert.throws(() => parts(0, 'Mars/Olympus'), RangeError);
  assert.throws(() => hm(0, 'Mars/Olympus'), RangeError);
  assert.throws(() => localMidnight(2025, 1, 1, 'Mars/Olympus'), RangeError);
  assert.equal(dtfCache.has('Mars/Olympus'), false);
  assert.equal(dtfCache.size, size);
});
