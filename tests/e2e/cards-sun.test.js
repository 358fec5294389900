// The sun card in Chromium: its tiles, chart and readouts against the sun rules for a
// fixed city and date, polar night, the slider and the chart drag at both edges on days
// of 24, 23 and 25 hours, and the batching of many slider inputs into one frame.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { shutdown } from './harness.js';
import { DOWN, mapAtRest } from './screen-kit.js';
import { withCards, cardRoutes, searchBielefeld, frames, CITY } from './cards-kit.js';
import { dayWindow } from '../../web/src/screens/days.js';
import { sunDay, sunPos, dirName } from '../../web/src/rules/sun.js';
import { hm } from '../../web/src/rules/time.js';
import { chartGeo, readouts } from '../../web/src/screens/cards/suncard.js';

after(shutdown);

const TZ = 'Europe/Berlin';
const f1 = (v) => (Math.round(v * 10) / 10).toFixed(1);

const sunCard = (page) =>
  page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const slider = q('#slider');
    return {
      hidden: q('#sunCard').hidden,
      heading: q('#sunCard h3').textContent,
      tiles: [...document.querySelectorAll('#sunCard .times .tm')].map((t) => [t.className, t.querySelector('small').textContent, t.querySelector('b').textContent]),
      slider: [slider.min, slider.max, slider.value, slider.getAttribute('aria-label')],
      time: q('#sunTime').textContent,
      phase: [q('#sunPhase').textContent, q('#sunPhase').className],
      values: [q('#sunAlt').textContent, q('#sunAz').textContent, q('#sunShadow').textContent],
      note: q('#sunCard > .muted').textContent,
      ticks: [...document.querySelectorAll('#sunSvg text[font-size="9"]')].map((t) => [t.textContent, Number(t.getAttribute('x'))]),
      marker: [q('#sunCurLine').getAttribute('x1'), q('#sunCurLine').getAttribute('x2'), q('#sunCurDot').getAttribute('cx'), q('#sunCurDot').getAttribute('cy')],
      horizonLabel: Number([...document.querySelectorAll('#sunSvg text')].find((t) => t.textContent === 'Horizont').getAttribute('y')),
    };
  });

// What the card must show for city `c` on day `key` at minute `minute`, by the sun rules.
function expected(c, key, minute) {
  const [a, b] = dayWindow(key, TZ);
  const s = sunDay(a, b, c.lat, c.lon);
  const t = (ms) => hm(ms, TZ);
  const dir = (ms) => (ms == null ? '' : ' · ' + dirName(sunPos(ms, c.lat, c.lon).az));
  const at = a + minute * 60000;
  const pos = sunPos(at, c.lat, c.lon);
  const r = readouts(pos);
  const geo = chartGeo(a, b, s.noonAlt);
  return {
    tiles: [
      ['tm blue', 'Blue Hour morgens', t(s.civilDawn) + ' – ' + t(s.blueEnd)],
      ['tm gold', 'Golden Hour morgens', t(s.blueEnd) + ' – ' + t(s.goldenMorningEnd)],
      ['tm sun', 'Sonnenaufgang' + dir(s.sunrise), t(s.sunrise)],
      ['tm sun', 'Sonnenuntergang' + dir(s.sunset), t(s.sunset)],
      ['tm gold', 'Golden Hour abends', t(s.goldenEveningStart) + ' – ' + t(s.blueStart)],
      ['tm blue', 'Blue Hour abends', t(s.blueStart) + ' – ' + t(s.civilDusk)],
    ],
    time: t(at) + ' Uhr',
    phase: [r.phase, r.phaseClass],
    values: [r.alt, r.az, r.shadow],
    note: `Höchststand ${t(s.noon)} Uhr mit ${Math.round(s.noonAlt)}°. Die weiße Linie auf der Karte zeigt, woher das Licht kommt. Regler oder Kurve ziehen.`,
    marker: [f1(geo.x(at)), f1(geo.x(at)), f1(geo.x(at)), f1(Math.min(106, Math.max(10, geo.y(pos.alt))))],
    horizonLabel: Number(f1(geo.y(0) - 3)),
    sun: s,
    window: [a, b],
  };
}

test('tiles, chart and readouts follow the sun rules for Bielefeld on 20 June 2025', async () => {
  await withCards({}, async ({ page }) => {
    assert.equal(await page.$eval('#sunCard', (e) => e.hidden), true, 'hidden before a city');
    await searchBielefeld(page);
    await page.waitForSelector('#sunCard:not([hidden]) #sunTime');
    const card = await sunCard(page);
    const want = expected(CITY, '2025-06-20', 600);
    assert.equal(card.heading, 'Sonnenverlauf');
    assert.deepEqual(card.tiles, want.tiles);
    // Spot checks of the rules' values themselves.
    assert.deepEqual(card.tiles.map((t) => t[2]).slice(2, 4), ['05:05', '21:49']);
    assert.deepEqual(card.tiles.map((t) => t[1]).slice(2, 4), ['Sonnenaufgang · NO', 'Sonnenuntergang · NW']);
    assert.deepEqual(card.slider, ['0', '1439', '600', 'Uhrzeit'], 'the present moment, 10:00');
    assert.equal(card.time, '10:00 Uhr');
    assert.deepEqual([card.time, card.phase, card.values, card.note, card.marker], [want.time, want.phase, want.values, want.note, want.marker]);
    assert.equal(card.horizonLabel, want.horizonLabel);
    assert.deepEqual(card.ticks, [['00', 10], ['03', 37.5], ['06', 75], ['09', 112.5], ['12', 150], ['15', 187.5], ['18', 225], ['21', 262.5], ['24', 288]]);
  });
});

const TROMSO = { lat: 69.6492, lon: 18.9553 };
const tromsoGeo = {
  body: {
    results: [{ name: 'Tromsø', latitude: TROMSO.lat, longitude: TROMSO.lon, country: 'Norwegen', admin1: 'Troms', timezone: 'Europe/Oslo', population: 77000 }],
  },
};
const nothing = { body: { version: 0.6, elements: [] } };
const noArticles = { body: { batchcomplete: '', query: { pages: {} } } };

// Moves the slider with the keyboard and waits for the frame.
async function sliderKey(page, key) {
  await page.focus('#slider');
  await page.keyboard.press(key);
  await frames(page);
}

// Counts the white light line on the map.
const lightLines = (page) => page.$$eval('#map .leaflet-overlay-pane path[stroke="#FFFFFF"]', (p) => p.length);

test('polar night: no sunrise or sunset, scale top 20°, phase and light line follow the altitude', async () => {
  const clock = { fixed: new Date('2025-12-20T10:00:00+01:00') };
  const routes = cardRoutes({ geo: tromsoGeo, osm: nothing, wiki: noArticles, wx: DOWN });
  await withCards({ routes, clock }, async ({ page }) => {
    await page.fill('#city', 'Tromsø');
    await page.click('#goBtn');
    await page.waitForSelector('#sunCard:not([hidden]) #sunTime');
    const want = expected(TROMSO, '2025-12-20', 600);
    assert.ok(want.sun.noonAlt < 0 && want.sun.sunrise == null && want.sun.sunset == null, 'the fixture day is a polar night');
    const card = await sunCard(page);
    assert.deepEqual(card.tiles, want.tiles);
    assert.deepEqual(card.tiles.slice(2, 4), [['tm sun', 'Sonnenaufgang', '–'], ['tm sun', 'Sonnenuntergang', '–']]);
    assert.equal(card.horizonLabel, 67, 'y(0) − 3 with the scale from −12° to 20°');
    assert.deepEqual([card.phase, card.values, card.marker], [want.phase, want.values, want.marker]);

    // Near noon the sun stands in the golden band below the horizon: phase and line show it.
    const noonMinute = Math.round((want.sun.noon - want.window[0]) / 60000);
    await page.$eval('#slider', (s, v) => {
      s.value = String(v);
      s.dispatchEvent(new Event('input', { bubbles: true }));
    }, noonMinute);
    await frames(page);
    const noon = await sunCard(page);
    assert.deepEqual(noon.phase, ['Golden Hour', 'phase ph-gold']);
    assert.deepEqual(noon.values, expected(TROMSO, '2025-12-20', noonMinute).values);
    assert.equal(await lightLines(page), 1);
    await sliderKey(page, 'Home');
    assert.deepEqual((await sunCard(page)).phase, ['Nacht', 'phase ph-night']);
    assert.equal(await lightLines(page), 0, 'no light line in the night');
    // The failed city forecast leaves the weather card with its message.
    await page.waitForFunction(() => document.querySelector('#wxCard .muted')?.textContent === 'Wetter konnte nicht geladen werden.');
  });
});

// Drags across the chart from its middle to `toX` (page coordinates) and releases there.
async function drag(page, toX) {
  const r = await page.$eval('#sunSvg', (e) => {
    const b = e.getBoundingClientRect();
    return { x: b.left, y: b.top, w: b.width, h: b.height };
  });
  const y = r.y + r.h / 2;
  await page.mouse.move(r.x + r.w / 2, y);
  await page.mouse.down();
  await page.mouse.move((r.x + r.w / 2 + toX(r)) / 2, y + 40, { steps: 3 });
  await page.mouse.move(toX(r), y + 120, { steps: 3 });
  await page.mouse.up();
  await frames(page);
  return r;
}

test('slider and chart drag reach both ends of days of 24, 23 and 25 hours', async () => {
  const days = [
    ['2025-06-20', '1439', ['00', '03', '06', '09', '12', '15', '18', '21', '24']],
    ['2025-03-30', '1379', ['00', '03', '06', '09', '12', '15', '18', '21']],
    ['2025-10-26', '1499', ['00', '03', '06', '09', '12', '15', '18', '21', '24']],
  ];
  await withCards({}, async ({ page }) => {
    await searchBielefeld(page);
    await page.waitForSelector('#sunCard:not([hidden]) #sunTime');
    for (const [key, max, labels] of days) {
      await page.fill('#datePick', key);
      await page.dispatchEvent('#datePick', 'change');
      await page.waitForFunction((m) => document.querySelector('#slider')?.max === m, max);
      const card = await sunCard(page);
      assert.deepEqual(card.ticks.map(([l]) => l), labels, key);
      assert.equal(card.ticks.at(-1)[1], key === '2025-03-30' ? Number(f1((21 * 60 / 1380) * 300)) : 288, key);
      const M = Number(max);

      // Drag beyond the left edge, then beyond the right edge: the pointer stays captured.
      await drag(page, (r) => r.x - 80);
      let now = await sunCard(page);
      assert.equal(now.slider[2], '0', key);
      assert.deepEqual([now.time, now.values, now.marker], [expected(CITY, key, 0).time, expected(CITY, key, 0).values, expected(CITY, key, 0).marker], key);
      await drag(page, (r) => r.x + r.w + 200);
      now = await sunCard(page);
      assert.equal(now.slider[2], max, key);
      const end = expected(CITY, key, M);
      assert.deepEqual([now.time, now.values, now.marker], [end.time, end.values, end.marker], key);
      assert.equal(now.time, '23:59 Uhr', key);

      // A press on the chart applies its position at once, without a move.
      const r = await page.$eval('#sunSvg', (e) => e.getBoundingClientRect().toJSON());
      await page.mouse.click(r.left + r.width / 4, r.top + r.height / 2);
      await frames(page);
      assert.equal((await sunCard(page)).slider[2], String(Math.round(0.25 * M)), key);

      // The slider's own keys reach both ends too.
      await sliderKey(page, 'Home');
      assert.deepEqual((await sunCard(page)).slider.slice(2, 3), ['0']);
      assert.equal((await sunCard(page)).time, '00:00 Uhr');
      await sliderKey(page, 'End');
      assert.deepEqual((await sunCard(page)).slider.slice(2, 3), [max]);
      assert.equal((await sunCard(page)).time, '23:59 Uhr');
    }
  });
});

test('many slider inputs before a frame draw once, with the last value', async () => {
  await withCards({}, async ({ page }) => {
    await searchBielefeld(page);
    await page.waitForSelector('#wxRow .wh.cur');
    await mapAtRest(page); // the fitted view: a moving map redraws the lines on its own
    const result = await page.evaluate(async () => {
      const slider = document.querySelector('#slider');
      const time = document.querySelector('#sunTime');
      const pane = document.querySelector('#map .leaflet-overlay-pane');
      let timeWrites = 0;
      let added = 0;
      // Writes of path data, per path: a line moved in place is written, not added anew.
      const pathWrites = new Map();
      const mo1 = new MutationObserver((rs) => (timeWrites += rs.length));
      mo1.observe(time, { childList: true, characterData: true, subtree: true });
      const mo2 = new MutationObserver((rs) =>
        rs.forEach((r) => {
          added += r.addedNodes.length;
          if (r.type === 'attributes') pathWrites.set(r.target, (pathWrites.get(r.target) || 0) + 1);
        }));
      mo2.observe(pane, { childList: true, subtree: true, attributes: true, attributeFilter: ['d'] });
      const before = time.textContent;
      for (let v = 100; v <= 1000; v += 10) {
        slider.value = String(v);
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      }
      const sameTask = time.textContent;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      await new Promise((r) => setTimeout(r, 0));
      mo1.disconnect();
      mo2.disconnect();
      return {
        before, sameTask, after: time.textContent, timeWrites, added, mostWrites: Math.max(0, ...pathWrites.values()),
        lines: pane.querySelectorAll('path').length,
        cur: [...document.querySelectorAll('#wxRow .wh.cur')].map((t) => t.querySelector('small').textContent),
      };
    });
    assert.equal(result.sameTask, result.before, 'nothing is drawn before the frame');
    assert.equal(result.after, '16:40 Uhr');
    assert.equal(result.timeWrites, 1, 'the readout was written once');
    assert.ok(result.added <= result.lines && result.mostWrites <= 1, `the sun lines were drawn once: ${JSON.stringify(result)}`);
    assert.deepEqual(result.cur, ['16']);
  });
});

test('a change of day leaves the sun card as a card written afresh for that day', async () => {
  // Strip days, then free dates of 23 and 25 hours and back: the chart's scale changes too.
  const keys = ['2025-06-22', '2025-06-23', '2025-03-30', '2025-10-26', '2025-12-21', '2025-06-21'];
  await withCards({}, async ({ page }) => {
    await searchBielefeld(page);
    await page.waitForSelector('#sunCard:not([hidden]) #sunTime');
    for (const key of keys) {
      await page.fill('#datePick', key);
      await page.dispatchEvent('#datePick', 'change');
      await frames(page);
      const patched = await page.$eval('#sunCard', (c) => c.innerHTML);
      // Without its chart the card is written afresh at the next redraw of the same day.
      await page.$eval('#sunSvg', (s) => s.remove());
      await page.dispatchEvent('#datePick', 'change');
      await page.waitForSelector('#sunSvg');
      await frames(page);
      assert.equal(patched, await page.$eval('#sunCard', (c) => c.innerHTML), key);
    }
  });
});
