// The page frame in Chromium: skeleton and head, elements hidden at load, outbound links
// (data-ext), broken local storage and the three layouts.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { withPage, shutdown, addModule, fallbackPaths } from './harness.js';
import { MAKER_SITE, OSM_SITE, OPEN_METEO_SITE } from '../../web/src/core/config.js';

after(shutdown);

test('head and body skeleton at load', async () => {
  await withPage({}, async ({ page }) => {
    const head = await page.evaluate(() =>
      [...document.head.children].map((e) =>
        [e.localName, e.getAttribute('charset') ?? e.getAttribute('name') ?? e.getAttribute('rel') ?? ''].join(' ').trim(),
      ),
    );
    assert.deepEqual(head, [
      'meta utf-8',
      'meta viewport',
      'title',
      'link manifest',
      'link apple-touch-icon',
      'meta apple-mobile-web-app-title',
      'meta application-name',
      'meta apple-mobile-web-app-capable',
      'meta theme-color',
      'meta robots',
      'meta description',
      'link icon',
      'style', // Leaflet's
      'style', // ours
    ]);
    assert.equal(await page.getAttribute('html', 'lang'), 'de');
    assert.equal(await page.title(), 'Pintrel Venly – Ostrivane');

    // Every id with its element, classes and the id or class of its parent, in document order
    // (the map's own classes are the map library's).
    const ids = await page.evaluate(() =>
      [...document.querySelectorAll('[id]')].map((e) => {
        const p = e.parentElement;
        const cls = e.id === 'map' ? [] : [...e.classList];
        return `${e.id} ${e.localName}.${cls.join('.')} < ${p.id || p.getAttribute('class') || p.localName}`;
      }),
    );
    assert.deepEqual(ids, [
      'app div.app < body',
      'ovLogo a.logo.ov-logo < tb',
      'searchForm form.search < bar',
      'city input. < searchForm',
      'goBtn button.mbtn < magic',
      'days div.days < bar',
      'datePick input. < datepick',
      'place div.place < bar',
      'pdfBtn button.pdfbtn < bar',
      'pdfN em. < pdfBtn',
      'chips div.chips < side',
      'list div.list < side',
      'map div. < mapwrap',
      'osmDark filter. < defs',
      'loading div.loading < mapwrap',
      'loadingTxt span. < loading',
      'toast div.toast < mapwrap',
      'right aside.right < main',
      'locCard div.card.loc < right',
      'sunCard div.card < right',
      'wxCard div.card < right',
      'introCard div.card < right',
      'report div. < body',
    ]);
    // The go button submits the search form from outside it.
    assert.equal(await page.evaluate(() => document.getElementById('goBtn').form?.id), 'searchForm');
    // No element carries an inline handler.
    assert.equal(
      await page.evaluate(() => [...document.querySelectorAll('*')].some((e) => [...e.attributes].some((a) => /^on/i.test(a.name)))),
      false,
    );
    // The display font is ours and loaded.
    const faces = await page.evaluate(async () => {
      await Promise.allSettled([document.fonts.load('800 15px Benzin'), document.fonts.load('400 15px Benzin')]);
      return [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Benzin').map((f) => `${f.weight} ${f.status}`);
    });
    assert.deepEqual(faces.sort(), ['400 loaded', '800 loaded']);
  });
  assert.deepEqual(await fallbackPaths(), [], 'the page asked for files the bundle does not hold');
});

test('report button, busy overlay, toast and the data cards start hidden; the intro card shows', async () => {
  await withPage({}, async ({ page }) => {
    const shown = await page.evaluate(() =>
      Object.fromEntries(
        ['pdfBtn', 'locCard', 'sunCard', 'wxCard', 'loading', 'toast', 'introCard', 'list', 'map'].map((id) => {
          const e = document.getElementById(id);
          return [id, { hidden: e.hidden, rendered: getComputedStyle(e).display !== 'none' && e.getClientRects().length > 0 }];
        }),
      ),
    );
    for (const id of ['pdfBtn', 'locCard', 'sunCard', 'wxCard', 'loading', 'toast']) {
      assert.deepEqual(shown[id], { hidden: true, rendered: false }, id);
    }
    for (const id of ['introCard', 'list', 'map']) assert.deepEqual(shown[id], { hidden: false, rendered: true }, id);
    assert.equal(await page.textContent('#introCard h3'), "So funktioniert's");
    assert.equal(await page.textContent('#loadingTxt'), 'Suche Orte …');
    assert.equal(await page.textContent('#pdfN'), '0');
  });
});

test('outbound links open through data-ext only for web addresses', async () => {
  const web = (u) => [[u, '_blank', 'noopener']];
  const osm = new URL('/copyright', OSM_SITE).href;
  const meteo = new URL('/', OPEN_METEO_SITE).href;
  // Test elements: each a link with an href that would move the page if its click went through.
  const extra = [
    ['empty', ''],
    ['js', 'javascript:window.__pwned=1'],
    ['jsUpper', ' JavaScript:window.__pwned=1'],
    ['data', 'data:text/html,<b>x</b>'],
    ['file', 'file:///etc/passwd'],
    ['mail', 'mailto:info@example.org'],
    ['relative', '/pintrel-venly/'],
    ['http', 'http://Example.ORG'],
    ['spaces', ' https://example.org/a b '],
  ];
  const cases = [
    // [what is clicked, click options, expected window.open calls, default cancelled]
    ['#ovLogo .word', {}, web(MAKER_SITE), true],
    ['#ovLogo', {}, web(MAKER_SITE), true],
    ['.foot span:first-child', {}, [], false],
    ['.foot span:last-child', { position: { x: 3, y: 5 } }, [], false], // "Kartendaten ©"
    ['.foot a >> text=OpenStreetMap-Mitwirkende', {}, web(osm), true],
    ['.foot a >> text=Open-Meteo', {}, web(meteo), true],
    ['#introCard', {}, [], false],
    ['#x-empty', {}, [], true],
    ['#x-js', {}, [], true],
    ['#x-jsUpper', {}, [], true],
    ['#x-data', {}, [], true],
    ['#x-file', {}, [], true],
    ['#x-mail', {}, [], true],
    ['#x-relative', {}, [], true],
    ['#x-http', {}, web('http://example.org/'), true],
    ['#x-spaces b', {}, web('https://example.org/a%20b'), true], // a child of the link
  ];
  await withPage({}, async (h) => {
    const { page } = h;
    await page.evaluate((extra) => {
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;left:400px;top:200px;z-index:9999;display:flex;flex-direction:column;gap:4px';
      for (const [name, addr] of extra) {
        const a = document.createElement('a');
        a.id = 'x-' + name;
        a.href = '#moved';
        a.setAttribute('data-ext', addr);
        a.innerHTML = `<b>${name}</b>`;
        box.append(a);
      }
      document.body.append(box);
      window.addEventListener('click', (ev) => (window.__cancelled = ev.defaultPrevented));
    }, extra);
    for (const [sel, opts, want, cancelled] of cases) {
      await h.clearOpened();
      await page.click(sel, opts);
      assert.deepEqual(await h.opened(), want, sel);
      assert.equal(await page.evaluate(() => window.__cancelled), cancelled, `${sel}: default cancelled`);
    }
    assert.equal(await page.evaluate(() => location.hash), '', 'a data-ext link followed its href');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test('the page works with local storage that throws or holds bad JSON', async () => {
  const cases = [
    ['reaching localStorage throws', { storageThrows: 'access' }, { base: 'karte', favs: {}, lastCity: '' }],
    ['storage calls throw', { storageThrows: 'calls' }, { base: 'karte', favs: {}, lastCity: '' }],
    [
      'stored texts that are not JSON',
      { storage: { 'pv.base': 'satellit', 'pv.favs': '{"w123":', 'pv.lastCity': '"Bielefeld"' } },
      { base: 'karte', favs: {}, lastCity: 'Bielefeld' },
    ],
  ];
  for (const [name, opts, want] of cases) {
    await withPage(opts, async ({ page }) => {
      assert.equal(await page.isVisible('#introCard'), true, name);
      await addModule(page, 'web/src/core/dom.js', 'pvDom');
      const got = await page.evaluate(() => {
        const { store } = window.pvDom;
        store.set('pdfMeta', { kunde: 'A' }); // must not throw
        return { base: store.get('base', 'karte'), favs: store.get('favs', {}), lastCity: store.get('lastCity', '') };
      });
      assert.deepEqual(got, want, name);
    });
  }
});

test('settings survive a reload in working storage', async () => {
  await withPage({}, async ({ page }) => {
    await addModule(page, 'web/src/core/dom.js', 'pvDom');
    await page.evaluate(() => window.pvDom.store.set('favs', { w1: { name: 'Sparrenburg' } }));
    await page.reload({ waitUntil: 'load' });
    await addModule(page, 'web/src/core/dom.js', 'pvDom');
    assert.deepEqual(await page.evaluate(() => window.pvDom.store.get('favs', {})), { w1: { name: 'Sparrenburg' } });
    assert.equal(await page.evaluate(() => localStorage.getItem('pv.favs')), '{"w1":{"name":"Sparrenburg"}}');
  });
});

// Widths and positions of the three columns and the search bar's parts at a window width.
async function measure(page) {
  return page.evaluate(() => {
    const r = (sel) => {
      const b = document.querySelector(sel).getBoundingClientRect();
      return { x: b.x, y: b.y, w: b.width, h: b.height, bottom: b.bottom };
    };
    const shown = (sel) => getComputedStyle(document.querySelector(sel)).display !== 'none';
    const body = document.body;
    return {
      side: r('.side'),
      map: r('.mapwrap'),
      right: r('.right'),
      bar: r('.bar'),
      go: r('#goBtn'),
      days: r('#days'),
      date: r('.datepick'),
      place: r('#place'),
      barInner: document.querySelector('.bar').clientWidth - 28,
      bodyScrolls: getComputedStyle(body).overflowY === 'auto' && body.scrollHeight > body.clientHeight,
      appH: document.querySelector('.app').getBoundingClientRect().height,
      ver: shown('.tb .ver'),
      dots: shown('.tb .l'),
      innerH: innerHeight,
    };
  });
}

test('every element and every generated box sizes its border box, without a rule for every element\'s ::before and ::after', async () => {
  await withPage({}, async ({ page }) => {
    const r = await page.evaluate(() => {
      // A rule whose subject is any element's ::before or ::after makes the engine work out
      // those boxes for every element of the page (most of the style work of many pins).
      const everyPseudo = [];
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          for (const sel of (rule.selectorText || '').split(',')) {
            if (/^\s*\*?::?(before|after)\s*$/.test(sel)) everyPseudo.push(rule.selectorText);
          }
        }
      }
      const heading = document.querySelector('.h');
      const sizing = [...document.querySelectorAll('body, #app, #list, #map, .chips, .card, button, input')]
        .filter((e) => getComputedStyle(e).boxSizing !== 'border-box').map((e) => e.localName + (e.id ? '#' + e.id : ''));
      return { everyPseudo, sizing, headingDot: getComputedStyle(heading, '::before').boxSizing };
    });
    assert.deepEqual(r.everyPseudo, []);
    assert.deepEqual(r.sizing, []);
    assert.equal(r.headingDot, 'border-box');
  });
});

test('three columns down to 1101 px, narrower side columns at 1100 px and 861 px', async () => {
  const cases = [
    [1440, [300, 800, 340]],
    [1101, [300, 461, 340]],
    [1100, [260, 540, 300]],
    [861, [260, 301, 300]],
  ];
  for (const [width, [side, map, right]] of cases) {
    await withPage({ width, height: 900 }, async ({ page }) => {
      const m = await measure(page);
      assert.deepEqual([m.side.w, m.map.w, m.right.w], [side, map, right], `${width} px`);
      assert.deepEqual([m.side.x, m.map.x, m.right.x], [0, side, side + map], `${width} px: order`);
      assert.equal(m.appH, 900, `${width} px: the screen fills the window`);
      assert.equal(m.bodyScrolls, false, `${width} px`);
      assert.deepEqual([m.ver, m.dots], [true, true], `${width} px: version and window buttons`);
    });
  }
});

test('one scrolling column at 860 px: map first at 52% of the window height, day strip on its own line', async () => {
  await withPage({ width: 860, height: 900 }, async ({ page }) => {
    // Give the strip a few days so that its line is visible; the strip's content is not ours here.
    await page.evaluate(() => {
      document.getElementById('days').innerHTML = '<button class="day on">Mo<small>1.6.</small></button>'.repeat(3);
      document.getElementById('place').innerHTML = '<b>Bielefeld</b>, Nordrhein-Westfalen';
    });
    const m = await measure(page);
    const full = m.bar.w; // the columns span the page's width (less a scroll bar, if any)
    for (const col of ['side', 'map', 'right']) {
      assert.equal(m[col].x, 0, `${col} starts at the left edge`);
      assert.equal(m[col].w, full, `${col} spans the page`);
    }
    assert.ok(m.map.y < m.side.y && m.side.y < m.right.y, 'map, then list, then cards');
    assert.equal(m.map.h, Math.round(0.52 * m.innerH * 100) / 100, 'map area at 52vh');
    assert.equal(m.days.w, m.barInner, 'day strip takes the whole line');
    assert.ok(m.days.y >= m.go.bottom, 'day strip below the search field and button');
    assert.ok(m.date.y >= m.days.bottom, 'date label after the day strip');
    assert.ok(m.place.y >= m.date.bottom && m.place.w === m.barInner, 'city line last, full width');
    assert.equal(m.bodyScrolls, true, 'the body scrolls');
    assert.ok(m.appH > m.innerH, 'the screen takes its content height');
    assert.deepEqual([m.ver, m.dots], [false, false], 'version and window buttons hidden');
  });
});
