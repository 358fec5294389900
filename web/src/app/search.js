// The search flow: a typed city is looked up under the busy overlay, the page is reset
// to it, the map moves and the day's sun is computed at once; then the city's forecast
// and the places of both sources load side by side and fill the screen as they arrive.
// Also the page's start-up.
import { S } from '../core/state.js';
import { $, esc, store } from '../core/dom.js';
import { geocode, isServiceFailure } from '../services/network.js';
import { fetchWeather } from '../services/forecast.js';
import { fetchSpots, buildSpots } from '../services/places.js';
import { fetchWikiSpots, mergeSpots } from '../services/encyclopedia.js';
import { setDay, todayKey } from '../screens/days.js';
import { moveMap, fitMap, START_VIEW } from '../screens/map/view.js';
import { drawMarkers } from '../screens/map/pins.js';
import { renderChips, renderList } from '../screens/list.js';
import { hooks } from '../core/seam.js';
import { MSG, LIST_MSG, toast, loading, listMsg } from '../core/messages.js';

// ---- sequence numbers ----

// Every search and every retry of the places takes the next number. `lookupRun` is the
// number of the latest search, whose city lookup alone counts. `cityRun` is the number of
// the search whose city is on screen: its forecast counts. `placeRun` is the number of the
// place loading on screen (that search's, or a later retry's): its place answers count.
// A search replaces `cityRun` and `placeRun` only once it has found its city, so one that
// fails at the lookup leaves the running loading alone: the city on screen gets its
// places and its weather instead of a busy message that never ends. A retry replaces only
// `placeRun`, so the same search's forecast, for the same city, still counts: the weather
// card would otherwise wait for it for good.
export let searchSeq = 0;
let lookupRun = 0;
let cityRun = 0;
let placeRun = 0;

/** True when a time-zone name is one the page can format clock times in. */
export function validZone(tz) {
  if (typeof tz !== 'string' || tz === '') return false;
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: tz });
    return true;
  } catch {
    return false;
  }
}

// ---- search ----

/** Searches the city `q`; settles once the lookup has been handled. */
export async function search(q) {
  const text = String(q ?? '').trim();
  const input = $('#city');
  if (!text) {
    input.focus();
    return;
  }
  const seq = ++searchSeq;
  lookupRun = seq;
  loading(true, MSG.lookingUp);
  let c;
  try {
    c = await geocode(text);
  } catch (e) {
    loading(false);
    if (isServiceFailure(e)) {
      toast(MSG.offline, 6000);
    } else {
      console.error(e);
      toast(MSG.searchFault, 6000);
    }
    return;
  }
  loading(false);
  if (seq !== lookupRun) return;
  if (!c) {
    toast(MSG.notFound);
    return;
  }
  cityRun = seq;
  placeRun = seq;
  S.city = c;
  S.sel = null;
  S.filter = 'alle';
  S.spots = [];
  S.wx = null;
  S.wxFailed = false;
  S.loadingSpots = true;
  store.set('lastCity', text);
  $('#place').innerHTML = '<b>' + esc(c.name) + '</b> · ' + esc(c.region);
  moveMap([c.lat, c.lon], c.radius > 8000 ? 12 : 13);
  const today = todayKey(Date.now(), S.tz);
  setDay(S.day && S.day >= today ? S.day : today, false);

  fetchWeather(c).then(
    (answer) => {
      if (seq !== cityRun) return;
      S.wx = answer;
      const tz = answer && answer.timezone;
      if (tz && tz !== S.tz && validZone(tz)) {
        S.tz = tz;
        setDay(S.day, true);
      } else {
        renderList();
        hooks.renderRight();
      }
    },
    (e) => {
      if (!isServiceFailure(e)) console.error(e);
      if (seq !== cityRun) return;
      S.wxFailed = true;
      hooks.renderRight();
      toast(MSG.wxFailed, 5000);
    },
  );
  loadSpots(c, seq);
}

/** Draws the spots of the page state: the chips, the list rows and the pins. */
function drawSpots() {
  renderChips();
  renderList();
  drawMarkers();
}

/**
 * Loads the places of city `c` from both sources under the sequence number `seq`,
 * showing each as it arrives; settles when both sources have settled.
 */
export async function loadSpots(c, seq) {
  S.loadingSpots = true;
  S.moreLoading = true;
  listMsg(LIST_MSG.busy);
  let osm = [];
  let wiki = [];
  // How each source ended: "ok" (it answered), "down" (its service failed: no answer, a
  // time-out, an HTTP error, an answer that cannot be used) or "fault" (the page's own
  // code failed while asking or while making spots of the answer).
  const ended = { osm: null, wiki: null };
  let fitted = false;

  const show = (final) => {
    if (seq !== placeRun) return;
    const all = mergeSpots(osm, wiki);
    if (all.length === 0 && !final) return;
    S.loadingSpots = false;
    S.moreLoading = !final;
    const selId = S.sel ? S.sel.id : null;
    S.spots = all;
    if (selId != null) S.sel = all.find((s) => s.id === selId) || S.sel;
    drawSpots();
    if (all.length > 0 && !fitted) {
      fitted = true;
      fitMap(all, 14);
    }
  };

  // The last source to settle leaves the drawing to the final call right after it, in the
  // same turn, so the screen is not drawn twice for one answer.
  let pending = 2;
  const arrived = () => {
    pending -= 1;
    if (pending > 0) show(false);
  };
  const source = (name, work) =>
    Promise.resolve()
      .then(work)
      .then(
        () => (ended[name] = 'ok'),
        (e) => {
          ended[name] = isServiceFailure(e) ? 'down' : 'fault';
          if (ended[name] === 'fault') console.error(e);
        },
      )
      .then(arrived);
  const wikiDone = source('wiki', async () => {
    const spots = await fetchWikiSpots(c);
    wiki = Array.isArray(spots) ? spots : [];
  });
  const osmDone = source('osm', async () => {
    osm = buildSpots(await fetchSpots(c), c);
  });
  await Promise.all([wikiDone, osmDone]);

  if (seq !== placeRun) return;
  S.loadingSpots = false;
  S.moreLoading = false;
  show(true);
  const fault = ended.osm === 'fault' || ended.wiki === 'fault';
  if (S.spots.length === 0) {
    if (fault || (ended.osm !== 'ok' && ended.wiki !== 'ok')) {
      listMsg(fault ? LIST_MSG.fault : LIST_MSG.down);
      $('#retrySpots').addEventListener('click', () => {
        const next = ++searchSeq;
        placeRun = next;
        loadSpots(c, next);
      });
    } else {
      listMsg(LIST_MSG.nothing);
    }
  } else if (fault) {
    toast(MSG.placesFault, 7000);
  } else if (ended.osm !== 'ok') {
    toast(MSG.wikiOnly, 7000);
  }
}

// ---- rehearsal ----

// A made-up place answer around the start view of the map: REHEARSAL_EACH places of each
// category (half of the most a search shows), in a grid, each named apart.
const REHEARSAL_TAGS = [
  { man_made: 'bridge', name: 'Brücke' },
  { tourism: 'viewpoint', name: 'Aussicht' },
  { man_made: 'chimney', name: 'Schornstein' },
  { tourism: 'artwork', artwork_type: 'mural', name: 'Wandbild' },
  { railway: 'station', public_transport: 'station', name: 'Bahnhof' },
  { building: 'church', name: 'Kirche', wikidata: 'Q1' },
  { leisure: 'park', name: 'Park' },
];
const REHEARSAL_EACH = 15;

function rehearsalAnswer(c) {
  const elements = [];
  REHEARSAL_TAGS.forEach((kind, k) => {
    for (let j = 0; j < REHEARSAL_EACH; j++) {
      const tags = { ...kind, name: `${kind.name} ${j + 1}` };
      const at = { lat: c.lat + (j - (REHEARSAL_EACH >> 1)) * 0.004, lon: c.lon + (k - (REHEARSAL_TAGS.length >> 1)) * 0.006 };
      const id = k * REHEARSAL_EACH + j + 1;
      elements.push(j % 2 ? { type: 'way', id, center: at, tags } : { type: 'node', id, ...at, tags });
    }
  });
  return { elements };
}

/**
 * Before the first search: draws the spots of a made-up answer as an arrival does (spots
 * built and merged, chips, list rows and pins, laid out once), then puts the page state,
 * the chips, the list and the pins back as they were, all in one task, so that no frame
 * shows any of it. The engine compiles a function when it first runs and compiles it
 * further once it has run often; so the first search's answer finds the arrival's code
 * ready and is drawn in less time. Does nothing once a search has begun.
 */
export function rehearseArrival() {
  if (searchSeq !== 0 || S.city) return;
  const keys = ['city', 'spots', 'sel', 'filter', 'loadingSpots', 'moreLoading'];
  const kept = Object.fromEntries(keys.map((k) => [k, S[k]]));
  const boxes = [$('#chips'), $('#list')].map((box) => [box, [...box.childNodes], box.scrollTop]);
  try {
    const c = { lat: START_VIEW.lat, lon: START_VIEW.lon, radius: 6000 };
    Object.assign(S, { city: c, sel: null, filter: 'alle', loadingSpots: false, moreLoading: false });
    S.spots = mergeSpots(buildSpots(rehearsalAnswer(c), c), []);
    drawSpots();
    void $('#list').offsetHeight;
  } finally {
    for (const k of keys) {
      if (kept[k] === undefined) delete S[k];
      else S[k] = kept[k];
    }
    for (const [box, nodes, top] of boxes) {
      box.replaceChildren(...nodes);
      box.scrollTop = top;
    }
    drawMarkers();
  }
}

// ---- start-up ----

/** The submit of the city form runs the search instead of submitting. */
export function initSearch() {
  $('#searchForm').addEventListener('submit', (ev) => {
    ev.preventDefault();
    search($('#city').value);
  });
}

/** Start-up: today, the report button, the last city in the input, and an embedder's search. */
export function start() {
  const today = todayKey(Date.now(), S.tz);
  S.day = today;
  setDay(today, false);
  hooks.updatePdfBtn();
  const last = store.get('lastCity', '');
  const input = $('#city');
  if (typeof last === 'string' && last !== '') input.value = last;
  input.focus();
  const auto = globalThis.PV_AUTOSTART;
  if (typeof auto === 'string' && auto.trim() !== '') search(auto);
}
