// The search flow: a typed city is looked up under the busy overlay, the page is reset
// to it, the map moves and the day's sun is computed at once; then the city's forecast
// and the places of both sources load side by side (loadspots.js) and fill the screen
// as they arrive.
import { S } from '../core/state.js';
import { $, esc, store } from '../core/dom.js';
import { geocode, isServiceFailure } from '../services/network.js';
import { fetchWeather } from '../services/forecast.js';
import { setDay, todayKey } from '../screens/days.js';
import { moveMap } from '../screens/map/view.js';
import { renderList } from '../screens/list.js';
import { hooks } from '../core/seam.js';
import { MSG, toast, loading } from '../core/messages.js';
import { nextSearch, cityFound, lookupRun, cityRun } from './runs.js';
import { loadSpots } from './loadspots.js';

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

/** Searches the city `q`; settles once the lookup has been handled. */
export async function search(q) {
  const text = String(q ?? '').trim();
  const input = $('#city');
  if (!text) {
    input.focus();
    return;
  }
  const seq = nextSearch();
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
  cityFound(seq);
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
