// The blurs behind the Karte/Satellit switch, the busy overlay and the report dialog, on
// the real program's screen. Every map tile is a black-and-white checkerboard (cells of
// 32 px); under an overlay the sharpest step between neighbouring pixels must be well under
// half of the pattern's range there, and the map where no overlay lies (or once the overlay
// is gone) stays sharp. The switch is always over the map, also after a drag by one cell,
// which turns the pattern under it over, and after a zoom in (the copy that the page draws
// under it goes along with the map's layers); the busy overlay shows while the city is looked
// up (the lookup's answer is held); the dialog opens from the report button. All is done
// with real input. Once as the program draws here (in software, the page drawing the
// blurs), once composited (WEBKIT_FORCE_COMPOSITING_MODE, the engine drawing them and the
// page none). With PV_SHOT_DIR set, the screens are left there as PNGs.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startFixtureProxy } from './fixture-proxy.js';
import { searchRoutes } from '../e2e/screen-kit.js';
import { shutdown, FIXTURES } from '../e2e/harness.js';
import { launch, sleep, PAGE_WAIT } from './launch.js';

const work = mkdtempSync(path.join(tmpdir(), 'pv-blur-'));
after(async () => { rmSync(work, { recursive: true, force: true }); await shutdown().catch(() => {}); });

const CELL = 32;
const PICKS = Object.fromEntries(Object.entries(JSON.parse(readFileSync(path.join(FIXTURES, 'report-picks.json'), 'utf8'))).slice(0, 1));

// In the page: the picks are stored before the page that shows them; then each step is
// told to the test (a request to steps.test that the fixture proxy hands over) with the
// boxes it needs, and the page goes on once the test has answered.
const STEPS = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  if (!sessionStorage.getItem('seeded')) {
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('pv.favs', ${JSON.stringify(JSON.stringify(PICKS))});
    const s = document.createElement('script');
    s.textContent = 'setTimeout(() => location.reload(), 50)';
    document.head.appendChild(s);
    return { seeded: true };
  }
  ${PAGE_WAIT}
  const step = async (name, data) =>
    (await fetch('https://steps.test/' + name + '?d=' + encodeURIComponent(JSON.stringify(data)))).text();
  const frames = (n) => new Promise((r) => { const f = () => (--n <= 0 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); });
  const box = (el) => { const b = el.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height }; };
  const $ = (s) => document.querySelector(s);
  const controls = () => [...document.querySelectorAll('#map .leaflet-control')].map(box);
  const switchBoxes = () => {
    const seg = $('.viewseg');
    const off = seg.querySelector('button:not(.on)');
    const text = document.createRange();
    text.selectNodeContents(off);
    return { seg: box(seg), off: box(off), text: box(text), map: box($('#map')), copy: !!seg.querySelector('.seg-backdrop') };
  };
  await until(() => document.querySelectorAll('#map .leaflet-tile-loaded').length >= 12 && $('.viewseg'));
  await frames(3);
  await step('switch', switchBoxes());
  // A drag of the map by one cell, made by the test.
  const released = new Promise((r) => addEventListener('pointerup', r, { capture: true, once: true }));
  await step('drag', { map: box($('#map')) });
  await released;
  await until(() => !document.body.classList.contains('leaflet-dragging'), 5000);
  await frames(3);
  await step('dragged', switchBoxes());
  // A zoom in, by the test's click on the zoom button. Where the page draws the copy under
  // the switch, the copy is scaled along with the map's layers while the map zooms: where
  // its transition takes its top left, and where the map's current level takes the same
  // point (both from their transforms, once the zoom has set them).
  const level = [...$('.leaflet-tile-pane .leaflet-layer').children].sort((a, b) => Number(b.style.zIndex) - Number(a.style.zIndex))[0];
  const from = { level: level.getBoundingClientRect(), t: new DOMMatrix(level.style.transform) };
  const canvas = $('.seg-copy canvas');
  const moves = new Promise((resolve) => {
    if (!canvas) return resolve(null);
    const c0 = canvas.getBoundingClientRect();
    const watch = new MutationObserver(() => {
      if (!canvas.classList.contains('zooming')) return;
      watch.disconnect();
      const t = new DOMMatrix(level.style.transform);
      const c = new DOMMatrix(canvas.style.transform);
      const s = t.a / from.t.a;
      resolve({
        copy: { x: c0.left + c.m41, y: c0.top + c.m42, scale: c.a },
        map: { x: from.level.left + t.m41 - from.t.m41 + s * (c0.left - from.level.left),
          y: from.level.top + t.m42 - from.t.m42 + s * (c0.top - from.level.top), scale: s },
      });
    });
    watch.observe(canvas, { attributes: true });
  });
  await step('zoom', { button: box($('.leaflet-control-zoom-in')) });
  const moved = await moves;
  await until(() => !$('.leaflet-zoom-anim') && !$('.leaflet-tile-pane img:not(.leaflet-tile-loaded)'));
  await frames(3);
  await step('zoomed', { ...switchBoxes(), moved });
  // The search: the test types the city and sends it; the lookup's answer waits for it.
  await step('search', { city: box($('#city')) });
  await until(() => !$('#loading').hidden);
  await frames(3);
  const content = [...$('#loading').children].map(box);
  await step('busy', { map: box($('#map')), content, controls: controls(), filter: getComputedStyle($('#map')).filter });
  await until(() => $('#loading').hidden && document.querySelectorAll('#map .pins .pin').length > 0);
  await until(() => !$('#list .more-load'), 5000);
  await frames(3);
  await step('found', { map: box($('#map')), controls: controls(), filter: getComputedStyle($('#map')).filter });
  // The report dialog, opened by the test's click on the report button.
  await step('report', { button: box($('#pdfBtn')) });
  await until(() => $('.dlg-ov .dlg'));
  await frames(3);
  await step('dialog', { page: { x: 0, y: 0, w: innerWidth, h: innerHeight }, dlg: box($('.dlg')), filter: getComputedStyle($('.app')).filter });
  await until(() => !$('.dlg-ov'));
  await frames(3);
  await step('closed', { map: box($('#map')), controls: controls(), filter: getComputedStyle($('.app')).filter });
  return { done: true };
`;

const x = (...a) => execFileSync(a[0], a.slice(1).map(String), { encoding: 'utf8' });
// A real click in the middle of a box on the screen.
const clickMiddle = (box) => {
  x('xdotool', 'mousemove', box.x + box.w / 2, box.y + box.h / 2);
  x('xdotool', 'click', 1);
};

// The screen as grey levels, with its size.
function screen() {
  const size = x('xdpyinfo').match(/dimensions:\s+(\d+)x(\d+)/);
  const raw = execFileSync('import', ['-window', 'root', '-colorspace', 'Gray', '-depth', '8', 'gray:-'], { maxBuffer: 64 << 20 });
  return { raw, w: Number(size[1]), h: Number(size[2]) };
}

// A page box on the screen (whole pixels inside it), grown by `by` CSS px (shrunk when negative).
const onScreen = (o) => (b, by = 0) => {
  const x0 = Math.ceil(o.x + b.x - by);
  const y0 = Math.ceil(o.y + b.y - by);
  return { x: x0, y: y0, w: Math.floor(o.x + b.x + b.w + by) - x0, h: Math.floor(o.y + b.y + b.h + by) - y0 };
};
const within = (p, r) => p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h;

// Over the pixels of `area` that lie in none of `holes`: the range of grey levels, the
// sharpest step between two neighbouring pixels (across and down), how many there are,
// and the mean grey of each column (for the pattern's phase).
function measure(shot, area, holes = []) {
  const keep = (px, py) => within({ x: px, y: py }, area) && !holes.some((r) => within({ x: px, y: py }, r));
  let lo = 255;
  let hi = 0;
  let step = 0;
  let n = 0;
  const columns = new Map();
  for (let py = area.y; py < area.y + area.h; py++) {
    for (let px = area.x; px < area.x + area.w; px++) {
      if (!keep(px, py)) continue;
      const v = shot.raw[py * shot.w + px];
      n += 1;
      lo = Math.min(lo, v);
      hi = Math.max(hi, v);
      const c = columns.get(px) ?? { sum: 0, n: 0 };
      c.sum += v;
      c.n += 1;
      columns.set(px, c);
      if (keep(px + 1, py)) step = Math.max(step, Math.abs(v - shot.raw[py * shot.w + px + 1]));
      if (keep(px, py + 1)) step = Math.max(step, Math.abs(v - shot.raw[(py + 1) * shot.w + px]));
    }
  }
  return { range: hi - lo, step, n, columns: new Map([...columns].map(([k, c]) => [k, c.sum / c.n])) };
}

const blurred = (m) => m.n > 200 && m.range >= 6 && m.step <= 0.4 * m.range;
const sharp = (m) => m.n > 200 && m.range >= 150 && m.step >= 0.75 * m.range;
const show = (m) => `range ${m.range}, sharpest step ${m.step} (${m.range ? Math.round((100 * m.step) / m.range) : '-'} %), ${m.n} px`;

// The correlation of two column profiles over the columns they share.
function correlation(a, b) {
  const keys = [...a.keys()].filter((k) => b.has(k));
  const mean = (m) => keys.reduce((s, k) => s + m.get(k), 0) / keys.length;
  const [ma, mb] = [mean(a), mean(b)];
  let ab = 0;
  let aa = 0;
  let bb = 0;
  for (const k of keys) {
    ab += (a.get(k) - ma) * (b.get(k) - mb);
    aa += (a.get(k) - ma) ** 2;
    bb += (b.get(k) - mb) ** 2;
  }
  return ab / Math.sqrt(aa * bb || 1);
}

// Takes screens until `look(shot)` gives no complaint (the screen shows a change a little
// after the page has drawn it), or fails with the last one after `ms`.
async function untilScreen(name, look, ms = 15000) {
  const end = Date.now() + ms;
  let complaint;
  for (;;) {
    const shot = screen();
    complaint = look(shot);
    if (!complaint || Date.now() > end) {
      if (process.env.PV_SHOT_DIR) {
        execFileSync('convert', ['-size', `${shot.w}x${shot.h}`, '-depth', '8', 'gray:-', path.join(process.env.PV_SHOT_DIR, `${name}.png`)], { input: shot.raw });
      }
      break;
    }
    await sleep(200);
  }
  assert.equal(complaint, undefined, `${name}: ${complaint}`);
}

const MODES = [
  { name: 'software', env: {}, drawing: 'software', pageDraws: true },
  { name: 'composited', env: { WEBKIT_FORCE_COMPOSITING_MODE: '1' }, drawing: 'composited', pageDraws: false },
];

for (const mode of MODES) {
  test(`the three blurs are on the screen (${mode.name})`, { timeout: 180000 }, async () => {
    let release;
    const held = new Promise((r) => (release = r));
    let on = null;
    const steps = {};
    const stepDone = {};
    const routes = searchRoutes({
      geo: async (req, url) => {
        await held;
        return url.searchParams.get('name') === 'Bielefeld' ? 'open-meteo-geocoding-bielefeld.json' : 'open-meteo-geocoding-none.json';
      },
    });
    const proxy = await startFixtureProxy(routes, { tile: 'screen-tile-checker.png' });
    // Each step of the page is handled in turn; the page waits for the answer.
    for (const name of ['switch', 'drag', 'dragged', 'zoom', 'zoomed', 'search', 'busy', 'found', 'report', 'dialog', 'closed']) {
      routes[`steps.test/${name}`] = async (req, url) => {
        steps[name] = JSON.parse(url.searchParams.get('d'));
        await new Promise((r) => { stepDone[name] = r; on?.(name); });
        return { body: 'ok', contentType: 'text/plain' };
      };
    }
    const next = (name) => new Promise((resolve) => {
      if (stepDone[name]) resolve(steps[name]);
      else on = (n) => { if (n === name) { on = null; resolve(steps[name]); } };
    });
    const run = launch(work, mode.name, { evalScript: STEPS, proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1', ...mode.env } });
    // The page's next step, or a failure when its script failed, the program ended or the
    // step did not come.
    const reach = (name, ms = 60000) => new Promise((resolve, reject) => {
      const end = Date.now() + ms;
      const fail = (why) => { clearInterval(watch); on = null; reject(new Error(why)); };
      const watch = setInterval(() => {
        if (run.evalErrors().length) fail(run.evalErrors().join('\n'));
        else if (run.child.exitCode !== null || run.child.signalCode !== null) fail(`the program ended\n${run.stderr()}`);
        else if (Date.now() > end) fail(`no step ${name}:\n${run.lines().slice(-5).join('\n')}`);
      }, 200);
      next(name).then((data) => { clearInterval(watch); resolve(data); });
    });
    try {
      const s = await reach('switch');
      assert.ok(run.lines().includes(`drawing ${mode.drawing}`), run.lines().filter((l) => l.startsWith('drawing')).join());
      assert.equal(s.copy, mode.pageDraws, 'the page holds its own copy of the map under the switch');
      const win = x('xdotool', 'search', '--sync', '--onlyvisible', '--pid', run.child.pid).trim().split('\n').pop();
      const info = x('xwininfo', '-id', win);
      const o = { x: Number(info.match(/Absolute upper-left X:\s+(-?\d+)/)[1]), y: Number(info.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]) };
      const at = onScreen(o);

      // The switch: under its unselected button (its text aside) blurred; beside it sharp.
      const underSwitch = (b) => [at(b.off, -2), [at(b.text, 3)]];
      const beside = (b) => at({ x: b.seg.x - 100, y: b.seg.y, w: 80, h: b.seg.h });
      let before;
      await untilScreen(`${mode.name}-switch`, (shot) => {
        const under = measure(shot, ...underSwitch(s));
        const out = measure(shot, beside(s));
        before = { under, out };
        if (!blurred(under)) return `under the switch not blurred: ${show(under)}`;
        if (!sharp(out)) return `beside the switch not sharp: ${show(out)}`;
      });
      stepDone.switch();

      // A drag by one cell, slow enough at its end that the map does not glide on.
      const d = await reach('drag');
      const from = at({ x: d.map.x + d.map.w / 2, y: d.map.y + d.map.h / 2, w: 0, h: 0 });
      x('xdotool', 'mousemove', from.x, from.y);
      x('xdotool', 'mousedown', 1);
      for (let i = 1; i <= 8; i++) {
        x('xdotool', 'mousemove', from.x + (CELL * i) / 8, from.y);
        await sleep(30);
      }
      await sleep(300);
      x('xdotool', 'mouseup', 1);
      stepDone.drag();
      const dragged = await reach('dragged');
      await untilScreen(`${mode.name}-switch-dragged`, (shot) => {
        const under = measure(shot, ...underSwitch(dragged));
        const out = measure(shot, beside(dragged));
        if (!blurred(under)) return `under the switch not blurred after the drag: ${show(under)}`;
        if (!sharp(out)) return `beside the switch not sharp after the drag: ${show(out)}`;
        // Moved by one cell, the pattern is turned over, beside the switch and under it.
        if (correlation(before.out.columns, out.columns) > -0.8) return 'the map did not move by one cell';
        const turned = correlation(before.under.columns, under.columns);
        if (turned > -0.5) return `the blur under the switch did not follow the map (correlation ${turned.toFixed(2)})`;
      });
      stepDone.dragged();

      // A zoom in by a click on the zoom button: the copy under the switch goes where the
      // map's layer goes (within a pixel), and the switch is still over a blurred map.
      const zoom = await reach('zoom');
      clickMiddle(at(zoom.button));
      stepDone.zoom();
      const zoomed = await reach('zoomed');
      if (mode.pageDraws) {
        const { copy, map } = zoomed.moved;
        assert.ok(Math.abs(copy.x - map.x) <= 1 && Math.abs(copy.y - map.y) <= 1 && Math.abs(copy.scale - map.scale) < 1e-6,
          `the copy zooms to ${JSON.stringify(copy)}, the map to ${JSON.stringify(map)}`);
        assert.equal(map.scale, 2);
      }
      await untilScreen(`${mode.name}-switch-zoomed`, (shot) => {
        const under = measure(shot, ...underSwitch(zoomed));
        const out = measure(shot, beside(zoomed));
        if (!blurred(under)) return `under the switch not blurred after the zoom: ${show(under)}`;
        if (!sharp(out)) return `beside the switch not sharp after the zoom: ${show(out)}`;
      });
      stepDone.zoomed();

      // The search: the busy overlay while the city is looked up.
      const search = await reach('search');
      clickMiddle(at(search.city));
      x('xdotool', 'type', '--delay', 20, 'Bielefeld');
      x('xdotool', 'key', 'Return');
      stepDone.search();
      const busy = await reach('busy');
      assert.equal(busy.filter, mode.pageDraws ? 'blur(3px)' : 'none', 'the map blurred by the page');
      const mapArea = (b) => at(b.map, -16);
      const aside = (b) => b.controls.map((c) => at(c, 14));
      await untilScreen(`${mode.name}-busy`, (shot) => {
        const under = measure(shot, mapArea(busy), [...busy.content.map((c) => at(c, 12)), ...aside(busy)]);
        if (!blurred(under)) return `under the busy overlay not blurred: ${show(under)}`;
      });
      release();
      stepDone.busy();
      const found = await reach('found');
      assert.equal(found.filter, 'none');
      await untilScreen(`${mode.name}-found`, (shot) => {
        const map = measure(shot, mapArea(found), aside(found));
        if (!sharp(map)) return `the map not sharp once the overlay is gone: ${show(map)}`;
      });
      stepDone.found();

      // The report dialog, opened by a click on the report button and closed by Escape.
      const report = await reach('report');
      clickMiddle(at(report.button));
      stepDone.report();
      const dialog = await reach('dialog');
      assert.equal(dialog.filter, mode.pageDraws ? 'blur(4px)' : 'none', 'the page blurred by the page');
      // The whole window lies under the dialog's backdrop, the columns included.
      await untilScreen(`${mode.name}-dialog`, (shot) => {
        const under = measure(shot, at(dialog.page, -8), [at(dialog.dlg, 100)]);
        if (!blurred(under)) return `under the dialog not blurred: ${show(under)}`;
      });
      x('xdotool', 'key', 'Escape');
      stepDone.dialog();
      const closed = await reach('closed');
      assert.equal(closed.filter, 'none');
      await untilScreen(`${mode.name}-closed`, (shot) => {
        const map = measure(shot, mapArea(closed), aside(closed));
        if (!sharp(map)) return `the map not sharp once the dialog is closed: ${show(map)}`;
      });
      stepDone.closed();
      assert.equal((await run.result((r) => r.done, 20000)).done, true);
    } finally {
      release();
      await run.stop();
      await proxy.close();
    }
  });
}
