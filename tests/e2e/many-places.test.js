// A city with 200 places: the list builds only the rows in and near its visible part while
// the others stand in at their exact height, and the pins, drawn as one layer of the map's
// own, keep the title, focus, hover rise and click of a library marker.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { shutdown } from './harness.js';
import { withScreen, searchRoutes, searchFor, mapAtRest } from './screen-kit.js';
import { gridPlaces } from './places-grid.js';
import { COMMONS_API, WIKIDATA_API, GOOGLE_MAPS_EMBED } from '../../web/src/core/config.js';

after(shutdown);

const NOW = new Date('2025-06-20T10:00:00+02:00');
const N = 200;
const OSM = gridPlaces(N);
const hostPath = (address) => new URL(address).host + new URL(address).pathname;
const routes = {
  ...searchRoutes({ osm: { body: OSM }, wiki: { body: { batchcomplete: '', query: { pages: {} } } } }),
  // What a selection asks for: nothing found.
  [hostPath(COMMONS_API)]: { body: { batchcomplete: '' } },
  [hostPath(WIKIDATA_API)]: { body: { entities: {} } },
  [hostPath(GOOGLE_MAPS_EMBED + '/maps')]: { contentType: 'text/html', body: '<!DOCTYPE html><title>map</title>' },
};

async function searched(page) {
  await searchFor(page, 'Bielefeld');
  await page.waitForFunction((n) => document.querySelectorAll('#map .pin').length === n && !document.querySelector('.more-load'), N);
  await mapAtRest(page); // the fitted view
}

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// The built rows: [id, name, top in the list's content], and the list's visible part.
const builtRows = (page) =>
  page.evaluate(() => {
    const list = document.getElementById('list');
    const top = list.getBoundingClientRect().top + list.clientTop - list.scrollTop;
    return {
      rows: [...list.querySelectorAll('.item')].map((e) => [e.dataset.id, e.querySelector('.n').textContent, e.getBoundingClientRect().top - top, e.getBoundingClientRect().height]),
      scrollTop: list.scrollTop,
      view: list.clientHeight,
      scrollHeight: list.scrollHeight,
    };
  });

test('the list builds the rows in and near view, the others stand in at their exact height', async () => {
  await withScreen({ routes, flow: NOW }, async ({ page }) => {
    await searched(page);
    const seen = new Map();
    const heights = new Set();
    // Down the list a visible height at a time, then up again by larger jumps.
    const steps = [];
    for (let y = 0; y < 30000; y += 500) steps.push(y);
    steps.push(1e6, 7000, 3000, 0);
    for (const where of steps) {
      await page.evaluate((y) => (document.getElementById('list').scrollTop = y), where);
      await frames(page);
      await frames(page);
      const b = await builtRows(page);
      heights.add(b.scrollHeight);
      assert.ok(b.rows.length > 0 && b.rows.length < N / 2, `${where}: ${b.rows.length} rows built`);
      // The visible part is covered by built rows.
      const first = b.rows[0][2];
      const last = b.rows.at(-1)[2] + b.rows.at(-1)[3];
      assert.ok(first <= b.scrollTop + 6 && last >= Math.min(b.scrollTop + b.view, b.scrollHeight - 6) - 0.5, `${where}: ${first}..${last} covers ${b.scrollTop}+${b.view}`);
      for (const [id, name, top, h] of b.rows) {
        if (seen.has(id)) assert.ok(Math.abs(seen.get(id).top - top) < 0.01, `${where}: ${name} stays at its place`);
        seen.set(id, { name, top, h });
      }
    }
    assert.equal(heights.size, 1, 'the list keeps its height wherever it is scrolled');
    // Every place has one row; laid end to end from the first, no gap and no overlap.
    const all = [...seen.values()].sort((a, b) => a.top - b.top);
    assert.equal(all.length, N);
    for (let i = 1; i < all.length; i++) {
      assert.ok(Math.abs(all[i].top - (all[i - 1].top + all[i - 1].h)) < 0.01, `${all[i].name} follows ${all[i - 1].name}`);
    }
  });
});

test('the rows that arrive cover the list\'s visible part in the frame they arrive in, wide and narrow', async () => {
  // At the moment the rows are put in (before any animation frame), laid out there and then.
  const watch = () => {
    window.__atArrival = null;
    addEventListener('DOMContentLoaded', () => {
      const list = document.getElementById('list');
      new MutationObserver(() => {
        if (window.__atArrival || !list.querySelector('.item') || document.querySelector('.more-load')) return;
        const top = list.getBoundingClientRect().top + list.clientTop - list.scrollTop;
        const rows = [...list.querySelectorAll('.item')].map((e) => e.getBoundingClientRect());
        window.__atArrival = {
          built: rows.length,
          first: rows[0].top - top,
          last: rows.at(-1).bottom - top,
          view: list.clientHeight,
          scrollTop: list.scrollTop,
        };
      }).observe(list, { childList: true });
    });
  };
  for (const [width, height] of [[1440, 900], [1920, 1080], [800, 900]]) {
    await withScreen({ routes, flow: NOW, width, height, beforeLoad: (h) => h.context.addInitScript(watch) }, async ({ page }) => {
      await searchFor(page, 'Bielefeld');
      await page.waitForFunction(() => window.__atArrival);
      const a = await page.evaluate(() => window.__atArrival);
      assert.ok(a.built < N / 2, `${width}×${height}: ${a.built} rows built`);
      assert.ok(a.first <= a.scrollTop + 6 && a.last >= a.scrollTop + a.view, `${width}×${height}: rows ${a.first}..${a.last} cover ${a.scrollTop}+${a.view}`);
    });
  }
});

test('a pin whose row is not built scrolls the list to its row, built and marked', async () => {
  await withScreen({ routes, flow: NOW }, async ({ page }) => {
    await searched(page);
    const built = new Set((await builtRows(page)).rows.map(([, name]) => name));
    const names = await page.$$eval('#map .leaflet-marker-icon[title]', (els) => els.map((e) => e.title));
    const far = names.filter((n) => !built.has(n));
    assert.ok(far.length > 0);
    for (const name of [far.at(-1), far[0]]) {
      await page.$eval(`#map .leaflet-marker-icon[title="${name}"]`, (e) => e.click());
      await page.waitForFunction((n) => {
        const row = document.querySelector('#list .item.on');
        if (!row || row.querySelector('.n').textContent !== n) return false;
        const l = document.getElementById('list').getBoundingClientRect();
        const r = row.getBoundingClientRect();
        return r.top >= l.top - 1 && r.bottom <= l.bottom + 1;
      }, name);
      assert.deepEqual(await page.$$eval('#map .pin.sel', (e) => e.map((x) => x.parentNode.title)), [name]);
    }
  });
});

test('pins keep their title, focus, hover rise and click, in the marker pane', async () => {
  await withScreen({ routes, flow: NOW }, async ({ page }) => {
    await searched(page);
    const info = await page.$$eval('#map .leaflet-marker-icon[title]', (els) =>
      els.map((e) => [e.title, e.tabIndex, e.getAttribute('role'), !!e.closest('.leaflet-marker-pane')]));
    assert.equal(info.length, N);
    assert.deepEqual(new Set(info.map(([t]) => t)).size, N);
    assert.ok(info.every(([t, tab, role, inPane]) => /^Ort \d+$/.test(t) && tab === 0 && role === 'button' && inPane));

    const pin = (name) => `#map .leaflet-marker-icon[title="${name}"]`;
    const z = (name) => page.$eval(pin(name), (e) => Number(e.style.zIndex));
    // The hover raises a pin by 250 and lets it down again.
    const z0 = await z('Ort 1');
    await page.hover(pin('Ort 1'));
    assert.equal(await z('Ort 1'), z0 + 250);
    await page.mouse.move(5, 5);
    assert.equal(await z('Ort 1'), z0);

    // A drag of the map that begins on a pin selects nothing.
    const box = await page.$eval(pin('Ort 100'), (e) => e.getBoundingClientRect().toJSON());
    await page.mouse.move(box.x + 7, box.y + 7);
    await page.mouse.down();
    await page.mouse.move(box.x + 200, box.y + 150, { steps: 8 });
    await page.mouse.up();
    await page.mouse.move(5, 5); // off the map: no pin under the pointer rises
    await mapAtRest(page); // the map glides on after the drag
    assert.equal(await page.$$eval('#list .item.on, #map .pin.sel', (e) => e.length), 0);

    // Keyboard focus pans a pin outside the map into view, whole.
    const outside = await page.evaluate(() => {
      const m = document.getElementById('map').getBoundingClientRect();
      const e = [...document.querySelectorAll('#map .leaflet-marker-icon')].find((x) => x.getBoundingClientRect().left > m.right);
      return e ? e.title : null;
    });
    assert.ok(outside, 'a pin lies right of the map after the drag');
    // (The browser also scrolls the map's clipped box to the focused pin for a moment, until
    // the map sets it back: the pin is in view once the box is back in place.)
    await page.$eval(pin(outside), (e) => e.focus());
    await page.waitForFunction((sel) => {
      const box = document.getElementById('map');
      const m = box.getBoundingClientRect();
      const r = document.querySelector(sel).getBoundingClientRect();
      return box.scrollLeft === 0 && box.scrollTop === 0 && r.left >= m.left && r.right <= m.right && r.top >= m.top && r.bottom <= m.bottom;
    }, pin(outside));
    await mapAtRest(page);
    assert.equal(await page.evaluate(() => document.activeElement.title), outside);

    // A click selects: the pin grows, rises by 1000 and its row is marked. The pin is one the
    // map shows whole where a user can click it (Ort 7 when it is): how far the map glides
    // after the drag depends on the pace of the moves, and a pin outside the map's box would
    // be reached only by scrolling that clipped box, which no user can do (and which the map
    // undoes at once, so the press and the release would meet different things).
    const target = await page.evaluate((skip) => {
      const m = document.getElementById('map').getBoundingClientRect();
      const shown = [...document.querySelectorAll('#map .leaflet-marker-icon[title]')].filter((e) => {
        const r = e.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return e.title !== skip && r.left >= m.left && r.right <= m.right && r.top >= m.top && r.bottom <= m.bottom && e.contains(hit);
      }).map((e) => e.title);
      return shown.includes('Ort 7') ? 'Ort 7' : shown[0];
    }, outside);
    assert.ok(target, 'the map shows a pin to click');
    const zSel = await z(target);
    await page.click(pin(target));
    await page.mouse.move(5, 5); // off the pin, which the hover raised
    assert.equal(await z(target), zSel + 1000);
    assert.deepEqual(await page.$eval(pin(target), (e) => [e.offsetWidth, e.firstChild.className]), [20, 'pin sel']);
    await page.waitForFunction((t) => document.querySelector('#list .item.on .n')?.textContent === t, target);
  });
});

test('every pin stands where the map projects its place, after the fit and after a zoom step', async () => {
  // Web Mercator on screen: x grows with the longitude at a fixed rate, y with the
  // latitude's Mercator value at that rate in pixels per radian. The rate is read off the
  // pins of one row; each pin's centre must then lie within a pixel of its projection.
  const merc = (lat) => Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360));
  const places = new Map(OSM.elements.map((e) => [e.tags.name, e]));
  const check = async (page, when) => {
    const centres = await page.$$eval('#map .leaflet-marker-icon[title]', (els) =>
      els.map((e) => { const r = e.getBoundingClientRect(); return [e.title, r.left + r.width / 2, r.top + r.height / 2]; }));
    const at = new Map(centres.map(([t, x, y]) => [t, [x, y]]));
    const [a, b] = [places.get('Ort 1'), places.get('Ort 15')];
    const pxPerDeg = (at.get('Ort 15')[0] - at.get('Ort 1')[0]) / (b.lon - a.lon);
    const pxPerRad = (pxPerDeg * 180) / Math.PI;
    const [x0, y0] = at.get('Ort 1');
    const off = [];
    for (const [name, [x, y]] of at) {
      const p = places.get(name);
      const wantX = x0 + (p.lon - a.lon) * pxPerDeg;
      const wantY = y0 - (merc(p.lat) - merc(a.lat)) * pxPerRad;
      if (Math.abs(x - wantX) > 1 || Math.abs(y - wantY) > 1) off.push([name, x - wantX, y - wantY]);
    }
    assert.equal(at.size, N, when);
    assert.deepEqual(off, [], `${when}: pins off their places`);
    return pxPerDeg;
  };
  await withScreen({ routes, flow: NOW }, async ({ page }) => {
    await searched(page);
    const fitted = await check(page, 'fitted');
    await page.click('#map .leaflet-control-zoom-in');
    await mapAtRest(page);
    const zoomed = await check(page, 'one step in');
    assert.ok(Math.abs(zoomed / fitted - 2) < 0.01, `the zoom step doubles the scale: ${zoomed / fitted}`);
  });
});

test('picks and selections keep the pins drawn and only move the selected look', async () => {
  await withScreen({ routes, flow: NOW }, async ({ page }) => {
    await searched(page);
    await page.evaluate(() => document.querySelectorAll('#map .leaflet-marker-icon[title]').forEach((e) => (e.__mark = true)));
    const state = () =>
      page.evaluate(() => {
        const pins = [...document.querySelectorAll('#map .leaflet-marker-icon[title]')];
        return { kept: pins.every((e) => e.__mark), sel: pins.filter((e) => e.querySelector('.pin.sel')).map((e) => [e.title, e.offsetWidth]) };
      });
    for (const name of ['Ort 3', 'Ort 5']) {
      await page.$eval(`#map .leaflet-marker-icon[title="${name}"]`, (e) => e.click());
      await page.waitForSelector('#favBtn');
      await page.click('#favBtn');
      await page.waitForSelector('#favBtn.on');
      assert.deepEqual(await state(), { kept: true, sel: [[name, 20]] }, name);
    }
  });
});
