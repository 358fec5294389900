import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dateKey, todayKey, splitKey, dayWindow, dayMinutes, placeMinute, stripDays } from '../../web/src/screens/days.js';
import { sunDay } from '../../web/src/rules/sun.js';
import { hm } from '../../web/src/rules/time.js';

const H = 3600000;
const BER = 'Europe/Berlin';
const NY = 'America/New_York';

test('date keys', () => {
  assert.equal(dateKey(2025, 6, 1), '2025-06-01');
  assert.equal(dateKey(987, 12, 31), '0987-12-31');
  assert.deepEqual(splitKey('2025-06-21'), [2025, 6, 21]);
  const cases = [
    [Date.UTC(2025, 5, 20, 21, 59, 59), BER, '2025-06-20'],
    [Date.UTC(2025, 5, 20, 22, 0, 0), BER, '2025-06-21'],
    [Date.UTC(2025, 5, 21, 2, 0, 0), NY, '2025-06-20'],
    [Date.UTC(2025, 11, 31, 23, 30), BER, '2026-01-01'],
  ];
  for (const [now, tz, want] of cases) assert.equal(todayKey(now, tz), want, `${now} ${tz}`);
});

test('day windows: local midnights around the key, 23, 24 or 25 hours', () => {
  const cases = [
    ['2025-06-21', BER, Date.UTC(2025, 5, 20, 22), 1440],
    ['2025-03-30', BER, Date.UTC(2025, 2, 29, 23), 1380],
    ['2025-10-26', BER, Date.UTC(2025, 9, 25, 22), 1500],
    ['2025-03-09', NY, Date.UTC(2025, 2, 9, 5), 1380],
    ['2025-12-31', BER, Date.UTC(2025, 11, 30, 23), 1440],
    ['2024-02-29', 'UTC', Date.UTC(2024, 1, 29), 1440],
  ];
  for (const [key, tz, start, minutes] of cases) {
    const [s, e] = dayWindow(key, tz);
    assert.equal(s, start, key);
    assert.equal(dayMinutes(s, e), minutes, key);
  }
  // The last day of the year ends at the first midnight of the next one.
  assert.equal(dayWindow('2025-12-31', BER)[1], Date.UTC(2025, 11, 31, 23));
});

test('the slider minute of a newly chosen day', () => {
  const [s, e] = dayWindow('2025-06-21', BER);
  const sun = sunDay(s, e, 52.03, 8.53);
  const golden = Math.round((sun.goldenEveningStart - s) / 60000);
  const cases = [
    ['today: the present minute', s + 10 * H + 29.4 * 1000, s, e, sun, 600],
    ['today: rounded to the nearest minute', s + 10 * H + 30 * 1000, s, e, sun, 601],
    ['today without a city', s + 3 * H, s, e, null, 180],
    ['another day: golden evening start', s - 5 * H, s, e, sun, golden],
    ['another day without a sun day: 18 hours in', s + 30 * H, s, e, null, 1080],
    ['the last half minute of the day is clamped', e - 10 * 1000, s, e, sun, 1439],
  ];
  for (const [name, now, a, b, sd, want] of cases) assert.equal(placeMinute(now, a, b, sd), want, name);

  // Without a golden evening (polar day), 18 hours after midnight: 19:00 on the day the
  // clocks go forward, 17:00 on the day they go back.
  const polar = { goldenEveningStart: null };
  for (const [key, clock] of [['2025-03-30', '19:00'], ['2025-10-26', '17:00'], ['2025-06-21', '18:00']]) {
    const [a, b] = dayWindow(key, BER);
    const m = placeMinute(0, a, b, polar);
    assert.equal(m, 1080, key);
    assert.equal(hm(a + m * 60000, BER), clock, key);
  }
});

test('the strip: seven days from today in the page zone, across clock changes and year ends', () => {
  const fmt = (days) => days.map((d) => `${d.key} ${d.label} ${d.sub}`);
  const cases = [
    [
      'the day the clocks go forward',
      Date.UTC(2025, 2, 29, 23, 30), // 00:30 local, in the 23-hour day
      BER,
      ['2025-03-30 Heute 30. Mär', '2025-03-31 Morgen 31. Mär', '2025-04-01 Di 1. Apr', '2025-04-02 Mi 2. Apr',
        '2025-04-03 Do 3. Apr', '2025-04-04 Fr 4. Apr', '2025-04-05 Sa 5. Apr'],
    ],
    [
      'late on the day the clocks go back',
      Date.UTC(2025, 9, 26, 22, 59), // 23:59 local, in the 25-hour day
      BER,
      ['2025-10-26 Heute 26. Okt', '2025-10-27 Morgen 27. Okt', '2025-10-28 Di 28. Okt', '2025-10-29 Mi 29. Okt',
        '2025-10-30 Do 30. Okt', '2025-10-31 Fr 31. Okt', '2025-11-01 Sa 1. Nov'],
    ],
    [
      'over the year end',
      Date.UTC(2025, 11, 28, 12),
      BER,
      ['2025-12-28 Heute 28. Dez', '2025-12-29 Morgen 29. Dez', '2025-12-30 Di 30. Dez', '2025-12-31 Mi 31. Dez',
        '2026-01-01 Do 1. Jan', '2026-01-02 Fr 2. Jan', '2026-01-03 Sa 3. Jan'],
    ],
    [
      'the same moment in another zone starts a day earlier',
      Date.UTC(2025, 5, 21, 2),
      NY,
      ['2025-06-20 Heute 20. Jun', '2025-06-21 Morgen 21. Jun', '2025-06-22 So 22. Jun', '2025-06-23 Mo 23. Jun',
        '2025-06-24 Di 24. Jun', '2025-06-25 Mi 25. Jun', '2025-06-26 Do 26. Jun'],
    ],
  ];
  for (const [name, now, tz, want] of cases) assert.deepEqual(fmt(stripDays(now, tz)), want, name);
});
