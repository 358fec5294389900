// The location card in Chromium, every outside service answered from fixtures: the
// outside links by kind of place, the pick toggle, the photo gallery and its stale
// answers, the photo viewer, the Google viewer, and outside names shown as plain text.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { shutdown, fallbackPaths, countKeyListeners } from './harness.js';
import { gate, chips } from './screen-kit.js';
import { withCards, cardRoutes, searchBielefeld, selectSpot, spotsByPoint, until, PHOTO_HOST } from './cards-kit.js';
import { GOOGLE_MAPS, GOOGLE_MAPS_EMBED, APPLE_MAPS, OSM_SITE } from '../../web/src/core/config.js';
import { HOST_KEY_EVENT } from '../../web/src/core/overlay.js';

after(shutdown);

const keyListeners = (page) => page.evaluate(() => window.__keyListeners());
const countKeys = { beforeLoad: (h) => h.context.addInitScript(countKeyListeners) };

const links = (page) =>
  page.$$eval('#locCard .btns a.sbtn', (els) => els.map((e) => [e.textContent, e.getAttribute('data-ext'), e.hasAttribute('href')]));

// ---- outside links ----

const PROBE = '<img src=x onerror=alert(1)>';
const QUOTES = `O'Neil "Bar"`;
// Places of each kind, with encyclopedia tags of every shape.
const LINK_PLACES = {
  version: 0.6,
  elements: [
    { type: 'node', id: 3001, lat: 52.031, lon: 8.531, tags: { tourism: 'viewpoint', name: 'Aussichtspunkt Nord' } },
    { type: 'way', id: 3002, center: { lat: 52.0136, lon: 8.5281 }, tags: { historic: 'castle', name: 'Alte Burg', wikipedia: 'de:Alte Burg' } },
    { type: 'relation', id: 3003, center: { lat: 52.021, lon: 8.532 }, tags: { place: 'square', name: 'Marktplatz', wikipedia: 'en:Market Square (Bielefeld)' } },
    { type: 'node', id: 3004, lat: 52.026, lon: 8.54, tags: { tourism: 'viewpoint', name: 'Turm', wikipedia: 'evil.example:Turm' } },
    { type: 'node', id: 3005, lat: 52.027, lon: 8.541, tags: { tourism: 'viewpoint', name: PROBE, wikipedia: 'https://evil.example/' + PROBE } },
    { type: 'node', id: 3006, lat: 52.028, lon: 8.542, tags: { tourism: 'viewpoint', name: QUOTES, wikipedia: 'Kapelle St. Jodokus' } },
  ],
};

test('outside links by kind of place, opened outside the program', async () => {
  const routes = cardRoutes({ osm: { body: LINK_PLACES }, points: spotsByPoint(LINK_PLACES) });
  await withCards({ routes }, async (h) => {
    const { page } = h;
    await searchBielefeld(page);
    await page.waitForSelector('#list .item[data-id="k251736"]');
    const sv = (ll) => [`Street View`, `${GOOGLE_MAPS}/maps/@?api=1&map_action=pano&viewpoint=${ll}`, false];
    const gm = (ll) => ['Google Maps', `${GOOGLE_MAPS}/maps/search/?api=1&query=${ll}`, false];
    const apple = (ll, q) => ['Apple Karten', `${APPLE_MAPS}/?ll=${ll}&q=${q}`, false];
    const cases = [
      ['n3001', [sv('52.031,8.531'), apple('52.031,8.531', 'Aussichtspunkt%20Nord'), gm('52.031,8.531'),
        ['OSM', `${OSM_SITE}/node/3001`, false]]],
      ['w3002', [sv('52.0136,8.5281'), apple('52.0136,8.5281', 'Alte%20Burg'), gm('52.0136,8.5281'),
        ['Wikipedia', 'https://de.wikipedia.org/wiki/Alte_Burg', false], ['OSM', `${OSM_SITE}/way/3002`, false]]],
      ['r3003', [sv('52.021,8.532'), apple('52.021,8.532', 'Marktplatz'), gm('52.021,8.532'),
        ['Wikipedia', 'https://en.wikipedia.org/wiki/Market_Square_(Bielefeld)', false], ['OSM', `${OSM_SITE}/relation/3003`, false]]],
      ['n3004', [sv('52.026,8.54'), apple('52.026,8.54', 'Turm'), gm('52.026,8.54'),
        ['Wikipedia', 'https://de.wikipedia.org/wiki/evil.example%3ATurm', false], ['OSM', `${OSM_SITE}/node/3004`, false]]],
      ['n3005', [sv('52.027,8.541'), apple('52.027,8.541', encodeURIComponent(PROBE)), gm('52.027,8.541'),
        ['Wikipedia', 'https://de.wikipedia.org/wiki/' + encodeURIComponent('https://evil.example/' + PROBE).replace(/%20/g, '_'), false],
        ['OSM', `${OSM_SITE}/node/3005`, false]]],
      ['n3006', [sv('52.028,8.542'), apple('52.028,8.542', "O'Neil%20%22Bar%22"), gm('52.028,8.542'),
        ['Wikipedia', 'https://de.wikipedia.org/wiki/Kapelle_St._Jodokus', false], ['OSM', `${OSM_SITE}/node/3006`, false]]],
      // An encyclopedia place: its article, no database link.
      ['k251736', [sv('52.0244,8.5253'), apple('52.0244,8.5253', 'Kunsthalle%20Bielefeld'), gm('52.0244,8.5253'),
        ['Wikipedia', 'https://de.wikipedia.org/wiki/Kunsthalle_Bielefeld', false]]],
    ];
    for (const [id, want] of cases) {
      await selectSpot(page, id);
      assert.deepEqual(await links(page), want, id);
    }
    // A click hands the address to the outside browser, once, and the page stays.
    await selectSpot(page, 'r3003');
    await h.clearOpened();
    await page.click('#locCard .btns a.sbtn:text-is("Wikipedia")');
    assert.deepEqual(await h.opened(), [['https://en.wikipedia.org/wiki/Market_Square_(Bielefeld)', '_blank', 'noopener']]);
    assert.equal(new URL(page.url()).pathname, '/pintrel-venly/index.html');
  });
});

// ---- pick toggle ----

const favs = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('pv.favs') || 'null'));

test('the pick toggle: button, chip, row and stored picks; the mini map is not loaded again', async () => {
  const embed = { n: 0 };
  await withCards({ routes: cardRoutes({ embed }) }, async (h) => {
    const { page } = h;
    await searchBielefeld(page);
    await selectSpot(page, 'w1001');
    await until(() => embed.n === 1);
    await page.waitForTimeout(200);
    assert.equal(embed.n, 1, 'the mini map loaded once');
    await page.$eval('#locCard .gmini iframe', (f) => (f.__kept = true));
    const iframeSrc = await page.$eval('#locCard .gmini iframe', (f) => f.src);
    assert.equal(iframeSrc, `${GOOGLE_MAPS_EMBED}/maps?q=52.0136,8.5281&ll=52.0136,8.5281&t=k&z=18&hl=de&output=embed`);

    const state = () =>
      page.evaluate(() => ({
        button: [document.querySelector('#favBtn').textContent, document.querySelector('#favBtn').className],
        row: !!document.querySelector('#list .item[data-id="w1001"] .fav'),
        kept: document.querySelector('#locCard .gmini iframe').__kept === true,
      }));
    await page.click('#favBtn');
    assert.deepEqual(await state(), { button: ['✓ Im Kunden-PDF', 'sbtn pick on'], row: true, kept: true });
    assert.deepEqual((await chips(page)).find(([f]) => f === 'favs'), ['favs', '✓ Im Kunden-PDF 1', false]);
    assert.deepEqual(await favs(page), {
      w1001: {
        n: 'Sparrenburg', lat: 52.0136, lon: 8.5281, c: 'architektur', city: 'Bielefeld',
        region: 'Nordrhein-Westfalen, Deutschland', wd: 'Q323374', wp: 'de:Sparrenburg',
      },
    });
    // A second pick keeps the order of picking.
    const loadsBefore = embed.n;
    await selectSpot(page, 'n1002');
    await page.click('#favBtn');
    assert.deepEqual(Object.keys(await favs(page)), ['w1001', 'n1002']);
    await selectSpot(page, 'w1001');
    await page.$eval('#locCard .gmini iframe', (f) => (f.__kept = true));
    await page.click('#favBtn');
    assert.deepEqual(await state(), { button: ['＋ Ins Kunden-PDF', 'sbtn pick'], row: false, kept: true });
    assert.deepEqual(Object.keys(await favs(page)), ['n1002']);
    assert.deepEqual((await chips(page)).find(([f]) => f === 'favs'), ['favs', '✓ Im Kunden-PDF 1', false]);

    // A change of day redraws the card around the same mini map (once the mini map of the
    // place selected again has been asked for).
    await until(() => embed.n > loadsBefore && embed.places.at(-1) === '52.0136,8.5281');
    embed.n = 0;
    await page.click('#days .day:nth-child(2)');
    await page.waitForFunction(() => document.querySelector('#days .day.on') === document.querySelector('#days .day:nth-child(2)'));
    assert.equal((await state()).kept, true);
    // The kept button opens one viewer, not one per drawing.
    await page.click('#gmFull');
    assert.equal(await page.$$eval('.gm', (e) => e.length), 1);
    await page.keyboard.press('Escape');
    await page.waitForTimeout(200);
    assert.equal(embed.n, 1, 'only the viewer loaded a Google page, not the mini map');
  });
});

test('the pick toggle updates the report button’s count', async () => {
  await withCards({}, async (h) => {
    const { page } = h;
    await searchBielefeld(page);
    await selectSpot(page, 'w1001');
    await page.click('#favBtn');
    assert.deepEqual(await page.evaluate(() => [document.querySelector('#pdfBtn').hidden, document.querySelector('#pdfN').textContent]), [false, '1']);
    await page.click('#favBtn');
    assert.equal(await page.$eval('#pdfBtn', (b) => b.hidden), true);
  });
});

// ---- gallery ----

const gallery = (page) =>
  page.$eval('#gal', (g) => ({
    tiles: [...g.querySelectorAll('.gal .ph')].map((t) => Number(t.dataset.i)),
    more: [...g.querySelectorAll('.more')].map((m) => [m.textContent, Number(m.closest('.ph').dataset.i)]),
    empty: g.querySelector('.gal-empty')?.textContent ?? null,
    loading: g.querySelectorAll('.gal-load i').length,
    srcs: [...g.querySelectorAll('.ph img')].map((i) => i.getAttribute('src')),
  }));

// Every thumbnail has loaded or failed: n tiles stand and all of them show their image.
// Waiting on the loaded count alone reads the gallery before a failing thumbnail is taken out.
const settled = (n) => {
  const imgs = document.querySelectorAll('#gal .ph img');
  return imgs.length === n && [...imgs].every((i) => i.classList.contains('ok'));
};

const EMPTY = 'Für diesen Ort gibt es noch keine freien Fotos. Schau mit Street View oder im Satellit nach.';

test('photo counts 0, 4, 5 and 12, and a thumbnail that fails to load', async () => {
  const photos = {
    n1003: 4,
    n1005: 5,
    w1001: 12,
    w1008: { n: 3, meta: (i) => (i === 1 ? { thumb: `${PHOTO_HOST}/test/broken-thumb.png` } : {}) },
  };
  await withCards({ routes: cardRoutes({ photos }) }, async (h) => {
    const { page } = h;
    await searchBielefeld(page);
    const cases = [
      ['n1002', { tiles: [], more: [], empty: EMPTY }],
      ['n1003', { tiles: [0, 1, 2, 3], more: [], empty: null }],
      ['n1005', { tiles: [0, 1, 2, 3], more: [['+1', 3]], empty: null }],
      ['w1001', { tiles: [0, 1, 2, 3], more: [['+8', 3]], empty: null }],
      ['w1008', { tiles: [0, 2], more: [], empty: null }],
    ];
    for (const [id, want] of cases) {
      await selectSpot(page, id);
      await page.waitForFunction(() => !document.querySelector('#gal .gal-load'));
      if (want.tiles.length) {
        await page.waitForFunction(settled, want.tiles.length);
      }
      const g = await gallery(page);
      assert.deepEqual({ tiles: g.tiles, more: g.more, empty: g.empty }, want, id);
      for (const src of g.srcs) assert.match(src, new RegExp(`/test/${id}/\\d-thumb\\.png$`), id);
    }
    // A redraw of the same spot fills the gallery from the kept list, with no new lookup.
    const loads = h.photoLoads.length;
    await page.click('#favBtn');
    await page.waitForFunction(settled, 2);
    assert.deepEqual((await gallery(page)).tiles, [0, 2]);
    assert.ok(h.photoLoads.length - loads <= 2, 'thumbnails at most asked again from the cache');
  });
});

test('photos of a place that is no longer selected never appear', async () => {
  const g = gate();
  await withCards({ routes: cardRoutes({ photos: { n1003: 4, n1005: 5 }, holdPhotos: { n1003: g } }) }, async (h) => {
    const { page } = h;
    await searchBielefeld(page);
    await selectSpot(page, 'n1003');
    assert.equal((await gallery(page)).loading, 4, 'placeholder of four tiles while the photos load');
    await selectSpot(page, 'n1005');
    await page.waitForSelector('#gal .more');
    g.open();
    await page.waitForTimeout(400);
    const now = await gallery(page);
    assert.deepEqual(now.more, [['+1', 3]]);
    for (const src of now.srcs) assert.match(src, /\/test\/n1005\//);
    assert.deepEqual(h.photoLoads.filter((u) => u.includes('/n1003/')), [], 'the late photos were not even loaded');
  });
});

// ---- photo viewer ----

const caption = (page) => page.$eval('.lb .cap', (c) => c.textContent);
const lbState = (page) =>
  page.evaluate(() => {
    const lb = document.querySelector('.lb');
    if (!lb) return null;
    return {
      img: lb.querySelector('img').getAttribute('src'),
      arrows: [!!lb.querySelector('.pv'), !!lb.querySelector('.nx')],
      close: [lb.querySelector('.x').title, lb.querySelector('.x').textContent],
    };
  });

test('photo viewer: arrows, keys and wrap-around, closing, the description link', async () => {
  const meta = (i) => (i === 2 ? { big: `${PHOTO_HOST}/test/broken-big.png` } : { author: i === 0 ? '' : undefined });
  await withCards({ routes: cardRoutes({ photos: { w1001: { n: 12, meta }, n1002: 1 } }), ...countKeys }, async (h) => {
    const { page } = h;
    await searchBielefeld(page);
    await selectSpot(page, 'w1001');
    await page.waitForSelector('#gal .ph img.ok');
    const base = await keyListeners(page);

    await page.click('#gal .ph[data-i="0"]');
    assert.equal(await caption(page), '1 / 12 · CC BY-SA 4.0 · Wikimedia Commons', 'no author, no "Foto:"');
    assert.deepEqual(await lbState(page), { img: `${PHOTO_HOST}/test/w1001/0-big.png`, arrows: [true, true], close: ['Schließen', '✕'] });
    assert.equal(await keyListeners(page), base + 1);

    const steps = [
      ['ArrowLeft', '12 / 12 · Foto: Fotograf 12 · CC BY-SA 4.0 · Wikimedia Commons'],
      ['ArrowRight', '1 / 12 · CC BY-SA 4.0 · Wikimedia Commons'],
      ['ArrowRight', '2 / 12 · Foto: Fotograf 2 · CC BY-SA 4.0 · Wikimedia Commons'],
      ['.pv', '1 / 12 · CC BY-SA 4.0 · Wikimedia Commons'],
      ['.pv', '12 / 12 · Foto: Fotograf 12 · CC BY-SA 4.0 · Wikimedia Commons'],
      ['.nx', '1 / 12 · CC BY-SA 4.0 · Wikimedia Commons'],
      ['.lb img', '1 / 12 · CC BY-SA 4.0 · Wikimedia Commons'],
      ['.lb .cap', '1 / 12 · CC BY-SA 4.0 · Wikimedia Commons'],
    ];
    for (const [how, want] of steps) {
      if (how.startsWith('Arrow')) await page.keyboard.press(how);
      else await page.click(how.startsWith('.lb') ? how : `.lb ${how}`);
      assert.equal(await caption(page), want, how);
    }

    // A large image that fails shows its thumbnail.
    await page.click('.lb .nx');
    await page.click('.lb .nx');
    await page.waitForFunction(() => document.querySelector('.lb img').getAttribute('src').endsWith('2-thumb.png'));

    // The description link opens outside.
    await h.clearOpened();
    await page.click('.lb .cap a');
    assert.deepEqual(await h.opened(), [['https://commons.wikimedia.org/wiki/File:w1001_Foto_3.jpg', '_blank', 'noopener']]);

    // The dark surround closes; so do Esc and the close button. Each removes its key listener.
    await page.mouse.click(30, 30);
    assert.equal(await lbState(page), null);
    assert.equal(await keyListeners(page), base);
    for (const close of [() => page.keyboard.press('Escape'), () => page.click('.lb .x')]) {
      await page.click('#gal .ph[data-i="3"]');
      assert.match(await caption(page), /^4 \/ 12/);
      await close();
      assert.equal(await lbState(page), null);
      assert.equal(await keyListeners(page), base);
    }
    await page.keyboard.press('Escape');
    await page.keyboard.press('ArrowRight');
    assert.equal(await lbState(page), null);

    // One photo: no arrows, and the arrow keys do nothing.
    await selectSpot(page, 'n1002');
    await page.waitForSelector('#gal .ph img.ok');
    await page.click('#gal .ph[data-i="0"]');
    assert.deepEqual((await lbState(page)).arrows, [false, false]);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await caption(page), '1 / 1 · Foto: Fotograf 1 · CC BY-SA 4.0 · Wikimedia Commons');
    await page.keyboard.press('Escape');
    assert.equal(await keyListeners(page), base);
  });
});

// ---- Google viewer ----

test('Google viewer: its three modes, the outside link, Esc and the close button, the focus back on its opener', async () => {
  await withCards({ ...countKeys }, async (h) => {
    const { page } = h;
    await searchBielefeld(page);
    await selectSpot(page, 'w1001');
    const base = await keyListeners(page);
    const view = () =>
      page.evaluate(() => {
        const gm = document.querySelector('.gm');
        if (!gm) return null;
        const f = gm.querySelector('.frame iframe');
        return {
          name: gm.querySelector('.top .nm').textContent,
          modes: [...gm.querySelectorAll('.seg button')].map((b) => [b.textContent, b.classList.contains('on')]),
          src: f.src,
          frame: [f.allowFullscreen, f.referrerPolicy, f.loading],
          hint: gm.querySelector('.hint').textContent,
          z: getComputedStyle(gm).zIndex,
        };
      });
    const ll = '52.0136,8.5281';
    const url = {
      sat: `${GOOGLE_MAPS_EMBED}/maps?q=${ll}&ll=${ll}&t=k&z=19&hl=de&output=embed`,
      karte: `${GOOGLE_MAPS_EMBED}/maps?q=${ll}&ll=${ll}&t=m&z=19&hl=de&output=embed`,
      street: `${GOOGLE_MAPS_EMBED}/maps?layer=c&cbll=${ll}&cbp=12,0,0,0,0&output=svembed&hl=de`,
    };
    await page.click('#gmFull');
    assert.deepEqual(await view(), {
      name: 'Sparrenburg',
      modes: [['Satellit', true], ['Karte', false], ['Street View', false]],
      src: url.sat,
      frame: [true, 'no-referrer-when-downgrade', 'eager'],
      hint: 'Scrollen oder +/– zum Zoomen · Ziehen zum Bewegen · Bei Street View mit der Maus umschauen · Esc schließt',
      z: '2500',
    });
    for (const [text, mode, on] of [['Karte', 'karte', 1], ['Street View', 'street', 2], ['Satellit', 'sat', 0]]) {
      await page.click(`.gm .seg button:text-is("${text}")`);
      const v = await view();
      assert.equal(v.src, url[mode], text);
      assert.deepEqual(v.modes.map(([, o]) => o), [0, 1, 2].map((i) => i === on), text);
    }
    await h.clearOpened();
    await page.click('.gm a:text-is("In Google Maps öffnen")');
    assert.deepEqual(await h.opened(), [[`${GOOGLE_MAPS}/maps/search/?api=1&query=${ll}`, '_blank', 'noopener']]);
    // The dark surround does not close it.
    await page.mouse.click(700, 890);
    assert.notEqual(await view(), null);
    assert.equal(await keyListeners(page), base + 1);
    await page.keyboard.press('Escape');
    assert.equal(await view(), null);
    assert.equal(await keyListeners(page), base);
    const focused = () => page.evaluate(() => document.activeElement.id);
    assert.equal(await focused(), 'gmFull');
    await page.click('#gmFull');
    await page.click('.gm .x');
    assert.equal(await view(), null);
    assert.equal(await keyListeners(page), base);
    assert.equal(await focused(), 'gmFull');
  });
});

test('Google viewer and the keyboard: the focus moves in and goes round; the program\'s Escape closes it from inside the map', async () => {
  await withCards({ ...countKeys }, async (h) => {
    const { page } = h;
    await searchBielefeld(page);
    await selectSpot(page, 'w1001');
    const base = await keyListeners(page);
    const focused = () =>
      page.evaluate(() => {
        const e = document.activeElement;
        return e.textContent && e.tagName === 'BUTTON' ? e.textContent : e.tagName.toLowerCase() + (e.className ? '.' + e.className : '');
      });
    const hostEscape = () => page.evaluate((type) => window.dispatchEvent(new CustomEvent(type, { detail: { key: 'Escape' } })), HOST_KEY_EVENT);
    const views = () => page.$$eval('.gm', (els) => els.map((e) => e.hidden));
    // Open once the map page is in its frame: the frame starts out blank, and a click into
    // the blank frame gives it a focus that its own page, arriving after, does not keep.
    const openView = async () => {
      await page.click('#gmFull');
      const frame = await (await page.$('.gm:not([hidden]) iframe')).contentFrame();
      await frame.waitForURL((u) => u.href.startsWith(`${GOOGLE_MAPS_EMBED}/maps?`));
    };

    await openView();
    assert.equal(await focused(), 'div.gm', 'the view itself takes the focus from the button behind it');
    // Tab goes round the view's controls and its map frame, never to the page behind.
    const round = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      round.push(await focused());
    }
    assert.deepEqual(round, ['Satellit', 'Karte', 'Street View', '✕', 'iframe']);
    // Past the map frame's end the browser takes the focus out of the page (to the body)
    // for one press; the next comes back to the first control.
    await page.keyboard.press('Tab');
    if ((await focused()) === 'body') await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Satellit');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), '✕', 'Shift+Tab goes round backwards');

    // The program's Escape while the focus is in the page: the page's own key listener has
    // it, so the event does nothing.
    await hostEscape();
    assert.deepEqual(await views(), [false]);

    // With the focus inside the map frame (a click into it), the page hears no key, but the
    // program's Escape closes the view at once: hidden, its map stopped, the focus back on
    // the button. It leaves the page at the page's next key.
    // The map frame runs apart from the page, which learns of the focus going in a moment
    // after the click; a user's Escape comes after that.
    const box = await page.$eval('.gm .frame', (e) => e.getBoundingClientRect().toJSON());
    const clickIntoFrame = async () => {
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.waitForFunction(() => document.activeElement instanceof HTMLIFrameElement);
    };
    await clickIntoFrame();
    assert.equal(await focused(), 'iframe');
    await hostEscape();
    assert.deepEqual(await views(), [true]);
    assert.equal(await page.$eval('.gm iframe', (f) => f.src), 'about:blank');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'gmFull');
    await page.keyboard.press('Shift');
    assert.deepEqual(await views(), []);
    assert.equal(await keyListeners(page), base);
    // Closed like this, it opens again as before.
    await openView();
    await clickIntoFrame();
    await hostEscape();
    await openView();
    assert.deepEqual(await views(), [false], 'a hidden view leaves when the next one opens');
    await page.keyboard.press('Escape');
    assert.deepEqual(await views(), []);
    assert.equal(await keyListeners(page), base);
  });
});

// ---- outside text stays text ----

test('names, tags and photo captions from outside are shown literally everywhere', async () => {
  // The author credit as the archive sends it: markup with character references.
  const meta = () => ({ author: `<b>${QUOTES}</b> &amp; Co &lt;img src=x onerror=alert(1)&gt;`, lic: `CC "BY" 'SA' & more`, page: 'javascript:alert(1)' });
  const routes = cardRoutes({ osm: { body: LINK_PLACES }, points: spotsByPoint(LINK_PLACES), photos: { n3005: { n: 2, meta }, n3006: 1 } });
  await withCards({ routes }, async (h) => {
    const { page } = h;
    await searchBielefeld(page);
    for (const [id, name] of [['n3005', PROBE], ['n3006', QUOTES]]) {
      await selectSpot(page, id);
      assert.equal(await page.$eval('#locCard .t', (e) => e.textContent), name);
      assert.equal(await page.$eval(`#list .item[data-id="${id}"] .n`, (e) => e.firstChild.textContent), name);
      assert.equal(await page.$eval('#map .pin.sel', (e) => e.closest('.leaflet-marker-icon').title), name);
      await page.click('#favBtn');
      assert.equal((await favs(page))[id].n, name);
      await page.click('#gmFull');
      assert.equal(await page.$eval('.gm .nm', (e) => e.textContent), name);
      await page.keyboard.press('Escape');
    }
    await selectSpot(page, 'n3005');
    await page.waitForSelector('#gal .ph img.ok');
    await page.click('#gal .ph[data-i="1"]');
    assert.equal(await caption(page), `2 / 2 · Foto: ${QUOTES} & Co <img src=x onerror=alert(1)> · CC "BY" 'SA' & more · Wikimedia Commons`);
    assert.equal(await page.$$eval('.lb .cap *', (els) => els.map((e) => e.tagName).join()), 'A', 'the credit is text');
    // The description address from outside was no web address: the link opens nothing.
    await h.clearOpened();
    await page.click('.lb .cap a');
    assert.deepEqual(await h.opened(), []);
    await page.keyboard.press('Escape');
    const found = await page.evaluate(() => ({
      handlers: [...document.querySelectorAll('*')].filter((e) => e.hasAttribute('onerror')).length,
      xImages: [...document.images].filter((i) => i.getAttribute('src') === 'x').length,
    }));
    assert.deepEqual(found, { handlers: 0, xImages: 0 });
    assert.deepEqual(h.dialogs, []);
    assert.deepEqual((await fallbackPaths()).filter((p) => p.endsWith('/x')), []);
  });
});
