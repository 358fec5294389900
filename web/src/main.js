// Entry point of the page script: runs once, top to bottom, when the page loads.
import { installExtLinks, $, store } from './dom.js';
import './state.js';
import { initMap } from './map.js';
import { initDatePick } from './days.js';
import { initSearch, start, toast } from './search.js';
import { initList } from './list.js';
import { pintrelMagic, initLogoSpin } from './magic.js';
import './cards.js';
import './report.js';

installExtLinks();
initMap();
initDatePick();
initSearch();
initList();
pintrelMagic($('#goBtn'));
initLogoSpin();
start();
store.onNotKept((text) => toast(text, 9000));
