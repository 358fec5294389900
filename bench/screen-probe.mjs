// The survey-screen measurement, run inside the page: the same functions serve the real
// program (as its init and evaluated scripts) and Chromium (through playwright).
//   frameMarks()   before the page's own script: the marks of the frame that shows a step;
//   probe({n, now}) before the page's own script, after frameMarks: notes the moment the
//                  place database's answer is parsed and the moment list, chips and pins
//                  are all in the document, and sets up the measured steps (a search, a
//                  day click); with `now`, the page's clock starts at that instant and runs
//                  on (the Date object is shifted; timers, animation frames and
//                  performance.now() stay the engine's own);
//   measure(opts)  in the loaded page: one search (the first), the same search again,
//                  then `days` clicks on day buttons, alternating between two days; and
//                  whether pins were drawn before the first search (the page's rehearsal).
// Each step is measured one of two ways:
//   frames  (the headline) nothing is forced: the engine draws its own frame, and each
//           step gets the marks of the frame that shows it (frameMarks below), which the
//           benchmark turns into the moment the frame was shown;
//   split   (split: true; in runs or steps of their own, so that forcing never touches a
//           frames step) the figures of old: script (up to a forced layout, so layouts
//           the page forces itself count here), style and layout (forced at once, list
//           rows near the list's visible part that the engine would lay out in a later
//           frame included, through content-visibility), and the end of the frame after.
import { searchRoutes } from '../tests/e2e/screen-kit.js';
import { gridPlaces } from './lib.mjs';

// The fixture answers of a search that finds `n` places in a grid: the encyclopedia answers
// at once with nothing, so the place database, 300 ms later, is the last answer.
export function gridSearchRoutes(n) {
  const osm = gridPlaces(n, (i) => (i % 5 === 0 ? { wikidata: 'Q' + i } : {}));
  return searchRoutes({
    wiki: { body: { batchcomplete: '', query: { pages: {} } } },
    osm: async () => {
      await new Promise((r) => setTimeout(r, 300));
      return { body: osm };
    },
  });
}

/**
 * Run in the page (an init script, before the page's own): sets up `window.__frameMarks(els)`,
 * which gives, for the frame that the engine draws next, in performance.now() time:
 *   end    a task queued from that frame's animation frame callback: the frame's work in
 *          the page's thread is done (WebKitGTK drawing in software has painted it then,
 *          but not handed it to the window yet; Chromium has recorded it, not rastered it);
 *   next   the start of the next frame's animation frame callback: WebKitGTK drawing in
 *          software begins a frame only once the window has taken the one before, so
 *          `next` comes when the frame is shown; Chromium begins it at once, while the
 *          frame is still being rastered;
 *   shown  the engine's own moment of showing the elements `els` (new ones, not drawn
 *          before), the first of them shown (Element Timing: Chromium gives it,
 *          WebKitGTK does not);
 *   epoch  performance.timeOrigin, to place the marks on the wall clock.
 * The program's test build logs the moment its window draws each frame (PV_TEST_DRAWS),
 * which the benchmark matches with `end`.
 */
export function frameMarks() {
  /* global window, performance, requestAnimationFrame, setTimeout, PerformanceObserver */
  const shownAt = new Map();
  const timed = typeof PerformanceObserver !== 'undefined' && (PerformanceObserver.supportedEntryTypes || []).includes('element');
  if (timed) {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) shownAt.set(e.identifier, e.renderTime || e.loadTime);
    }).observe({ type: 'element' });
  }
  let seq = 0;
  window.__frameMarks = (els = []) => {
    const ids = timed ? els.map((el, i) => {
      const id = `pv-frame-${seq}-${i}`;
      el.setAttribute('elementtiming', id);
      return id;
    }) : [];
    seq++;
    const m = { epoch: performance.timeOrigin };
    return new Promise((resolve) => {
      // Once the next frame has begun, the first shown element's moment (all were put
      // in together, so the first frame that shows any shows them all).
      const settle = async () => {
        const got = () => ids.filter((id) => shownAt.has(id)).map((id) => shownAt.get(id));
        for (let i = 0; ids.length && i < 100 && !got().length; i++) await new Promise((r) => setTimeout(r, 20));
        if (got().length) m.shown = Math.min(...got());
        resolve(m);
      };
      requestAnimationFrame(() => {
        setTimeout(() => (m.end = performance.now()), 0);
        requestAnimationFrame(() => {
          m.next = performance.now();
          setTimeout(settle, 0);
        });
      });
    });
  };
}

/**
 * Run in the page before its own script, after `frameMarks`: notes the moment the place
 * database's answer is parsed and the moment list, chips and pins are all in the document;
 * with `now`, the page's clock starts at that instant and runs on. Sets up the two
 * measured steps, each of which runs in the frames way or the split way (see above):
 *   window.__screenSearch({ city, split })  a search, from the answer parsed;
 *   window.__screenDay(button, split)       a click on a day button.
 * A step gives, the frames way, { at, inDoc, end, next, shown?, epoch } (performance.now()
 * time; `at` the answer parsed or the click), the split way { script, layout, frame } (ms).
 */
export function probe({ n, now = null }) {
  if (now != null) {
    const Real = Date;
    const off = now - Real.now();
    const Shifted = function (...a) {
      if (!new.target) return new Real(Real.now() + off).toString();
      return a.length === 0 ? new Real(Real.now() + off) : new Real(...a);
    };
    Shifted.prototype = Real.prototype;
    Shifted.now = () => Real.now() + off;
    Shifted.UTC = Real.UTC;
    Shifted.parse = Real.parse;
    window.Date = Shifted;
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frameEnd = () => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
  // The current search: its moments, and the way it is measured.
  let search = null;
  const json = Response.prototype.json;
  Response.prototype.json = async function () {
    const v = await json.call(this);
    if (this.url.includes('/interpreter') && search) search.answerAt = performance.now();
    return v;
  };
  const done = () =>
    document.querySelectorAll('#list .item').length > 0 &&
    document.querySelectorAll('#map .leaflet-marker-pane .pin').length === n &&
    document.querySelector('#chips .chip') &&
    !document.querySelector('.more-load');
  const rowsNearView = () => {
    const box = document.getElementById('list').getBoundingClientRect();
    const from = box.top - 1.5 * window.innerHeight;
    const to = box.bottom + 1.5 * window.innerHeight;
    const out = [];
    for (const row of document.querySelectorAll('#list .item')) {
      const r = row.getBoundingClientRect();
      if (r.top > to) break;
      if (r.bottom >= from) out.push(row);
    }
    return out;
  };
  // Whether pins were drawn before the first search (the page's rehearsal of an arrival).
  window.__pinsBefore = false;
  window.addEventListener('DOMContentLoaded', () => {
    new MutationObserver((records) => {
      if (!search && !window.__searched && !window.__pinsBefore) {
        window.__pinsBefore = records.some((r) => [...r.addedNodes].some((x) => x.classList && x.classList.contains('leaflet-marker-icon')));
      }
      const s = search;
      if (!s || s.inAt !== undefined || s.answerAt === undefined || !done()) return;
      s.inAt = performance.now();
      if (!s.split) {
        // Nothing forced: the marks of the engine's own next frame, the first row's name
        // (a new element) as the element whose showing the engine may time.
        window.__frameMarks([document.querySelector('#list .item .n')]).then(s.resolve);
        return;
      }
      void document.body.offsetHeight;
      const near = rowsNearView();
      for (const row of near) row.style.contentVisibility = 'visible';
      void document.body.offsetHeight;
      s.laidOutAt = performance.now();
      frameEnd().then((end) => {
        for (const row of near) row.style.removeProperty('content-visibility');
        s.resolve({ end });
      });
    }).observe(document.body, { childList: true, subtree: true });
  });

  window.__screenSearch = async ({ city = 'Bielefeld', split = false } = {}) => {
    window.__searched = true;
    const s = { split };
    const marks = new Promise((resolve) => (s.resolve = resolve));
    search = s;
    document.getElementById('city').value = city;
    document.getElementById('goBtn').click();
    const m = await Promise.race([marks, sleep(20000).then(() => {
      throw new Error('timed out: ' + JSON.stringify({ answer: s.answerAt, inDoc: s.inAt, rows: document.querySelectorAll('#list .item').length, pins: document.querySelectorAll('#map .leaflet-marker-pane .pin').length, more: !!document.querySelector('.more-load'), chips: document.querySelectorAll('#chips .chip').length }));
    })]);
    search = null;
    if (!split) return { at: s.answerAt, inDoc: s.inAt, ...m };
    return { script: s.inAt - s.answerAt, layout: s.laidOutAt - s.inAt, frame: m.end - s.answerAt };
  };

  window.__screenDay = async (button, split = false) => {
    if (split) {
      const t0 = performance.now();
      button.click();
      const t1 = performance.now();
      void document.body.offsetHeight;
      const t2 = performance.now();
      return { script: t1 - t0, layout: t2 - t1, frame: (await frameEnd()) - t0 };
    }
    // The elements with text that the click puts in (for the moment the engine shows them).
    const added = new MutationObserver(() => {});
    added.observe(document.body, { childList: true, subtree: true });
    const t0 = performance.now();
    button.click();
    const t1 = performance.now();
    const els = new Set();
    for (const r of added.takeRecords()) {
      for (const x of r.addedNodes) if (x.nodeType === 1 && x.isConnected && x.textContent.trim() && els.size < 20) els.add(x);
    }
    added.disconnect();
    return { at: t0, inDoc: t1, ...(await window.__frameMarks([...els])) };
  };
}

/**
 * In the loaded page, after `frameMarks` and `probe`: the first search, the same search
 * again, and `days` clicks on day buttons, each measured the frames way, or with `split`
 * the split way.
 */
export async function measure({ city = 'Bielefeld', days = 10, split = false } = {}) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const arrival = await window.__screenSearch({ city, split });
  await sleep(400);
  const again = await window.__screenSearch({ city, split });
  await sleep(600);
  const setDay = [];
  for (let i = 0; i < days; i++) {
    setDay.push(await window.__screenDay(document.querySelectorAll('#days .day')[2 + (i % 2)], split));
    await sleep(50);
  }
  return { arrival, again, setDay, rehearsed: window.__pinsBefore };
}
