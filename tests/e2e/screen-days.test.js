// The day strip and the date input in Chromium, with a fixed clock: clock-change days,
// dates outside the strip, the search's day rule and a change of time zone by the forecast.
// The sun-line labels on the map tell which day and zone the page computed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { shutdown, FIXTURES } from './harness.js';
import { withScreen, searchRoutes, searchFor, gate } from './screen-kit.js';
import { dayWindow } from '../../web/src/screens/days.js';
import { sunDay } from '../../web/src/rules/sun.js';
import { hm } from '../../web/src/rules/time.js';

after(shutdown);

const BIELEFELD = { lat: 52.03333, lon: 8.53333 };
const NEW_YORK = { lat: 40.71, lon: -74.01 };
const forecast = JSON.parse(readFileSync(path.join(FIXTURES, 'screen-forecast-bielefeld.json'), 'utf8'));

const strip = (page) =>
  page.$$eval('#days .day', (els) => els.map((e) => (e.classList.contains('on') ? '*' : '') + e.firstChild.textContent + ' ' + e.querySelector('small').textContent));
const labels = (page) => page.$$eval('.sunlabel', (els) => els.map((e) => e.textContent));
const pick = (page, key) =>
  page.$eval('#datePick', (e, v) => {
    e.value = v;
    e.dispatchEvent(new Event('change'));
  }, key);

// The labels the page must show for a city, a date key and a zone.
function wantLabels(c, key, tz) {
  const [s, e] = dayWindow(key, tz);
  const sun = sunDay(s, e, c.lat, c.lon);
  const out = [];
  if (sun.sunrise != null) out.push('Aufgang ' + hm(sun.sunrise, tz));
  if (sun.sunset != null) out.push('Untergang ' + hm(sun.sunset, tz));
  return out;
}

// A search, until its own rows show (the rows of an earlier search are marked first: a
// second search would otherwise find them there at once).
const searched = async (page, city = 'Bielefeld') => {
  await page.$$eval('#list .item', (els) => els.forEach((e) => (e.dataset.before = '1')));
  await searchFor(page, city);
  await page.waitForSelector('#list .item:not([data-before])');
};

test('before any search: today marked, other days choosable, no lines', async () => {
  await withScreen({ routes: searchRoutes(), clock: { fixed: new Date('2025-06-20T10:00:00+02:00') } }, async ({ page }) => {
    assert.deepEqual(await strip(page), ['*Heute 20. Jun', 'Morgen 21. Jun', 'So 22. Jun', 'Mo 23. Jun', 'Di 24. Jun', 'Mi 25. Jun', 'Do 26. Jun']);
    assert.equal(await page.inputValue('#datePick'), '2025-06-20');
    assert.equal(await page.getAttribute('.datepick', 'title'), 'Anderes Datum (nur Sonnenverlauf)');
    await page.click('#days .day >> nth=3');
    assert.equal((await strip(page))[3], '*Mo 23. Jun');
    assert.equal(await page.inputValue('#datePick'), '2025-06-23');
    assert.deepEqual(await labels(page), []);
    assert.equal(await page.isVisible('#introCard'), true);
    // An emptied date input changes nothing.
    await pick(page, '');
    assert.equal((await strip(page))[3], '*Mo 23. Jun');
  });
});

test('clock-change days: the strip and the sun of 23- and 25-hour days', async () => {
  const cases = [
    [
      '2025-03-30T00:30:00+01:00',
      ['*Heute 30. Mär', 'Morgen 31. Mär', 'Di 1. Apr', 'Mi 2. Apr', 'Do 3. Apr', 'Fr 4. Apr', 'Sa 5. Apr'],
      '2025-03-30',
    ],
    [
      '2025-10-26T23:59:00+01:00',
      ['*Heute 26. Okt', 'Morgen 27. Okt', 'Di 28. Okt', 'Mi 29. Okt', 'Do 30. Okt', 'Fr 31. Okt', 'Sa 1. Nov'],
      '2025-10-26',
    ],
  ];
  for (const [now, want, key] of cases) {
    await withScreen({ routes: searchRoutes(), clock: { fixed: new Date(now) } }, async ({ page }) => {
      assert.deepEqual(await strip(page), want, now);
      await searched(page);
      assert.deepEqual(await strip(page), want, `${now}: after the search`);
      assert.deepEqual(await labels(page), wantLabels(BIELEFELD, key, 'Europe/Berlin'), key);
      // The next day from the strip, then a date far outside it from the input.
      await page.click('#days .day >> nth=1');
      const next = await page.inputValue('#datePick');
      assert.deepEqual(await labels(page), wantLabels(BIELEFELD, next, 'Europe/Berlin'), next);
      await pick(page, '2025-12-31');
      assert.equal(await page.inputValue('#datePick'), '2025-12-31');
      assert.deepEqual((await strip(page)).filter((d) => d.startsWith('*')), [], 'no strip day marked');
      assert.deepEqual(await labels(page), wantLabels(BIELEFELD, '2025-12-31', 'Europe/Berlin'));
    });
  }
});

test('the search keeps a future day and turns a past one into today', async () => {
  await withScreen({ routes: searchRoutes(), clock: { fixed: new Date('2025-06-20T10:00:00+02:00') } }, async ({ page }) => {
    await page.click('#days .day >> nth=2');
    await searched(page);
    assert.equal((await strip(page))[2], '*So 22. Jun');
    assert.deepEqual(await labels(page), wantLabels(BIELEFELD, '2025-06-22', 'Europe/Berlin'));
    await pick(page, '2025-06-01');
    await searched(page);
    assert.equal((await strip(page))[0], '*Heute 20. Jun');
    assert.equal(await page.inputValue('#datePick'), '2025-06-20');
  });
});

// New York, whose forecast names its own zone (or, in the second case, a name no
// formatter knows).
const NY_CITY = { results: [{ name: 'New York', latitude: NEW_YORK.lat, longitude: NEW_YORK.lon, population: 8000000, admin1: 'New York', country: 'Vereinigte Staaten' }] };

test('a forecast in another zone re-windows the chosen day there; an unknown zone is ignored', async () => {
  const cases = [
    ['America/New_York', ['Heute 20. Jun', '*Morgen 21. Jun'], 'America/New_York'],
    ['Mars/Olympus', ['*Heute 21. Jun', 'Morgen 22. Jun'], 'Europe/Berlin'],
  ];
  for (const [zone, wantStrip, shownZone] of cases) {
    const wx = gate();
    const routes = searchRoutes({
      geo: { body: NY_CITY },
      wx: async () => {
        await wx.wait();
        return { body: { ...forecast, timezone: zone } };
      },
    });
    // 02:00 in Berlin is still the evening before in New York.
    await withScreen({ routes, clock: { fixed: new Date('2025-06-21T02:00:00+02:00') } }, async ({ page }) => {
      await searched(page, 'New York');
      assert.deepEqual((await strip(page)).slice(0, 2), ['*Heute 21. Jun', 'Morgen 22. Jun'], 'before the forecast');
      assert.deepEqual(await labels(page), wantLabels(NEW_YORK, '2025-06-21', 'Europe/Berlin'));
      wx.open();
      await page.waitForFunction(() => document.querySelector('#list .best span'));
      assert.deepEqual((await strip(page)).slice(0, 2), wantStrip, zone);
      assert.equal(await page.inputValue('#datePick'), '2025-06-21');
      assert.deepEqual(await labels(page), wantLabels(NEW_YORK, '2025-06-21', shownZone), zone);
      // Later clock texts keep working.
      await page.click('#days .day >> nth=2');
      const key = await page.inputValue('#datePick');
      assert.deepEqual(await labels(page), wantLabels(NEW_YORK, key, shownZone), key);
    });
  }
});
