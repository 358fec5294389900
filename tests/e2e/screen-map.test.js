// The map's base layers, the tile-error fallback, the sun lines' screen length, and the
// decorations (sparkles, logo turn) with and without reduced motion, in Chromium.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { shutdown, addModule } from './harness.js';
import { withScreen, searchRoutes, searchFor, showRow, DOWN, mapAtRest } from './screen-kit.js';
import { cardRoutes } from './cards-kit.js';

after(shutdown);

const NOW = new Date('2025-06-20T10:00:00+02:00');
const kindOf = (url) =>
  url.includes('/World_Dark_Gray_Base/') ? 'dark' : url.includes('/World_Imagery/') ? 'sat' : url.includes('openstreetmap') ? 'osm' : 'other';
const kinds = (h, from = 0) => new Set(h.tiles.slice(from).map(kindOf));
const marked = (page) => page.$$eval('.viewseg button', (els) => els.filter((e) => e.classList.contains('on')).map((e) => e.textContent));
const mapClass = (page) => page.$eval('#map', (e) => ['sat', 'osm-dark'].filter((c) => e.classList.contains(c)));
const stored = (page) => page.evaluate(() => localStorage.getItem('pv.base'));
// Waits until a tile of `kind` has been asked for (since tile request number `from`), for
// up to 20 s.
async function waitTile(page, h, kind, from = 0) {
  const end = Date.now() + 20000;
  while (!kinds(h, from).has(kind) && Date.now() < end) await page.waitForTimeout(50);
  assert.ok(kinds(h, from).has(kind), `a ${kind} tile was asked for`);
}
// Tiles shown in the map now, by kind.
const shownTiles = (page) =>
  page.$$eval('#map img.leaflet-tile', (els) =>
    [...new Set(els.map((e) => (e.src.includes('Dark_Gray_Base') ? 'dark' : e.src.includes('World_Imagery') ? 'sat' : e.src.includes('openstreetmap') ? 'osm' : 'other')))].sort(),
  );

test('first load: the dark map at the start view, "Karte" marked, no library credit', async () => {
  for (const [name, storage] of [['nothing stored', undefined], ['an unknown stored value', { 'pv.base': '"nacht"' }]]) {
    await withScreen({ routes: searchRoutes(), flow: NOW, storage }, async (h) => {
      const { page } = h;
      await waitTile(page, h, 'dark');
      assert.deepEqual(await marked(page), ['Karte'], name);
      assert.deepEqual(await mapClass(page), [], name);
      // The tile under the start view (52.0302, 8.5325) at zoom 12.
      assert.ok(h.tiles.some((u) => u.endsWith('/World_Dark_Gray_Base/MapServer/tile/12/1351/2145')), name);
      assert.ok(h.tiles.some((u) => u.includes('/World_Dark_Gray_Reference/MapServer/tile/12/')), name);
      assert.deepEqual([...kinds(h)].sort(), ['dark', 'other'], name);
      assert.equal(await page.textContent('.leaflet-control-attribution'), 'Karte © Esri, HERE, Garmin, © OpenStreetMap');
      assert.equal(await stored(page), storage ? '"nacht"' : null, 'nothing is written at load');
    });
  }
});

test('the base-layer switch is kept across a restart', async () => {
  await withScreen({ routes: searchRoutes(), flow: NOW }, async (h) => {
    const { page } = h;
    await waitTile(page, h, 'dark');
    await page.click('.viewseg button[data-v="satellit"]');
    await waitTile(page, h, 'sat');
    assert.deepEqual(await marked(page), ['Satellit']);
    assert.deepEqual(await mapClass(page), ['sat']);
    assert.equal(await stored(page), '"satellit"');
    assert.match(await page.textContent('.leaflet-control-attribution'), /^Luftbild © Esri, Maxar, Earthstar Geographics$/);

    const mark = h.tiles.length;
    await page.reload({ waitUntil: 'load' });
    await waitTile(page, h, 'sat', mark);
    assert.deepEqual([...kinds(h, mark)].sort(), ['other', 'sat'], 'the restart asks for aerial tiles only');
    assert.deepEqual(await marked(page), ['Satellit']);
    assert.deepEqual(await mapClass(page), ['sat']);
    await searchFor(page, 'Bielefeld');
    await page.waitForSelector('#map .pin');
    assert.equal(await page.$eval('#map .pin', (e) => getComputedStyle(e).borderTopColor), 'rgb(255, 255, 255)');

    // A click on the shown layer's button changes nothing; the other one switches back.
    await page.click('.viewseg button[data-v="satellit"]');
    assert.equal(await stored(page), '"satellit"');
    await page.click('.viewseg button[data-v="karte"]');
    assert.deepEqual(await marked(page), ['Karte']);
    assert.deepEqual(await mapClass(page), []);
    assert.equal(await stored(page), '"karte"');
    assert.equal(await page.$eval('#map .pin', (e) => getComputedStyle(e).borderTopColor), 'rgb(13, 13, 16)');
  });
});

// Largest channel difference between the page's #osmDark filter and the five filter steps
// "invert(1) hue-rotate(180deg) brightness(.9) contrast(.9) saturate(.6)" over 512 colours.
function darkensAsFiveSteps() {
  const src = document.createElement('canvas');
  src.width = src.height = 32;
  const c = src.getContext('2d');
  for (let i = 0; i < 512; i++) {
    c.fillStyle = `rgb(${(i & 7) * 36},${((i >> 3) & 7) * 36},${(i >> 6) * 36})`;
    c.fillRect(i % 32, i >> 5, 1, 1);
  }
  const through = (filter) => {
    const out = document.createElement('canvas');
    out.width = out.height = 32;
    const x = out.getContext('2d');
    x.filter = filter;
    x.drawImage(src, 0, 0);
    return x.getImageData(0, 0, 32, 32).data;
  };
  const a = through('invert(1) hue-rotate(180deg) brightness(.9) contrast(.9) saturate(.6)');
  const b = through('url(#osmDark)');
  let worst = 0;
  for (let i = 0; i < a.length; i++) worst = Math.max(worst, Math.abs(a[i] - b[i]));
  return worst;
}

test('six tile errors of the dark map bring the darkened fallback, once per page load', async () => {
  await withScreen({ routes: searchRoutes(), flow: NOW, failTiles: ['dark', 'ref'] }, async (h) => {
    const { page } = h;
    await waitTile(page, h, 'osm');
    await page.waitForFunction(() => document.getElementById('map').classList.contains('osm-dark'));
    assert.deepEqual(await marked(page), ['Karte'], '"Karte" stays marked');
    assert.equal(await stored(page), null, 'the fallback is not stored');
    assert.ok(h.tiles.filter((u) => kindOf(u) !== 'osm').length >= 6);
    assert.match(await page.innerHTML('.leaflet-control-attribution'), /© <a href="https:\/\/www\.openstreetmap\.org\/copyright">OpenStreetMap<\/a>/);
    await page.waitForFunction(() => document.querySelector('#map img.leaflet-tile-loaded[src*="openstreetmap"]'));
    // The OpenStreetMap tiles are darkened by the page's filter, which gives every colour
    // what the five steps give it (saturated ones included, where a step's result is clamped).
    assert.equal(await page.$eval('#map img.leaflet-tile-loaded[src*="openstreetmap"]', (e) => getComputedStyle(e).filter), 'url("#osmDark")');
    assert.ok((await page.evaluate(darkensAsFiveSteps)) <= 3, 'within rounding');

    await page.click('.viewseg button[data-v="karte"]');
    assert.deepEqual(await mapClass(page), ['osm-dark'], '"Karte" does nothing while the fallback shows');
    await page.click('.viewseg button[data-v="satellit"]');
    assert.deepEqual(await mapClass(page), ['sat']);
    await waitTile(page, h, 'sat');
    assert.deepEqual(await shownTiles(page), ['other', 'sat']);
    const mark = h.tiles.length;
    await page.click('.viewseg button[data-v="karte"]');
    await waitTile(page, h, 'dark', mark);
    await page.waitForTimeout(500); // the dark tiles fail again; nothing switches any more
    assert.deepEqual(await mapClass(page), []);
    assert.deepEqual([...kinds(h, mark)].filter((k) => k === 'osm'), []);
    assert.equal(await stored(page), '"karte"');
  });
});

test('the sun lines keep their screen length when the map zooms', async () => {
  await withScreen({ routes: searchRoutes(), flow: NOW }, async ({ page }) => {
    await searchFor(page, 'Bielefeld');
    await page.waitForFunction(() => document.querySelector('#list .item') && !document.querySelector('.more-load'));
    const lengths = () =>
      page.$$eval('#map .leaflet-overlay-pane path', (els) =>
        els.filter((e) => e.getAttribute('stroke-dasharray') || e.getAttribute('stroke-width') === '3').map((e) => e.getTotalLength()),
      );
    await mapAtRest(page);
    // 150 px (93 px for the light line) at the start point's latitude; pixel rounding and
    // the scale's change along a north-south line allow a pixel either way.
    const near = (got, name) =>
      assert.ok(got.length === 3 && got.every((v, i) => Math.abs(v - [150, 150, 93][i]) <= 1.5), `${name}: ${got}`);
    near(await lengths(), 'fitted');
    await page.click('.leaflet-control-zoom-in');
    await mapAtRest(page);
    near(await lengths(), 'one step closer');
  });
});

// Pixels drawn on the sparkle canvas so far (alpha above zero).
const drawn = (page) =>
  page.$eval('.magic canvas', (c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
    return n;
  });

test('sparkles and the logo turn, and neither under reduced motion', async () => {
  for (const reduce of [false, true]) {
    await withScreen({ routes: searchRoutes(), flow: NOW, reducedMotion: reduce ? 'reduce' : 'no-preference' }, async ({ page }) => {
      const box = await page.evaluate(() => {
        const c = document.querySelector('.magic canvas');
        const w = c.parentElement.getBoundingClientRect();
        const r = c.getBoundingClientRect();
        return { first: c.parentElement.firstElementChild === c, dw: r.width - w.width, dh: r.height - w.height, z: getComputedStyle(c).zIndex, pe: getComputedStyle(c).pointerEvents, bw: Math.round((c.width / r.width) * 100) / 100 };
      });
      assert.deepEqual(box, { first: true, dw: 52, dh: 52, z: '-1', pe: 'none', bw: 1 });
      await addModule(page, 'web/src/core/magic.js', 'pvMagic');
      await page.evaluate(() => window.pvMagic.pintrelMagic(document.getElementById('goBtn')));
      assert.equal(await page.$$eval('.magic canvas', (e) => e.length), 1, 'one canvas per button');

      await page.hover('#ovLogo');
      const spin = await page.$eval('#ovLogo', (e) => e.className);
      await page.mouse.move(700, 500);
      const back = await page.$eval('#ovLogo', (e) => e.className);
      if (reduce) {
        await page.waitForTimeout(400);
        await page.click('#goBtn'); // a blank search: no burst either
        await page.waitForTimeout(300);
        assert.equal(await drawn(page), 0, 'nothing drawn');
        assert.deepEqual([spin, back], ['logo ov-logo', 'logo ov-logo'], 'the logo stays still');
      } else {
        await page.waitForFunction(() => {
          const c = document.querySelector('.magic canvas');
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          for (let i = 3; i < d.length; i += 4) if (d[i] > 0) return true;
          return false;
        });
        assert.deepEqual([spin, back], ['logo ov-logo spin', 'logo ov-logo unspin']);
        assert.equal(await page.$eval('#ovLogo .flip', (e) => getComputedStyle(e).animationName), 'ovspinBack');
      }
    });
  }
});

// The map's element on screen, and the centre of the given pins (all, or the selected one).
const mapBox = (page) => page.$eval('#map', (e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, cx: (r.left + r.right) / 2, cy: (r.top + r.bottom) / 2 };
});
const pinBox = (page, selector) => page.$$eval(selector, (els) => {
  const rs = els.map((e) => e.getBoundingClientRect());
  const left = Math.min(...rs.map((r) => r.left));
  const right = Math.max(...rs.map((r) => r.right));
  const top = Math.min(...rs.map((r) => r.top));
  const bottom = Math.max(...rs.map((r) => r.bottom));
  return { n: rs.length, left, right, top, bottom, cx: (left + right) / 2, cy: (top + bottom) / 2 };
});
const settled = (page) => mapAtRest(page);

test('the map follows its box: fitted views and fly-tos centre in the box as it is after the bar wraps', async () => {
  const sizes = [[960, 700], [1100, 760], [1280, 800], [1440, 900]];
  for (const [width, height] of sizes) {
    // One place source only, so that the view is fitted to every pin shown.
    await withScreen({ routes: cardRoutes({ wiki: DOWN }), flow: NOW, width, height }, async ({ page }) => {
      const at = `${width} × ${height}`;
      await searchFor(page, 'Bielefeld');
      await page.waitForFunction(() => document.querySelector('#list .item') && !document.querySelector('.more-load'));
      await settled(page);
      const box = await mapBox(page);
      // The fitted view: the pins' box centred in the map's box, none of them cut off.
      const all = await pinBox(page, '#map .leaflet-marker-icon[title]');
      assert.ok(all.n > 1, at);
      assert.ok(Math.abs(all.cx - box.cx) <= 2 && Math.abs(all.cy - box.cy) <= 2, `${at}: fitted centre ${all.cx},${all.cy} in a box centred at ${box.cx},${box.cy}`);
      assert.ok(all.top >= box.top && all.bottom <= box.bottom && all.left >= box.left && all.right <= box.right, `${at}: every pin inside the box`);
      // A fly-to ends with the place in the middle of the box, also after the window has changed size.
      for (const [id, resize] of [['n1002', null], ['w1004', [width + 120, height - 60]]]) {
        if (resize) {
          await page.setViewportSize({ width: resize[0], height: resize[1] });
          await mapAtRest(page); // the map has followed its box
        }
        await showRow(page, id);
        await page.click(`#list .item[data-id="${id}"]`);
        await settled(page);
        const b = await mapBox(page);
        const sel = await pinBox(page, '#map .leaflet-marker-icon[title] .pin.sel');
        assert.equal(sel.n, 1);
        assert.ok(Math.abs(sel.cx - b.cx) <= 2 && Math.abs(sel.cy - b.cy) <= 2, `${at}, ${id}${resize ? ' after a resize' : ''}: pin at ${sel.cx},${sel.cy}, box centre ${b.cx},${b.cy}`);
      }
    });
  }
});

// Per frame until `frames` frames have passed: whether the map's pane stands between pixels,
// whether Leaflet animates a zoom, and the blend mode the first tile is drawn with.
const tileFrames = (page, frames) =>
  page.evaluate(
    (n) =>
      new Promise((done) => {
        const pane = document.querySelector('#map .leaflet-map-pane');
        const out = [];
        const tick = () => {
          const [x, y] = (pane.style.transform.match(/-?[\d.]+(?=px)/g) || []).map(Number);
          out.push({
            between: !Number.isInteger(x) || !Number.isInteger(y),
            zooming: pane.classList.contains('leaflet-zoom-anim'),
            blend: getComputedStyle(document.querySelector('#map img.leaflet-tile')).mixBlendMode,
          });
          if (out.length < n) requestAnimationFrame(tick);
          else done(out);
        };
        requestAnimationFrame(tick);
      }),
    frames,
  );

test('tiles are blended to hide seams only while they may stand between pixels: in an eased pan and a zoom animation, not at rest', async () => {
  await withScreen({ routes: searchRoutes(), flow: NOW }, async ({ page }) => {
    await searchFor(page, 'Bielefeld');
    await page.waitForFunction(() => document.querySelector('#list .item') && !document.querySelector('.more-load'));
    await mapAtRest(page);
    for (const [name, act] of [
      ['an eased pan (arrow key)', async () => { await page.focus('#map'); await page.keyboard.press('ArrowRight'); }],
      ['a zoom animation', () => page.click('.leaflet-control-zoom-in')],
    ]) {
      const watched = tileFrames(page, 45);
      await act();
      const frames = await watched;
      await mapAtRest(page);
      frames.push(...(await tileFrames(page, 2)));
      const moving = frames.filter((f) => f.between || f.zooming);
      assert.ok(moving.length > 0, `${name}: a frame with tiles between pixels was seen`);
      for (const f of frames) assert.equal(f.blend, f.between || f.zooming ? 'plus-lighter' : 'normal', `${name}: ${JSON.stringify(f)}`);
      assert.equal(frames.at(-1).blend, 'normal', `${name}: at rest`);
    }
  });
});
