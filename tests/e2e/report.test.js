// The client report in Chromium, every outside service answered from fixtures and the
// print call replaced by a recorder: the report button and its dialog with stored picks,
// removing picks, closing without storing, success and failure of printing and the
// window title, the report's contents (numbering, coordinates, link, sun tiles, weather
// cells), forecasts held, fetched and failing, days beyond the forecast, polar picks, the
// image wait, and the print media as a PDF (only the report, dark A4 sheets, whole blocks).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm, writeFile, readFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { shutdown, countKeyListeners } from './harness.js';
import { gate, chips } from './screen-kit.js';
import { withCards, cardRoutes, searchBielefeld, selectSpot, fixture, NOW } from './cards-kit.js';
import { wxAnswer } from '../page/wx-answer.js';
import { GOOGLE_MAPS, ESRI } from '../../web/src/core/config.js';
import { satTiles } from '../../web/src/screens/report/tiles.js';
import { dayWindow } from '../../web/src/screens/days.js';
import { sunDay, sunPos, dirName } from '../../web/src/rules/sun.js';
import { hm } from '../../web/src/rules/time.js';
import { slotTimes, hourAt, bestForAt } from '../../web/src/rules/slots.js';
import { wxText, scoreLabel } from '../../web/src/rules/weather.js';
import { CAT, SLOTS } from '../../web/src/rules/categories.js';
import { forecastOf } from '../../web/src/services/forecast.js';

after(shutdown);

const TZ = 'Europe/Berlin';
const [D0] = dayWindow('2025-06-20', TZ);
const PAGE_TITLE = 'Pintrel Venly – Ostrivane';
const PICKS = fixture('report-picks.json');
const META = { kunde: 'Muster GmbH', projekt: 'Imagefilm', notiz: 'Hallo,\nhier die Orte.' };
const PROBE = '<img src=x onerror=alert(1)>';
const NO_WX = 'Wettervorhersage gibt es erst 7 Tage vor dem Drehtag. Sonnenzeiten und Licht stimmen bereits.';
const MSG_NONE = 'Keine Locations ausgewählt.';
const MSG_FAILED = 'PDF konnte nicht erstellt werden. Bitte nochmal versuchen.';

// Seven days of forecast from 20 June whose values tell the hours apart: the temperature is
// the local hour plus .5 (rounded upward), the wind 10.5 plus the day, the weather code cycles.
const CODES = [0, 1, 2, 3, 45, 61, 80, 95];
const weekWx = (hours = 7 * 24, rain = 0) =>
  wxAnswer(D0, hours, (i) => ({ tp: (i % 24) + 0.5, ws: 10.5 + Math.floor(i / 24), pp: rain || (i % 5) * 10, code: CODES[i % 8], day: i % 24 >= 5 && i % 24 < 22 ? 1 : 0 }));
const WEEK = weekWx();
const RAINY = weekWx(7 * 24, 90);

const pickOf = (...ids) => Object.fromEntries(ids.map((id) => [id, PICKS[id]]));
const lat4 = (p) => p.lat.toFixed(4);

// ---- set-up ----

// Replaces the print call by a recorder of what would be printed; `__printFails` makes it throw.
function printStub() {
  /* global window, document */
  const prints = [];
  Object.defineProperty(window, '__prints', { value: prints });
  window.__printFails = false;
  window.print = function () {
    const box = document.querySelector('#report');
    prints.push({
      title: document.title,
      blocks: box.querySelectorAll('.rp-loc').length,
      kunde: box.querySelector('.rp-meta > div')?.lastChild.textContent ?? null,
      waiting: [...box.querySelectorAll('img')].filter((i) => !i.complete).length,
    });
    if (window.__printFails) throw new Error('no printer');
  };
}

/**
 * Forecast route: the answer for a latitude (4 decimals) from `byLat` (an answer, a route
 * spec with a status, or a function giving either), else the week's forecast. Every asked
 * latitude goes into `log`.
 */
const forecastRoute = (byLat = {}, log = []) => async (req, url) => {
  const lat = url.searchParams.get('latitude');
  log.push(lat);
  let v = byLat[lat] ?? WEEK;
  if (typeof v === 'function') v = await v();
  return v.status ? v : { body: v };
};

/**
 * The screen with stored picks and report texts (raw text or objects), the card services,
 * the forecast route and the print recorder. Options of `withCards` besides.
 */
function withReport({ picks, meta, wx, log, beforeLoad, ...rest }, fn) {
  const storage = {};
  if (picks !== undefined) storage['pv.favs'] = typeof picks === 'string' ? picks : JSON.stringify(picks);
  if (meta !== undefined) storage['pv.pdfMeta'] = JSON.stringify(meta);
  return withCards(
    {
      storage,
      routes: cardRoutes({ wx: forecastRoute(wx, log) }),
      beforeLoad: async (h) => {
        await h.context.addInitScript(printStub);
        await h.context.addInitScript(countKeyListeners);
        if (beforeLoad) await beforeLoad(h);
      },
      ...rest,
    },
    fn,
  );
}

// ---- reading the page ----

const badge = (page) => page.evaluate(() => [document.querySelector('#pdfBtn').hidden, document.querySelector('#pdfN').textContent]);
const prints = (page) => page.evaluate(() => window.__prints.slice());
const printed = (page, n = 1) => page.waitForFunction((k) => window.__prints.length >= k, n);
const stored = (page, name) => page.evaluate((k) => JSON.parse(localStorage.getItem('pv.' + k)), name);
const keyListeners = (page) => page.evaluate(() => window.__keyListeners());

const dialog = (page) =>
  page.evaluate(() => {
    const ov = document.querySelector('.dlg-ov');
    if (!ov) return null;
    const box = ov.querySelector('.dlg');
    const msg = box.querySelector('.dlg-msg');
    let shown = null;
    if (!msg.hidden) {
      const r = msg.getBoundingClientRect();
      shown = { text: msg.textContent, onTop: msg.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)) };
    }
    const go = box.querySelector('#pdGo');
    return {
      role: [box.getAttribute('role'), box.getAttribute('aria-modal')],
      heading: box.querySelector('h2').textContent,
      date: box.querySelector('.dlg-date').textContent,
      fields: ['#pdKunde', '#pdProjekt', '#pdNotiz'].map((s) => [box.querySelector(s).value, box.querySelector(s).placeholder]),
      rows: [...box.querySelectorAll('#pdList .pd-row')].map((r) =>
        r.querySelector('.nm')
          ? [r.querySelector('.nm').textContent, r.querySelector('small')?.textContent ?? '', getComputedStyle(r.querySelector('i')).backgroundColor]
          : [r.textContent],
      ),
      msg: shown,
      go: [go.textContent, go.disabled],
      onTop: ov === document.elementFromPoint(5, 5),
    };
  });

const openDialog = async (page) => {
  await page.click('#pdfBtn');
  await page.waitForSelector('.dlg-ov');
};
// The dialog puts the cursor into its first field a moment after it opens; text typed before
// that would go there too, so a user (and a test that types) waits for it.
const cursorInDialog = (page) => page.waitForFunction(() => document.activeElement?.id === 'pdKunde');

const report = (page) =>
  page.evaluate(() => {
    const r = document.querySelector('#report .rp');
    const txt = (el) => (el ? el.textContent : null);
    return {
      top: txt(r.querySelector('.rp-top span')),
      logo: r.querySelector('.rp-top img').getAttribute('src') === document.querySelector('#ovLogo .word').getAttribute('src'),
      h1: txt(r.querySelector('.rp-h1')),
      facts: [...r.querySelectorAll('.rp-meta > div')].map((d) => [d.firstChild.textContent, d.lastChild.textContent]),
      note: txt(r.querySelector('.rp-note')),
      images: r.querySelectorAll('img:not(.tl)').length,
      blocks: [...r.querySelectorAll('.rp-loc')].map((b) => ({
        num: txt(b.querySelector('.rp-num')),
        name: txt(b.querySelector('h2')),
        cat: txt(b.querySelector('.rp-cat')),
        best: txt(b.querySelector('.rp-best')),
        link: [b.querySelector('.rp-link').getAttribute('href'), txt(b.querySelector('.rp-link'))],
        tiles: [...b.querySelectorAll('.rp-img .mos .tl')].map((i) => i.getAttribute('src')),
        pin: !!b.querySelector('.rp-img .pin'),
        sun: [...b.querySelectorAll('.rp-sun > div')].map((d) => [d.className, d.firstChild.textContent, d.querySelector('b').textContent]),
        wx: b.querySelector('.rp-wx')
          ? [...b.querySelectorAll('.rp-wx > div')].map((d) => [
            d.firstChild.textContent,
            !!d.querySelector('b svg'),
            d.querySelector('b').textContent,
            txt(d.querySelector('span')),
          ])
          : null,
        wxnone: txt(b.querySelector('.rp-wxnone')),
      })),
    };
  });

// ---- what the report should show, by the rules ----

const clock = (t) => hm(t, TZ);

/** The block of pick `p` at index `i` with the forecast answer `answer` (or null) on day `key`. */
function expected(p, i, answer, key = '2025-06-20') {
  const wx = forecastOf(answer);
  const [s, e] = dayWindow(key, TZ);
  const sun = sunDay(s, e, p.lat, p.lon);
  const dir = (t) => (t == null ? '' : ' · ' + dirName(sunPos(t, p.lat, p.lon).az));
  const st = slotTimes(sun);
  const best = bestForAt(p.c, sun, wx);
  const ll = `${p.lat.toFixed(5)}, ${p.lon.toFixed(5)}`;
  const url = `${GOOGLE_MAPS}/maps/search/?api=1&query=${ll.replace(', ', ',')}`;
  const cat = (CAT[p.c] ?? CAT.architektur).name;
  const cells = [['gm', 'Golden Hour morgens'], ['md', 'Mittag'], ['ge', 'Golden Hour abends'], ['be', 'Blue Hour abends'], ['ni', 'Nacht']];
  const hourOf = (t) => (t == null || wx == null ? null : hourAt(t, wx));
  const anyWx = cells.some(([k]) => hourOf(st[k]));
  return {
    num: String(i + 1).padStart(2, '0'),
    name: p.n,
    cat: cat + (p.city ? ' · ' + p.city : '') + ' · ' + ll,
    best: best
      ? `Beste Drehzeit: ${clock(best.t)} Uhr · ${SLOTS[best.slot]}` + (best.sc != null ? ' · Drehwetter ' + scoreLabel(best.sc)[0] : '')
      : null,
    link: [url, 'In Google Maps öffnen: ' + url],
    sun: [
      ['b', 'Blue Hour morgens', `${clock(sun.civilDawn)} – ${clock(sun.blueEnd)}`],
      ['g', 'Golden Hour morgens', `${clock(sun.blueEnd)} – ${clock(sun.goldenMorningEnd)}`],
      ['s', 'Sonnenaufgang' + dir(sun.sunrise), clock(sun.sunrise)],
      ['s', 'Sonnenuntergang' + dir(sun.sunset), clock(sun.sunset)],
      ['g', 'Golden Hour abends', `${clock(sun.goldenEveningStart)} – ${clock(sun.blueStart)}`],
      ['b', 'Blue Hour abends', `${clock(sun.blueStart)} – ${clock(sun.civilDusk)}`],
    ],
    wx: anyWx
      ? cells.map(([k, label]) => {
        const t = st[k];
        const h = hourOf(t);
        if (t == null) return [label, false, '–', null];
        if (!h) return [label, false, '–', clock(t) + ' Uhr'];
        return [label, true, Math.round(h.tp) + '°', `${wxText(h.code)} · Regen ${Math.round(h.pp ?? 0)} % · Wind ${Math.round(h.ws)} km/h`];
      })
      : null,
    wxnone: anyWx ? null : NO_WX,
  };
}

const strip = ({ tiles, pin, ...rest }) => rest; // eslint-disable-line no-unused-vars

// ---- report button and dialog ----

test('report button and dialog with stored picks: count, prefill, day, list; damaged entries skipped', async () => {
  const picks = {
    n5001: PICKS.n5001,
    bad1: { n: 'Kaputt', lat: 'x', lon: 8 },
    n2001: { ...PICKS.n2001, c: 'gibtsnicht' },
    bad2: { lat: 52, lon: 8, c: 'natur' },
    n3001: PICKS.n3001,
    probe: { n: PROBE, lat: 52.02, lon: 8.52, c: 'natur', city: '<b>Ort</b>' },
    bad3: null,
  };
  await withReport({ picks, meta: META }, async (h) => {
    const { page } = h;
    assert.deepEqual(await badge(page), [false, '4'], 'four usable picks');
    await openDialog(page);
    await page.waitForFunction(() => document.activeElement?.id === 'pdKunde');
    const WHITE = 'rgb(245, 245, 247)';
    assert.deepEqual(await dialog(page), {
      role: ['dialog', 'true'],
      heading: 'Kunden-PDF erstellen',
      date: 'Drehtag: Fr, 20. Jun 2025 · den Tag wählst du oben.',
      fields: [['Muster GmbH', 'Musterkunde'], ['Imagefilm', 'z. B. Musikvideo, Imagefilm'], ['Hallo,\nhier die Orte.', 'Optional']],
      rows: [
        ['Altstädter Nicolaikirche', 'Bielefeld', WHITE],
        ['Brandenburger Tor', 'Berlin', WHITE], // unknown category: the colour of architecture
        ['Elbphilharmonie Plaza', 'Hamburg', 'rgb(180, 138, 247)'],
        [PROBE, '<b>Ort</b>', 'rgb(126, 224, 161)'],
      ],
      msg: null,
      go: ['PDF erstellen', false],
      onTop: true,
    });
    assert.equal(await page.$$eval('.dlg img, .dlg #pdList b', (e) => e.length), 0, 'names are text');
    assert.equal(await page.$eval('.dlg-ov', (e) => getComputedStyle(e).zIndex), '2600');

    // The date line follows the chosen day.
    await page.keyboard.press('Escape');
    await page.click('#days .day:nth-child(2)');
    await openDialog(page);
    assert.equal((await dialog(page)).date, 'Drehtag: Sa, 21. Jun 2025 · den Tag wählst du oben.');
    assert.deepEqual(h.dialogs, []);
  });

  // No usable picks: no button.
  for (const raw of ['{}', JSON.stringify({ bad: { n: 'x' } }), '{broken', '[1,2]']) {
    await withReport({ picks: raw }, async ({ page }) => {
      assert.deepEqual(await badge(page), [true, '0'], raw);
    });
  }
});

test('removing picks in the dialog: the middle one, then all; button, chips, list and card follow at once', async () => {
  await withReport({}, async (h) => {
    const { page } = h;
    await searchBielefeld(page);
    assert.deepEqual(await badge(page), [true, '0']);
    for (const [id, n] of [['w1001', '1'], ['n1002', '2'], ['n1003', '3']]) {
      await selectSpot(page, id);
      await page.click('#favBtn');
      assert.deepEqual(await badge(page), [false, n], `after picking ${id}`);
    }
    await selectSpot(page, 'n1002');
    await openDialog(page);
    const names = async () => (await dialog(page)).rows.map((r) => r.slice(0, 2));
    assert.deepEqual(await names(), [['Sparrenburg', 'Bielefeld'], ['Aussicht Johannisberg', 'Bielefeld'], ['Hünenburg-Turm', 'Bielefeld']]);

    await page.click('.pd-row[data-id="n1002"] .rm');
    assert.deepEqual(await names(), [['Sparrenburg', 'Bielefeld'], ['Hünenburg-Turm', 'Bielefeld']]);
    assert.deepEqual(await badge(page), [false, '2']);
    assert.deepEqual(Object.keys(await stored(page, 'favs')), ['w1001', 'n1003']);
    assert.deepEqual((await chips(page)).find(([f]) => f === 'favs'), ['favs', '✓ Im Kunden-PDF 2', false]);
    const marks = () =>
      page.evaluate(() => ({
        rows: [...document.querySelectorAll('#list .item')].filter((r) => r.querySelector('.fav')).map((r) => r.dataset.id),
        card: document.querySelector('#favBtn').textContent,
      }));
    assert.deepEqual(await marks(), { rows: ['w1001', 'n1003'], card: '＋ Ins Kunden-PDF' });

    await page.click('.pd-row[data-id="w1001"] .rm');
    await page.click('.pd-row[data-id="n1003"] .rm');
    assert.deepEqual(await badge(page), [true, '0']);
    assert.deepEqual(await stored(page, 'favs'), {});
    assert.equal((await chips(page)).find(([f]) => f === 'favs'), undefined);
    assert.deepEqual(await marks(), { rows: [], card: '＋ Ins Kunden-PDF' });
    let d = await dialog(page);
    assert.deepEqual(d.rows, [[MSG_NONE]], 'the dialog stays open with its note');

    // "PDF erstellen" without picks: the texts are stored, the message shows in the dialog.
    await page.fill('#pdKunde', '  Neu GmbH ');
    await page.click('#pdGo');
    d = await dialog(page);
    assert.deepEqual(d.msg, { text: MSG_NONE, onTop: true });
    assert.deepEqual(d.go, ['PDF erstellen', false]);
    assert.deepEqual(await stored(page, 'pdfMeta'), { kunde: 'Neu GmbH', projekt: '', notiz: '' });
    assert.deepEqual(await prints(page), []);
  });
});

test('the dialog does not scroll by its sparkles, which reach to the box’s edges', async () => {
  for (const [width, height] of [[1440, 900], [960, 700], [960, 600]]) {
    await withReport({ picks: pickOf('n5001', 'n2001'), width, height }, async (h) => {
      const { page } = h;
      await openDialog(page);
      // The sparkles' canvas takes the box's size in the next frames.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const m = await page.evaluate(() => {
        const box = document.querySelector('.dlg');
        const r = (e) => e.getBoundingClientRect();
        const [b, c, go] = [r(box), r(box.querySelector('.magic canvas')), r(document.querySelector('#pdGo'))];
        return {
          scrollX: box.scrollWidth - box.clientWidth,
          scrollY: box.scrollHeight - box.clientHeight,
          tallerThanWindow: box.scrollHeight > innerHeight - 40,
          canvasInBox: c.left >= b.left && c.right <= b.right && c.bottom <= b.bottom + 0.5,
          aroundButton: c.left < go.left - 10 && c.right > go.right + 10 && c.top < go.top - 10 && c.bottom > go.bottom + 10,
        };
      });
      const at = `${width} × ${height}`;
      assert.equal(m.scrollX, 0, `${at}: no sideways scrolling`);
      // A window too low for the whole box scrolls it, as it should; otherwise nothing scrolls.
      if (!m.tallerThanWindow) assert.equal(m.scrollY, 0, `${at}: no scrolling`);
      assert.ok(m.canvasInBox, `${at}: the sparkles stay inside the box`);
      assert.ok(m.aroundButton, `${at}: the sparkles still reach around the button`);
    });
  }
});

test('closing without storing: Escape, a click outside the box, "Abbrechen", each giving the focus back to the button; trimmed texts when stored', async () => {
  await withReport({ picks: pickOf('n5001', 'n2001'), meta: META }, async (h) => {
    const { page } = h;
    const ways = [
      ['Escape', () => page.keyboard.press('Escape')],
      ['outside the box', () => page.mouse.click(8, 8)],
      ['Abbrechen', () => page.click('#pdCancel')],
    ];
    for (const [what, close] of ways) {
      await openDialog(page);
      await cursorInDialog(page);
      assert.equal(await keyListeners(page), 1, what);
      await page.fill('#pdKunde', 'Anders');
      await page.fill('#pdNotiz', 'Neue Notiz');
      await page.click('.dlg h2'); // inside the box: stays open
      assert.notEqual(await dialog(page), null, what);
      await close();
      assert.equal(await dialog(page), null, what);
      assert.equal(await keyListeners(page), 0, what);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'pdfBtn', what);
      assert.deepEqual(await stored(page, 'pdfMeta'), META, what);
    }
    await openDialog(page);
    await cursorInDialog(page);
    assert.deepEqual((await dialog(page)).fields.map((f) => f[0]), [META.kunde, META.projekt, META.notiz]);

    await page.fill('#pdKunde', '  Muster AG  ');
    await page.fill('#pdProjekt', '\tMusikvideo ');
    await page.fill('#pdNotiz', '\n Zeile 1\n  Zeile 2 \n');
    await page.click('#pdGo');
    await printed(page);
    assert.deepEqual(await stored(page, 'pdfMeta'), { kunde: 'Muster AG', projekt: 'Musikvideo', notiz: 'Zeile 1\n  Zeile 2' });
    await openDialog(page);
    assert.deepEqual((await dialog(page)).fields.map((f) => f[0]), ['Muster AG', 'Musikvideo', 'Zeile 1\n  Zeile 2']);
  });
});

// ---- printing and the title ----

test('printing in a browser: busy while the report is made, closed after the print call, title back 1.5 s later', async () => {
  const hold = gate();
  const wx = { [lat4(PICKS.n2001)]: async () => (await hold.wait(), WEEK) };
  await withReport({ picks: pickOf('n5001', 'n2001'), meta: META, wx, flow: NOW }, async (h) => {
    const { page } = h;
    assert.equal(await page.title(), PAGE_TITLE);
    await page.clock.pauseAt(NOW.getTime() + 60000);
    await openDialog(page);
    await page.click('#pdGo');
    assert.deepEqual((await dialog(page)).go, ['Wird erstellt …', true]);
    assert.deepEqual(await prints(page), []);
    hold.open();
    // In a browser the print call proposes the title, which is set by then.
    await printed(page);
    assert.deepEqual(await prints(page), [{ title: 'Location Scouting - Muster GmbH - 20.6.2025', blocks: 2, kunde: 'Muster GmbH', waiting: 0 }]);
    await page.waitForFunction(() => !document.querySelector('.dlg-ov'));
    assert.equal(await page.title(), 'Location Scouting - Muster GmbH - 20.6.2025');
    await page.clock.runFor(1499);
    assert.equal(await page.title(), 'Location Scouting - Muster GmbH - 20.6.2025');
    await page.clock.runFor(1);
    assert.equal(await page.title(), PAGE_TITLE);
  });
});

test('a print call that fails: message in the dialog, button back, texts kept; the next run prints; the title comes back', async () => {
  await withReport({ picks: pickOf('n5001'), meta: { kunde: '' } }, async (h) => {
    const { page } = h;
    await page.evaluate(() => (window.__printFails = true));
    await openDialog(page);
    await page.fill('#pdProjekt', 'Werbespot');
    await page.click('#pdGo');
    await page.waitForFunction(() => !document.querySelector('.dlg-msg').hidden);
    const d = await dialog(page);
    assert.deepEqual([d.msg, d.go], [{ text: MSG_FAILED, onTop: true }, ['PDF erstellen', false]]);
    assert.deepEqual(await stored(page, 'pdfMeta'), { kunde: '', projekt: 'Werbespot', notiz: '' });
    assert.equal((await prints(page))[0].title, 'Location Scouting - 20.6.2025');
    await page.waitForFunction((t) => document.title === t, PAGE_TITLE);

    await page.evaluate(() => (window.__printFails = false));
    await page.click('#pdGo');
    await printed(page, 2);
    await page.waitForFunction(() => !document.querySelector('.dlg-ov'));
    await page.waitForFunction((t) => document.title === t, PAGE_TITLE);
  });
});

test('Escape while the report is made: the report still prints; a second run waits for the first; a late failure shows over the map', async () => {
  const hold = gate();
  let late = null; // holds the failing forecast of the third run
  const wx = {
    [lat4(PICKS.n2001)]: async () => (await hold.wait(), WEEK),
    [lat4(PICKS.n3001)]: async () => (late && (await late.wait()), { status: 503, body: {} }),
  };
  await withReport({ picks: pickOf('n5001', 'n2001', 'n3001'), meta: META, wx }, async (h) => {
    const { page } = h;
    await openDialog(page);
    await page.click('#pdGo');
    await page.keyboard.press('Escape');
    assert.equal(await dialog(page), null);
    await openDialog(page);
    await page.fill('#pdKunde', 'Zweiter Kunde');
    await page.click('#pdGo');
    assert.deepEqual((await dialog(page)).go, ['Wird erstellt …', true]);
    hold.open(WEEK);
    await printed(page, 2);
    assert.deepEqual((await prints(page)).map((p) => [p.title, p.kunde]), [
      ['Location Scouting - Muster GmbH - 20.6.2025', 'Muster GmbH'],
      ['Location Scouting - Zweiter Kunde - 20.6.2025', 'Zweiter Kunde'],
    ]);
    await page.waitForFunction(() => !document.querySelector('.dlg-ov'));
    await page.waitForFunction((t) => document.title === t, PAGE_TITLE);

    // A failure after the dialog was closed goes to the toast.
    await page.evaluate(() => (window.__printFails = true));
    late = gate();
    await openDialog(page);
    await page.click('#pdGo');
    await page.keyboard.press('Escape');
    late.open();
    await page.waitForFunction((m) => !document.querySelector('#toast').hidden && document.querySelector('#toast').textContent === m, MSG_FAILED);
    assert.equal(await dialog(page), null);
    await page.waitForFunction((t) => document.title === t, PAGE_TITLE);
  });
});

// ---- contents ----

test('report contents: title, header, numbering, coordinates, link, satellite tiles, six sun tiles, five weather cells', async () => {
  const picks = {
    ...pickOf('n5001', 'n2001', 'w2002', 'n3001'),
    probe: { n: PROBE, lat: 52.0211, lon: 8.5123, c: 'gibtsnicht', city: '<i>Ort</i>' },
  };
  const meta = { kunde: 'Muster <GmbH>', projekt: 'Imagefilm "Sommer"', notiz: 'Hallo,\n  <b>eingerückt</b>' };
  const wx = { [lat4(PICKS.n3001)]: RAINY };
  await withReport({ picks, meta, wx }, async (h) => {
    const { page } = h;
    await openDialog(page);
    await page.click('#pdGo');
    await printed(page);
    assert.equal((await prints(page))[0].title, 'Location Scouting - Muster <GmbH> - 20.6.2025');
    const r = await report(page);
    assert.deepEqual(
      { top: r.top, logo: r.logo, h1: r.h1, facts: r.facts, note: r.note, images: r.images },
      {
        top: 'Location Scouting · Fr, 20. Jun 2025',
        logo: true,
        h1: 'location scouting',
        facts: [['Kunde', 'Muster <GmbH>'], ['Projekt', 'Imagefilm "Sommer"'], ['Drehtag', 'Fr, 20. Jun 2025'], ['Ort', 'Bielefeld, Berlin, Hamburg, <i>Ort</i>']],
        note: 'Hallo,\n  <b>eingerückt</b>',
        images: 1, // the logo; nothing from the texts became markup
      },
    );
    const list = Object.values(picks);
    const answers = list.map((p) => (p === PICKS.n3001 ? RAINY : WEEK));
    assert.deepEqual(r.blocks.map(strip), list.map((p, i) => expected(p, i, answers[i])));
    // The Bielefeld point needs two columns and two rows of tiles; every tile was asked for at once.
    const t = r.blocks[0].tiles;
    assert.equal(t.length, 4);
    assert.ok(t.every((src) => src.startsWith(ESRI + 'World_Imagery/MapServer/tile/17/')), t.join());
    assert.ok(r.blocks.every((b) => b.pin && b.tiles.length >= 2 && b.tiles.length <= 6));
    for (const src of r.blocks.flatMap((b) => b.tiles)) assert.ok(h.tiles.includes(src), src);
    // Spot checks against the weather values: the hours behind the cells differ.
    const [gm, md] = r.blocks[0].wx;
    assert.notEqual(gm[2], md[2]);
    assert.match(r.blocks[3].wx[1][3], /Regen 90 %/);
    assert.deepEqual(h.dialogs, []);
  });
});

test('forecasts: one already held is reused, a failing one leaves its place without weather, fetched ones are kept', async () => {
  const log = [];
  const picks = pickOf('n2001', 'n3001');
  const wx = { [lat4(PICKS.n3001)]: { status: 503, body: { error: 'down' } } };
  await withReport({ picks, meta: META, wx, log }, async (h) => {
    const { page } = h;
    await searchBielefeld(page);
    await selectSpot(page, 'w1001');
    await page.waitForFunction(() => document.querySelector('#wxCard h3')?.textContent === 'Wetter an dieser Location');
    await page.click('#favBtn');
    assert.deepEqual(log, ['52.0333', '52.0136'], 'the city, then the selected spot');
    log.length = 0;

    await openDialog(page);
    await page.click('#pdGo');
    await printed(page);
    assert.deepEqual(log.slice().sort(), ['52.5163', '53.5413'], 'no new request for the spot whose forecast is held');
    const r = await report(page);
    assert.deepEqual(r.facts[3], ['Ort', 'Berlin, Hamburg, Bielefeld']);
    const sparrenburg = { n: 'Sparrenburg', lat: 52.0136, lon: 8.5281, c: 'architektur', city: 'Bielefeld' };
    assert.deepEqual(r.blocks.map(strip), [expected(PICKS.n2001, 0, WEEK), expected(PICKS.n3001, 1, null), expected(sparrenburg, 2, WEEK)]);
    // Without forecast: the first preferred slot of the category that has a time, no weather word.
    const [sun] = [sunDay(...dayWindow('2025-06-20', TZ), PICKS.n3001.lat, PICKS.n3001.lon)];
    assert.equal(r.blocks[1].best, `Beste Drehzeit: ${clock(slotTimes(sun).ge)} Uhr · Golden Hour abends`);
    assert.equal(r.blocks[1].wxnone, NO_WX);

    // A second report asks again only for the forecast that failed.
    log.length = 0;
    await openDialog(page);
    await page.click('#pdGo');
    await printed(page, 2);
    assert.deepEqual(log, ['53.5413']);
  });
});

test('places line: the picks’ cities, else the current city, else "–"', async () => {
  const noCity = { n5001: { ...PICKS.n5001, city: '' } };
  await withReport({ picks: noCity }, async ({ page }) => {
    await openDialog(page);
    await page.click('#pdGo');
    await printed(page);
    assert.deepEqual((await report(page)).facts, [['Kunde', '–'], ['Projekt', '–'], ['Drehtag', 'Fr, 20. Jun 2025'], ['Ort', '–']]);
    await searchBielefeld(page);
    await openDialog(page);
    await page.click('#pdGo');
    await printed(page, 2);
    assert.deepEqual((await report(page)).facts[3], ['Ort', 'Bielefeld']);
    assert.equal((await report(page)).blocks[0].cat, 'Architektur & Altstadt · 52.03020, 8.53250');
  });
});

test('the last forecast day and a day beyond the forecast', async () => {
  // The pick’s forecast ends at 23:00 on the last day: the night cell falls past its end.
  const short = weekWx(7 * 24 - 1);
  const wx = { [lat4(PICKS.n5001)]: short };
  await withReport({ picks: pickOf('n5001', 'n2001'), wx }, async ({ page }) => {
    const run = async (key, n) => {
      await page.fill('#datePick', key);
      await page.dispatchEvent('#datePick', 'change');
      await openDialog(page);
      await page.click('#pdGo');
      await printed(page, n);
      return (await report(page)).blocks.map(strip);
    };
    const last = await run('2025-06-26', 1);
    assert.deepEqual(last, [expected(PICKS.n5001, 0, short, '2025-06-26'), expected(PICKS.n2001, 1, WEEK, '2025-06-26')]);
    const ni = last[0].wx[4];
    assert.equal(ni[2], '–');
    assert.match(ni[3], /^\d\d:\d\d Uhr$/);
    assert.ok(last[0].wx.slice(0, 4).every((c) => c[1]), 'the other cells show weather');
    assert.ok(last[1].wx.every((c) => c[1]), 'a forecast to midnight covers the night cell');

    // Seven days after today: the forecasts are held, but none reaches the day.
    const beyond = await run('2025-06-27', 2);
    assert.deepEqual(beyond.map((b) => [b.wx, b.wxnone]), [[null, NO_WX], [null, NO_WX]]);
    assert.deepEqual(beyond, [expected(PICKS.n5001, 0, short, '2025-06-27'), expected(PICKS.n2001, 1, WEEK, '2025-06-27')]);
  });
});

test('polar picks: no civil dawn or dusk, no sunrise; their tiles and cells show "–"', async () => {
  const alesund = { n: 'Aksla', lat: 62.4722, lon: 6.1495, c: 'aussicht', city: 'Ålesund' };
  const tromso = { n: 'Fjellheisen', lat: 69.6496, lon: 18.956, c: 'natur', city: 'Tromsø' };
  await withReport({ picks: { n1: alesund, n2: tromso } }, async ({ page }) => {
    await openDialog(page);
    await page.click('#pdGo');
    await printed(page);
    const [a, t] = (await report(page)).blocks.map(strip);
    assert.deepEqual([a, t], [expected(alesund, 0, WEEK), expected(tromso, 1, WEEK)]);
    assert.match(a.sun[0][2], /^– – \d\d:\d\d$/, 'the morning blue hour begins with "–"');
    assert.equal(a.sun[5][2], '– – –');
    assert.deepEqual(a.wx.slice(3), [['Blue Hour abends', false, '–', null], ['Nacht', false, '–', null]]);
    assert.deepEqual(t.sun[2], ['s', 'Sonnenaufgang', '–']);
    assert.deepEqual(t.sun[3], ['s', 'Sonnenuntergang', '–']);
    assert.match(t.best, /· Mittag · Drehwetter /);
  });
});

test('the satellite tiles of every pick are asked for when the dialog opens, once each', async () => {
  const picks = pickOf('n5001', 'n2001', 'w2002', 'n3001');
  const want = [...new Set(Object.values(picks).flatMap((p) => satTiles(p.lat, p.lon).map((t) => t.src)))];
  await withReport({ picks, flow: NOW }, async (h) => {
    const { page } = h;
    const finished = new Set();
    page.on('requestfinished', (r) => finished.add(r.url()));
    await openDialog(page);
    const asked = () => want.every((src) => h.tiles.includes(src));
    for (const end = Date.now() + 20000; !asked() && Date.now() < end;) await page.waitForTimeout(50);
    assert.deepEqual(want.filter((src) => !h.tiles.includes(src)), [], 'asked before "PDF erstellen"');
    // The tiles have come in before the report asks for them.
    for (const end = Date.now() + 20000; !want.every((src) => finished.has(src)) && Date.now() < end;) await page.waitForTimeout(50);
    await page.click('#pdGo');
    await printed(page);
    assert.equal((await prints(page))[0].waiting, 0);
    assert.deepEqual(want.filter((src) => h.tiles.filter((t) => t === src).length !== 1), [], 'no tile asked twice');
  });
});

test('the image wait ends after 8 s when a tile does not come', async () => {
  const hold = gate();
  const TILE = '**/World_Imagery/MapServer/tile/17/43276/68642';
  await withReport(
    {
      picks: pickOf('n5001'),
      flow: NOW,
      beforeLoad: (h) =>
        h.context.route(TILE, async (route) => {
          await hold.wait();
          await route.fulfill({ status: 404, body: '' }).catch(() => {});
        }),
    },
    async (h) => {
      const { page } = h;
      await page.clock.pauseAt(NOW.getTime() + 60000);
      await openDialog(page);
      await page.click('#pdGo');
      await page.waitForSelector('#report .rp-loc', { state: 'attached' });
      await page.waitForFunction(() => [...document.querySelectorAll('#report img')].filter((i) => !i.complete).length === 1);
      await page.clock.runFor(7999);
      assert.deepEqual(await prints(page), []);
      await page.clock.runFor(1);
      await printed(page);
      assert.equal((await prints(page))[0].waiting, 1, 'printed without the missing tile');
      hold.open();
    },
  );
});

// ---- print media ----

// Pixels of a binary PPM (P6) image as { w, h, at(x, y) → [r, g, b] }.
function ppm(buf) {
  const head = buf.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  const [w, h] = [+head[1], +head[2]];
  const off = head[0].length;
  return { w, h, at: (x, y) => [...buf.subarray(off + (y * w + x) * 3, off + (y * w + x) * 3 + 3)] };
}

test('print media: only the report, on dark A4 sheets edge to edge, no place block split, eight picks on several pages', async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'pv-report-'));
  try {
    await withReport({ picks: PICKS, meta: META }, async (h) => {
      const { page } = h;
      await openDialog(page);
      await page.click('#pdGo');
      await printed(page);
      // Print with the dialog open again: it must not print either.
      await openDialog(page);
      await page.evaluate(() => document.fonts.ready);
      await writeFile(path.join(dir, 'r.pdf'), await page.pdf({ format: 'A4', printBackground: true }));
    });
    const pdf = path.join(dir, 'r.pdf');
    const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
    const pages = Number(info.match(/^Pages:\s+(\d+)/m)[1]);
    assert.ok(pages > 1, `${pages} pages`);
    assert.match(info, /^Page size:\s+595\.9\d* x 842\.8\d* pts \(A4\)/m);
    const all = execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' });
    for (const screenText of ['Orte finden', 'So funktioniert', 'Kunden-PDF erstellen', 'Abbrechen', 'Kartendaten', 'Heute']) {
      assert.ok(!all.includes(screenText), `"${screenText}" printed`);
    }
    for (const p of Object.values(PICKS)) assert.ok(all.includes(p.n), p.n);
    const count = (text, re) => (text.match(re) ?? []).length;
    let blocks = 0;
    for (let n = 1; n <= pages; n++) {
      const text = execFileSync('pdftotext', ['-f', String(n), '-l', String(n), pdf, '-'], { encoding: 'utf8' });
      // Every block on this page has its top (coordinates line), middle (sunrise tile) and end (night cell).
      const tops = count(text, /\d+\.\d{5}, \d+\.\d{5}/g);
      assert.equal(count(text, /Sonnenaufgang/g), tops, `page ${n}: sun tiles`);
      assert.equal(count(text, /\bNacht\b/g), tops, `page ${n}: weather rows`);
      blocks += tops;
      execFileSync('pdftoppm', ['-r', '20', '-f', String(n), '-l', String(n), '-singlefile', pdf, path.join(dir, 'p')]);
      const img = ppm(await readFile(path.join(dir, 'p.ppm')));
      // The sheet's edges (the last row and column of pixels only partly cover the sheet).
      const [r, b] = [img.w - 2, img.h - 2];
      const spots = [[0, 0], [r, b], [0, b], [Math.floor(img.w / 2), b], [r, Math.floor(img.h / 2)], [0, Math.floor(img.h / 2)]];
      if (n > 1) spots.push([r, 0]); // the first sheet has the lilac glow there
      for (const [x, y] of spots) {
        assert.ok(img.at(x, y).every((c) => c < 40), `page ${n} at ${x},${y}: ${img.at(x, y)}`);
      }
    }
    assert.equal(blocks, 8);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});
