// The weather card in Chromium with made-up forecasts: tiles, light bands, score bars,
// the verdict, the gust and rain warnings, a tap on a tile, a spot's own forecast, and the
// notes while the forecast loads, after it failed and beyond the forecast's days.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { shutdown } from './harness.js';
import { gate, DOWN } from './screen-kit.js';
import { withCards, cardRoutes, searchBielefeld, selectSpot, frames, CITY } from './cards-kit.js';
import { wxAnswer, CALM } from '../page/wx-answer.js';
import { dayWindow } from '../../web/src/screens/days.js';
import { sunDay, sunPos } from '../../web/src/rules/sun.js';
import { slotTimes } from '../../web/src/rules/slots.js';
import { shootScore, scoreLabel } from '../../web/src/rules/weather.js';

after(shutdown);

const H = 3600000;
const TZ = 'Europe/Berlin';
const DAY = (key) => dayWindow(key, TZ);
const [D0] = DAY('2025-06-20');
const sunOf = (key) => sunDay(...DAY(key), CITY.lat, CITY.lon);
const hourStart = (key, h) => DAY(key)[0] + h * H;

// The forecast answer of the city: seven days from 20 June, calm unless `at` says otherwise.
const cityWx = (at = () => ({})) => wxAnswer(D0, 7 * 24, at);
// Forecast route: the city's answer, and `spot` for any other point (or the city's).
const wxRoute = (city, spot = city) => (req, url) => ({ body: url.searchParams.get('latitude') === '52.0333' ? city : spot });

const wxCard = (page) =>
  page.evaluate(() => {
    const card = document.querySelector('#wxCard');
    const row = card.querySelector('#wxRow');
    return {
      hidden: card.hidden,
      intro: document.querySelector('#introCard').hidden,
      heading: card.querySelector('h3')?.textContent,
      text: card.textContent,
      verdict: card.querySelector('.verdict') && {
        label: card.querySelector('.verdict .big').textContent,
        color: card.querySelector('.verdict .big').style.color,
        side: card.querySelector('.verdict b').textContent,
        detail: card.querySelector('.verdict small').textContent,
      },
      tiles: row
        ? [...row.querySelectorAll('.wh')].map((t) => ({
          cls: t.className,
          t: Number(t.dataset.t),
          title: t.title,
          hour: t.querySelector('small').textContent,
          icon: !!t.querySelector('svg'),
          tp: t.querySelector('.tp').textContent,
          r: t.querySelector('.r').textContent,
          w: t.querySelector('.w').textContent,
          sc: t.querySelector('.sc').getAttribute('style'),
        }))
        : null,
      legend: [...card.querySelectorAll(':scope > .muted')].map((m) => m.textContent),
      warnings: [...card.querySelectorAll('.warn')].map((w) => w.textContent),
      scroll: row ? row.scrollLeft : null,
    };
  });

// The light band of the hour starting at `t` by the sun rules.
function band(t) {
  const alt = sunPos(t + H / 2, CITY.lat, CITY.lon).alt;
  return alt >= -4 && alt < 6 ? 'gold' : alt >= -6 && alt < -4 ? 'blue' : null;
}

const LEGEND = 'Oben gelb = Golden Hour, blau = Blue Hour. Balken unten = Drehwetter. Antippen springt zur Uhrzeit.';

test('tiles, light bands, score bars, verdict and legend of a calm day with gaps in the data', async () => {
  const t13 = hourStart('2025-06-20', 13);
  const t2 = hourStart('2025-06-20', 2);
  const odd = { [t13]: { tp: 21.4, pp: undefined, ws: 12.5, wg: 20, cc: 40, vis: undefined, code: 61 }, [t2]: { tp: undefined, ws: undefined, wg: undefined, cc: undefined, code: undefined } };
  const routes = cardRoutes({ wx: wxRoute(cityWx((i, t) => odd[t] ?? {})) });
  await withCards({ routes }, async ({ page }) => {
    let card = await wxCard(page);
    assert.deepEqual([card.hidden, card.intro], [true, false], 'before a city: no weather card, the start card');
    await searchBielefeld(page);
    await page.waitForSelector('#wxRow .wh');
    card = await wxCard(page);
    assert.deepEqual([card.hidden, card.intro], [false, true]);
    assert.equal(card.heading, 'Wetter & Drehtag');
    assert.deepEqual(card.verdict, { label: 'Top', color: 'rgb(180, 138, 247)', side: 'Golden Hour abends', detail: 'Klar · 18° · Wolken 0 % · Wind 5 km/h' });
    assert.deepEqual(card.legend, [LEGEND]);
    assert.deepEqual(card.warnings, []);
    assert.equal(card.tiles.length, 24);
    card.tiles.forEach((tile, k) => {
      const t = D0 + k * H;
      const b = band(t);
      assert.equal(tile.t, t);
      assert.equal(tile.hour, String(k).padStart(2, '0'));
      assert.equal(tile.cls.replace(' cur', ''), b ? `wh ${b}` : 'wh', `band of ${tile.hour}`);
      assert.ok(tile.icon);
      const h = { ...CALM, ...(odd[t] ?? {}) };
      const [, color] = scoreLabel(shootScore({ ...h, pp: h.pp ?? null }, b != null));
      assert.equal(tile.sc, `background:${color}`, `score bar of ${tile.hour}`);
    });
    assert.ok(card.tiles.some((t) => t.cls.includes('gold')) && card.tiles.some((t) => t.cls.includes('blue')), 'both bands occur');
    const tile = (k) => card.tiles[k];
    assert.deepEqual([tile(13).tp, tile(13).r, tile(13).w, tile(13).title], ['21°', '0 %', '13 km/h', 'Regen · Wolken 40 % · Böen 20 km/h']);
    assert.deepEqual([tile(14).tp, tile(14).r, tile(14).w, tile(14).title], ['18°', '0 %', '5 km/h', 'Klar · Wolken 0 % · Böen 10 km/h · Sicht 30 km']);
    assert.deepEqual([tile(2).tp, tile(2).w, tile(2).title], ['–', '–', '– · Wolken – % · Böen – km/h · Sicht 30 km']);
    assert.doesNotMatch(card.text, /NaN|undefined|null/);

    // The current hour (the present moment, 10:00) is marked and centred in the strip.
    assert.deepEqual(card.tiles.filter((t) => t.cls.includes('cur')).map((t) => t.hour), ['10']);
    const centred = await page.$eval('#wxRow', (row) => {
      const cur = row.querySelector('.cur');
      return cur.offsetLeft - row.offsetLeft - row.clientWidth / 2 + 26;
    });
    assert.ok(Math.abs(card.scroll - centred) <= 1, `${card.scroll} vs ${centred}`);
  });
});

test('verdict sides and the gust and rain warnings, day by day', async () => {
  // Each strip day holds one case.
  const keys = ['2025-06-21', '2025-06-22', '2025-06-23', '2025-06-24'];
  const light = (key, t) => {
    const s = sunOf(key);
    return t >= s.sunrise && t <= s.sunset;
  };
  const firstLight = (key) => {
    const s = sunOf(key);
    return Math.ceil((s.sunrise - D0) / H) * H + D0;
  };
  const hourOfSlot = (key, slot) => Math.floor(slotTimes(sunOf(key))[slot] / H) * H;
  const plan = {
    // 39.6 km/h at night: no gust warning; every daylight hour at 60 %: the rain warning.
    [keys[0]]: (t) => ({ wg: t === hourStart(keys[0], 3) ? 39.6 : 10, pp: light(keys[0], t) ? 60 : 0 }),
    // 40 km/h at night: the warning; one daylight hour at 59 %: no rain warning.
    [keys[1]]: (t) => ({ wg: t === hourStart(keys[1], 2) ? 40 : 10, pp: t === firstLight(keys[1]) ? 59 : light(keys[1], t) ? 80 : 0 }),
    // Rain only in the dark: no warning. A cloudy evening golden hour: the morning wins.
    [keys[2]]: (t) => ({ pp: t < sunOf(keys[2]).civilDawn || t >= sunOf(keys[2]).civilDusk ? 100 : 0, cc: t === hourOfSlot(keys[2], 'ge') ? 95 : 30, tp: 12.5, ws: 7.5 }),
    // A gust of 41.5 km/h is named rounded.
    [keys[3]]: (t) => ({ wg: t === hourStart(keys[3], 15) ? 41.5 : 10 }),
  };
  const at = (i, t) => {
    for (const key of keys) {
      const [a, b] = DAY(key);
      if (t >= a && t < b) return plan[key](t);
    }
    return {};
  };
  const routes = cardRoutes({ wx: wxRoute(cityWx(at)) });
  const want = [
    // Daylight rain spoils the evening golden hour, not the morning one before sunrise.
    [keys[0], 'Golden Hour morgens', [], ['Ganztags hohe Regenwahrscheinlichkeit, Regenschutz einpacken.']],
    [keys[1], 'Golden Hour morgens', ['Achtung Drohne: Böen bis 40 km/h an diesem Tag.'], []],
    [keys[2], 'Golden Hour morgens', [], []],
    [keys[3], 'Golden Hour abends', ['Achtung Drohne: Böen bis 42 km/h an diesem Tag.'], []],
  ];
  await withCards({ routes }, async ({ page }) => {
    await searchBielefeld(page);
    await page.waitForSelector('#wxRow .wh');
    for (const [key, side, gust, rain] of want) {
      await page.click(`#days .day[data-key="${key}"]`);
      await page.waitForFunction((t) => document.querySelector('#wxRow .wh')?.dataset.t === String(t), DAY(key)[0]);
      const card = await wxCard(page);
      assert.equal(card.verdict.side, side, key);
      assert.deepEqual(card.warnings, [...gust, ...rain], key);
    }
    const card = await wxCard(page);
    assert.ok(card.tiles.length === 24);
    await page.click(`#days .day[data-key="${keys[2]}"]`);
    await page.waitForFunction((t) => document.querySelector('#wxRow .wh')?.dataset.t === String(t), DAY(keys[2])[0]);
    const morning = (await wxCard(page)).verdict;
    assert.deepEqual(morning, { label: 'Top', color: 'rgb(180, 138, 247)', side: 'Golden Hour morgens', detail: 'Klar · 13° · Wolken 30 % · Wind 8 km/h' });
  });
});

test('a tap on a tile sets the slider to the middle of its hour without scrolling the strip', async () => {
  await withCards({ routes: cardRoutes({ wx: wxRoute(cityWx()) }) }, async ({ page }) => {
    await searchBielefeld(page);
    await page.waitForSelector('#wxRow .wh.cur');
    const before = (await wxCard(page)).scroll;
    // A click that does not first scroll the tile into view, as a tap on a visible tile.
    await page.$eval(`#wxRow .wh[data-t="${D0 + 14 * H}"]`, (t) => t.click());
    await frames(page);
    const card = await wxCard(page);
    assert.deepEqual(card.tiles.filter((t) => t.cls.includes('cur')).map((t) => t.hour), ['14']);
    assert.equal(card.scroll, before);
    assert.deepEqual(
      await page.evaluate(() => [document.querySelector('#slider').value, document.querySelector('#sunTime').textContent]),
      ['870', '14:30 Uhr'],
    );
  });
});

test('a selected spot’s own forecast replaces the city’s', async () => {
  const spot = wxAnswer(D0, 7 * 24, () => ({ tp: 25 }));
  await withCards({ routes: cardRoutes({ wx: wxRoute(cityWx(), spot) }) }, async ({ page }) => {
    await searchBielefeld(page);
    await page.waitForSelector('#wxRow .wh');
    assert.equal((await wxCard(page)).tiles[0].tp, '18°');
    await selectSpot(page, 'n1002');
    await page.waitForFunction(() => document.querySelector('#wxCard h3').textContent === 'Wetter an dieser Location');
    const card = await wxCard(page);
    assert.ok(card.tiles.every((t) => t.tp === '25°'));
    // The hour of the spot's best time is marked and brought into the middle of the strip.
    const [cur, centred, minute] = await page.evaluate(() => {
      const row = document.querySelector('#wxRow');
      const c = row.querySelector('.cur');
      return [c.querySelector('small').textContent, c.offsetLeft - row.offsetLeft - row.clientWidth / 2 + 26, Number(document.querySelector('#slider').value)];
    });
    assert.equal(cur, String(Math.floor(minute / 60)).padStart(2, '0'));
    const max = await page.$eval('#wxRow', (r) => r.scrollWidth - r.clientWidth);
    assert.ok(Math.abs(card.scroll - Math.min(max, Math.max(0, centred))) <= 1);
  });
});

test('notes without hours: loading, failed, and beyond the forecast days', async () => {
  const LOADING = 'Wetter wird geladen …';
  const LATER = 'Für dieses Datum gibt es noch keine Vorhersage (nur 7 Tage im Voraus). Sonnenverlauf und Licht stimmen trotzdem.';
  const note = (page) => page.evaluate(() => [document.querySelector('#wxCard h3')?.textContent, document.querySelector('#wxCard .muted')?.textContent]);
  const g = gate();
  const held = async () => {
    await g.wait();
    return { body: cityWx() };
  };
  await withCards({ routes: cardRoutes({ wx: held }) }, async ({ page }) => {
    await searchBielefeld(page);
    await page.waitForSelector('#wxCard:not([hidden])');
    assert.deepEqual(await note(page), ['Wetter', LOADING]);
    await page.fill('#datePick', '2025-06-30');
    await page.dispatchEvent('#datePick', 'change');
    assert.deepEqual(await note(page), ['Wetter', LOADING]);
    g.open();
    await page.waitForFunction((t) => document.querySelector('#wxCard .muted')?.textContent === t, LATER);
    assert.equal(await page.$('#wxRow'), null);
    assert.equal(await page.$eval('#sunCard', (c) => c.hidden), false, 'the sun card stays');
  });
  await withCards({ routes: cardRoutes({ wx: DOWN }) }, async ({ page }) => {
    await searchBielefeld(page);
    await page.waitForFunction(() => document.querySelector('#wxCard .muted')?.textContent === 'Wetter konnte nicht geladen werden.');
    assert.deepEqual(await note(page), ['Wetter', 'Wetter konnte nicht geladen werden.']);
  });
});

test('a change of day leaves the weather card as a card written afresh for that day', async () => {
  // Every hour differs from the one before: values, icons, score colours, titles, warnings.
  const CODES = [0, 1, 2, 3, 45, 61, 71, 95];
  const vary = (i) => ({ tp: (i * 7) % 31 - 5, pp: (i * 13) % 101, ws: (i * 5) % 37, wg: (i * 11) % 61, cc: (i * 17) % 101, code: CODES[i % CODES.length], vis: i % 4 ? 20000 + i : undefined });
  const keys = ['2025-06-21', '2025-06-22', '2025-06-25', '2025-06-20', '2025-06-26'];
  await withCards({ routes: cardRoutes({ wx: wxRoute(cityWx((i) => vary(i))) }) }, async ({ page }) => {
    await searchBielefeld(page);
    await page.waitForSelector('#wxRow .wh');
    for (const key of keys) {
      await page.click(`#days .day[data-key="${key}"]`);
      await page.waitForFunction((t) => document.querySelector('#wxRow .wh')?.dataset.t === String(t), DAY(key)[0]);
      await frames(page);
      const patched = await page.$eval('#wxCard', (c) => c.innerHTML);
      // Without its strip the card is written afresh at the next redraw of the same day.
      await page.$eval('#wxRow', (r) => r.remove());
      await page.click(`#days .day[data-key="${key}"]`);
      await page.waitForSelector('#wxRow .wh');
      await frames(page);
      assert.equal(patched, await page.$eval('#wxCard', (c) => c.innerHTML), key);
    }
  });
});
