// The loading of a city's places: both sources are asked side by side, their spots merged
// and drawn as each arrives (the map fitted to the first), then the list tells what came:
// nothing, a fault with a retry, or one source missing.
import { S } from '../core/state.js';
import { $ } from '../core/dom.js';
import { isServiceFailure } from '../services/network.js';
import { fetchSpots, buildSpots } from '../services/places.js';
import { fetchWikiSpots, mergeSpots } from '../services/encyclopedia.js';
import { fitMap } from '../screens/map/view.js';
import { drawMarkers } from '../screens/map/pins.js';
import { renderChips, renderList } from '../screens/list.js';
import { MSG, LIST_MSG, toast, listMsg } from '../core/messages.js';
import { placeRun, nextRetry } from './runs.js';

/** Draws the spots of the page state: the chips, the list rows and the pins. */
export function drawSpots() {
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
        const next = nextRetry();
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
