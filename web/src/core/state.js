// The page state: one object, created once when the page script runs and never
// replaced. Plain data only, so that the rules modules can be used and tested
// without a page around them.
import { store } from './dom.js';

function deviceZone() {
  try {
    return new Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

// The stored picks: an object of spot id -> pick record; anything else reads as none.
function storedFavs() {
  const v = store.get('favs', {});
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

export const S = {
  spotWx: {}, // spot id -> weather answer of that spot
  city: null, // found city record
  spots: [], // merged spot records
  wx: null, // weather answer of the city
  tz: deviceZone(), // IANA zone of every clock time and day window
  day: null, // date key "YYYY-MM-DD"
  dayStart: 0, // local midnight that begins `day` in `tz` (ms)
  dayEnd: 0, // local midnight that begins the next day (ms)
  sun: null, // sun day record of the city centre for the day window
  sel: null, // selected spot record
  filter: 'alle', // "alle", "favs" or a category id
  minute: 0, // whole minutes since dayStart
  favs: storedFavs(), // spot id -> pick record, in the order of picking
  // Written later, absent until then (read as false):
  //   loadingSpots  the current search has shown no spots yet
  //   moreLoading   spots are shown while a place source is still pending
  //   wxFailed      the city's forecast request of the current search failed
};
