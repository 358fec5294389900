// An overlay over the whole page (a dialog or a viewer): shown until closed by Escape,
// by a press and release on its own backdrop (where asked), or by the close function it
// returns; closing gives the keyboard focus back to where it was before. A message that
// would sit under an overlay can wait until none is open.

let open = 0; // overlays shown now
let waiting = []; // what runs once the last one closes

/** Runs `fn` now when no overlay is open, else once the last open one has closed. */
export function whenNoOverlay(fn) {
  if (open === 0) fn();
  else waiting.push(fn);
}

/**
 * Shows `el` over the page and returns its close function. Options: `backdrop` (a click
 * that began and ended on `el` itself closes), `onKey(ev)` (the keys other than Escape
 * while open), `onClose()` (runs once, after `el` is gone).
 */
export function openOverlay(el, { backdrop = false, onKey = null, onClose = null } = {}) {
  const back = document.activeElement;
  let shown = true;
  const key = (ev) => {
    if (ev.key === 'Escape') close();
    else if (onKey) onKey(ev);
  };
  function close() {
    if (!shown) return;
    shown = false;
    open--;
    document.removeEventListener('keydown', key);
    el.remove();
    if (onClose) onClose();
    if (back && back !== document.body && back.isConnected && typeof back.focus === 'function') back.focus();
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
  document.body.append(el);
  open++;
  return close;
}
