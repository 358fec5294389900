// The page state: one object, created once when the page script runs and never
// replaced. Plain data only, so that the modules reading it can be used and tested
// without a page around them; the picks service fills in the kept picks at start.

function deviceZone() {
  try {
    return new Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

export const S = {
  spotWx: {}, // spot id -> forecast record of that spot
  city: null, // found city record
  spots: [], // merged spot records
  wx: null, // forecast record of the city
  tz: deviceZone(), // IANA zone of every clock time and day window
  day: null, // date key "YYYY-MM-DD"
  dayStart: 0, // local midnight that begins `day` in `tz` (ms)
  dayEnd: 0, // local midnight that begins the next day (ms)
  sun: null, // sun day record of the city centre for the day window
  sel: null, // selected spot record
  filter: 'alle', // "alle", "favs" or a category id
  minute: 0, // whole minutes since dayStart
  favs: {}, // spot id -> pick record, in the order of picking
  // Written later, absent until then (read as false):
  //   loadingSpots  the current search has shown no spots yet
  //   moreLoading   spots are shown while a place source is still pending
  //   wxFailed      the city's forecast request of the current search failed
};
