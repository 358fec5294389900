// An overlay over the whole page (a dialog or a viewer): shown until closed by Escape,
// by a press and release on its own backdrop (where asked), or by the close function it
// returns. While it is open the keyboard focus stays inside it: it moves in when the
// overlay opens, Tab and Shift+Tab go round its controls, and focus that lands behind it
// is brought back. Closing gives the focus back to where it was before. A message that
// would sit under an overlay can wait until none is open.

/**
 * The event the program around the page sends for a key pressed anywhere in its window
 * (detail.key: the key's name, "Escape"). The page's own key listeners hear nothing while
 * the keyboard focus is inside a frame (a map view from outside); this event still comes.
 * The program's host names the same event when it makes the window.
 */
export const HOST_KEY_EVENT = 'pintrel-host-key';

let open = 0; // overlays shown now
let waiting = []; // what runs once the last one closes

/** Runs `fn` now when no overlay is open, else once the last open one has closed. */
export function whenNoOverlay(fn) {
  if (open === 0) fn();
  else waiting.push(fn);
}

// Overlays closed by the program's Escape while the keyboard focus was inside one of their
// frames: hidden at once, their outside pages stopped, but taken out of the page only when
// the page itself next hears a key, or when the next overlay opens. The program tells the
// page of the key before the engine hands the key on to the focused frame, and a frame
// taken out of the page before its key arrives ends the engine's web process. The engine
// hands keys on one at a time, each once the one before is done: a key that the page
// hears means the frame is done with the Escape.
const parked = new Set();

function dropParked() {
  for (const el of parked) el.remove();
  parked.clear();
  document.removeEventListener('keydown', dropParked, true);
  document.removeEventListener('keyup', dropParked, true);
}

function park(el) {
  el.hidden = true;
  for (const f of el.querySelectorAll('iframe')) f.src = 'about:blank';
  parked.add(el);
  document.addEventListener('keydown', dropParked, true);
  document.addEventListener('keyup', dropParked, true);
}

const FOCUSABLE = 'a[href], button, input, select, textarea, iframe, [tabindex], [contenteditable="true"]';

/** The controls inside `root` that Tab stops at, in document order. */
export function tabStops(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter(
    (e) =>
      e.tabIndex >= 0 &&
      !e.disabled &&
      e.getClientRects().length > 0 &&
      getComputedStyle(e).visibility !== 'hidden',
  );
}

/**
 * Shows `el` over the page and returns its close function. Options: `backdrop` (a click
 * that began and ended on `el` itself closes), `onKey(ev)` (the keys other than Escape
 * and Tab while open), `onClose()` (runs once, after `el` is gone).
 */
export function openOverlay(el, { backdrop = false, onKey = null, onClose = null } = {}) {
  dropParked();
  const back = document.activeElement;
  let shown = true;
  // The element inside that had the focus last.
  let lastInside = null;

  const focusStop = (last) => {
    const stops = tabStops(el);
    const to = stops.length === 0 ? el : stops[last ? stops.length - 1 : 0];
    to.focus({ preventScroll: true });
  };
  // Tab and Shift+Tab go from control to control inside, round from the last to the first.
  const cycle = (ev) => {
    ev.preventDefault();
    const stops = tabStops(el);
    if (stops.length === 0) {
      el.focus({ preventScroll: true });
      return;
    }
    const at = stops.indexOf(document.activeElement);
    const step = ev.shiftKey ? -1 : 1;
    const next = at < 0 ? (ev.shiftKey ? stops.length - 1 : 0) : (at + step + stops.length) % stops.length;
    stops[next].focus();
  };
  const key = (ev) => {
    if (ev.key === 'Escape') close();
    else if (ev.key === 'Tab' && !ev.altKey && !ev.ctrlKey && !ev.metaKey) cycle(ev);
    else if (onKey) onKey(ev);
  };
  // The program's word of an Escape counts only while the focus is inside a frame: with the
  // focus anywhere else the page's own key listener has heard the key itself.
  const hostKey = (ev) => {
    if (ev.detail?.key === 'Escape' && document.activeElement instanceof HTMLIFrameElement) close(true);
  };
  // Focus that comes to rest behind the overlay (as when Tab leaves a frame inside it past
  // its end) goes back in: to the last stop when it left from the first, else the first.
  const guard = (ev) => {
    if (el.contains(ev.target)) {
      lastInside = ev.target;
      return;
    }
    const stops = tabStops(el);
    focusStop(stops.length > 1 && lastInside === stops[0]);
  };

  // `keyInFrame`: closed by a key that the focused frame inside is still to get.
  function close(keyInFrame = false) {
    if (!shown) return;
    shown = false;
    open--;
    document.removeEventListener('keydown', key);
    document.removeEventListener('focusin', guard);
    window.removeEventListener(HOST_KEY_EVENT, hostKey);
    if (keyInFrame === true) park(el);
    else el.remove();
    if (onClose) onClose();
    if (back && back !== document.body && back.isConnected && typeof back.focus === 'function') back.focus();
    // No focus is left in a parked overlay's frame.
    if (el.contains(document.activeElement)) document.activeElement.blur();
    if (open === 0) {
      const run = waiting;
      waiting = [];
      run.forEach((fn) => fn());
    }
  }
  if (backdrop) {
    // A text selection dragged out of a box and released outside does not close.
    let downOnBackdrop = false;
    el.addEventListener('pointerdown', (ev) => (downOnBackdrop = ev.target === el));
    el.addEventListener('click', (ev) => {
      if (ev.target === el && downOnBackdrop) close();
    });
  }
  document.addEventListener('keydown', key);
  document.addEventListener('focusin', guard);
  window.addEventListener(HOST_KEY_EVENT, hostKey);
  // The overlay itself takes the focus until a control inside it does, so that no key
  // reaches the control behind it that opened it.
  el.tabIndex = -1;
  el.style.outline = 'none';
  document.body.append(el);
  open++;
  el.focus({ preventScroll: true });
  return close;
}
