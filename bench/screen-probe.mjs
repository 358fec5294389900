// The survey-screen measurement, run inside the page: the same functions serve the real
// program (as its init and evaluated scripts) and Chromium (through playwright).
//   probe({n, now}) before the page's own script: notes the moment the place database's
//                  answer is parsed and the moment list, chips and pins are all there and
//                  laid out; with `now`, the page's clock starts at that instant and runs on;
//   measure(opts)  in the loaded page: one search (the first), the same search again,
//                  then `days` clicks on day buttons, alternating between two days; and
//                  whether pins were drawn before the first search (the page's rehearsal).
// List rows near the list's visible part that the browser lays out only at the next frame
// (content-visibility) are laid out within the measured time, so that their cost counts.
// Each measured step also comes split: script (up to the probe's first forced layout, so
// layouts the page forces itself count here), style and layout, and the time to the end of
// the frame that shows it (a task queued from that frame's animation frame callback: the
// wait for the frame, other callbacks, paint and the hand-over of the layers).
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

export function probe({ n, now = null }) {
  /* global window, document, Response, MutationObserver, performance, Date */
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
  const json = Response.prototype.json;
  Response.prototype.json = async function () {
    const v = await json.call(this);
    if (this.url.includes('/interpreter')) window.__answerAt = performance.now();
    return v;
  };
  window.addEventListener('DOMContentLoaded', () => {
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
    window.__shownRows = [];
    // Whether pins were drawn before the first search (the page's rehearsal of an arrival).
    window.__pinsBefore = false;
    new MutationObserver((records) => {
      if (window.__answerAt === undefined && !window.__searched && !window.__pinsBefore) {
        window.__pinsBefore = records.some((r) => [...r.addedNodes].some((n) => n.classList && n.classList.contains('leaflet-marker-icon')));
      }
      if (window.__drawnAt === undefined && window.__answerAt !== undefined && done()) {
        window.__scriptAt = performance.now();
        void document.body.offsetHeight;
        const shown = rowsNearView();
        for (const row of shown) row.style.contentVisibility = 'visible';
        void document.body.offsetHeight;
        window.__drawnAt = performance.now();
        window.__shownRows = shown;
        requestAnimationFrame(() => setTimeout(() => (window.__frameAt = performance.now()), 0));
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
}

export async function measure({ city = 'Bielefeld', days = 10 } = {}) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // The end of the next frame: a task queued from its animation frame callback runs once
  // the frame's rendering (style, layout, paint, handing the layers over) is done.
  const frameEnd = () => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
  // Per measured step, in order (first search, search again, each day click): its script
  // part (up to the first forced layout of the probe), its style and layout part, and the
  // time to the end of the frame that shows it.
  const split = [];
  const until = async (pred, ms = 20000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (pred()) return true;
      await sleep(20);
    }
    throw new Error('timed out: ' + JSON.stringify({ answer: window.__answerAt, drawn: window.__drawnAt, rows: document.querySelectorAll('#list .item').length, pins: document.querySelectorAll('#map .leaflet-marker-pane .pin').length, more: !!document.querySelector('.more-load'), chips: document.querySelectorAll('#chips .chip').length }));
  };
  const search = async () => {
    window.__answerAt = undefined;
    window.__drawnAt = undefined;
    window.__scriptAt = undefined;
    window.__frameAt = undefined;
    document.getElementById('city').value = city;
    window.__searched = true;
    document.getElementById('goBtn').click();
    await until(() => window.__frameAt !== undefined);
    const ms = window.__drawnAt - window.__answerAt;
    split.push({ script: window.__scriptAt - window.__answerAt, layout: window.__drawnAt - window.__scriptAt, frame: window.__frameAt - window.__answerAt });
    for (const row of window.__shownRows) row.style.removeProperty('content-visibility');
    return ms;
  };
  const arrival = await search();
  await sleep(400);
  const again = await search();
  await sleep(600);
  const setDay = [];
  for (let i = 0; i < days; i++) {
    const b = document.querySelectorAll('#days .day')[2 + (i % 2)];
    const t0 = performance.now();
    b.click();
    const t1 = performance.now();
    void document.body.offsetHeight;
    const t2 = performance.now();
    setDay.push(t2 - t0);
    split.push({ script: t1 - t0, layout: t2 - t1, frame: (await frameEnd()) - t0 });
    await sleep(50);
  }
  return { arrival, again, setDay, split, rehearsed: window.__pinsBefore };
}
