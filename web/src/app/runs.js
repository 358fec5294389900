// The sequence numbers of the searches and of the place loadings, which tell the answers
// that still count from those a later search or retry has overtaken. Read them through
// these live bindings; they change only through the functions below.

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
export let lookupRun = 0;
export let cityRun = 0;
export let placeRun = 0;

/** Takes the next number for a new search, whose city lookup alone counts from now on. */
export function nextSearch() {
  const seq = ++searchSeq;
  lookupRun = seq;
  return seq;
}

/** The search `seq` has found its city: its forecast and its place answers count from now on. */
export function cityFound(seq) {
  cityRun = seq;
  placeRun = seq;
}

/** Takes the next number for a retry of the places, whose answers alone count from now on. */
export function nextRetry() {
  const next = ++searchSeq;
  placeRun = next;
  return next;
}
