// Entry point of the page script: runs once, top to bottom, when the page loads. It sets
// up every part of the screen and connects them: the screen's refresh hooks, and what a
// click on a row or a pin does.
import { installExtLinks, $, store } from './core/dom.js';
import { hooks } from './core/seam.js';
import { initMap } from './screens/map/map.js';
import { drawMarkers } from './screens/map/pins.js';
import { drawSunLines } from './screens/map/sunlines.js';
import { initDatePick } from './screens/days.js';
import { initSearch, start } from './app/start.js';
import { rehearseArrival } from './app/rehearsal.js';
import { NOT_KEPT, toast } from './core/messages.js';
import { initList, renderChips, renderList } from './screens/list.js';
import { select } from './app/select.js';
import { pintrelMagic, initLogoSpin } from './core/magic.js';
import { whenNoOverlay } from './core/overlay.js';
import { initCards } from './screens/cards/cards.js';
import { initReport } from './screens/report/report.js';
import { loadPicks } from './services/picks.js';

loadPicks();
Object.assign(hooks, { renderChips, renderList, drawMarkers, drawSunLines });
initCards();
initReport();
installExtLinks();
initMap({ onPin: (id) => select(id, false) });
initDatePick();
initSearch();
initList({ onRow: (id) => select(id, true) });
pintrelMagic($('#goBtn'));
initLogoSpin();
start();
// Why settings are not kept shows over the map; under a dialog it would go unseen.
store.onNotKept((why) => whenNoOverlay(() => toast(NOT_KEPT[why], 9000)));
// After the frame that first shows the loaded page, the arrival of places is rehearsed.
addEventListener('load', () => requestAnimationFrame(() => setTimeout(rehearseArrival, 0)), { once: true });
