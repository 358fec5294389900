// Small page helpers used everywhere: element lookup, HTML escaping, the settings kept
// between runs, and opening outside addresses.

// First element matching `sel` under `root` (default: the document), or null.
export const $ = (sel, root = document) => root.querySelector(sel);

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Text of `value` safe to place in markup and in quoted attribute values.
// null and undefined give the empty text.
export function esc(value) {
  return value == null ? '' : String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// Sets the text of `el` where it differs: an unchanged text is not laid out again.
export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// Why settings are not kept, each reason told once per run. The host tells at start
// (`pvSettingsNotKept`): "space" or "access" when this run's changes cannot be kept,
// "damaged" when the kept settings were damaged and nothing whole could be put back,
// "copy" when the checked copy shows in place of an unusable store and this run's
// changes cannot be kept, "lost" when nothing could be put back and this run's
// changes cannot be kept. While the page runs, a write the storage refuses, or one
// that the host finds has not reached the disk (`pvSettingsWritten`), brings "space"
// or "access". Any other word from the host reads as "access".
const NOT_KEPT_WORDS = ['space', 'access', 'damaged', 'copy', 'lost'];
const told = new Set(); // the words waiting to be shown, or shown
let showNotice = null;

function noteNotKept(kind) {
  const word = NOT_KEPT_WORDS.includes(kind) ? kind : 'access';
  if (told.has(word)) return;
  told.add(word);
  if (showNotice) showNotice(word);
}

// Asks the host, where there is one, whether the write reached the disk.
function checkWritten(name, text) {
  const written = globalThis.pvSettingsWritten;
  if (typeof written !== 'function') return;
  try {
    Promise.resolve(written(name, text)).then(
      (why) => {
        if (typeof why === 'string' && why) noteNotKept(why);
      },
      () => {},
    );
  } catch {
    // no host to ask: nothing more to learn
  }
}

// Settings in local storage under "pv." + name, as JSON text. Reading gives the default
// when the key is absent, the storage is unavailable or the text is not JSON; a write
// that is not kept brings the message of why, once. Nothing is cached: every get reads
// the storage afresh.
export const store = {
  get(name, def) {
    try {
      const text = globalThis.localStorage.getItem('pv.' + name);
      return text == null ? def : JSON.parse(text);
    } catch {
      return def;
    }
  },
  set(name, value) {
    let text;
    try {
      text = JSON.stringify(value);
      globalThis.localStorage.setItem('pv.' + name, text);
    } catch (e) {
      noteNotKept(e && e.name === 'QuotaExceededError' ? 'space' : 'access');
      return;
    }
    checkWritten(name, text);
  },
  // `show(word)` shows the message for the word: at once for what is known already,
  // later for what comes to light.
  onNotKept(show) {
    const kind = globalThis.pvSettingsNotKept;
    if (typeof kind === 'string') noteNotKept(kind);
    if (!showNotice) for (const word of told) show(word);
    showNotice = show;
  },
};

// Opens an outside web address in a new browsing context. Only absolute http and https
// addresses are opened; anything else (empty, relative, javascript:, data:, file: …) is
// ignored, because these addresses come from outside answers.
export function openExt(url) {
  if (!url) return;
  let u;
  try {
    u = new URL(String(url));
  } catch {
    return;
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return;
  window.open(u.href, '_blank', 'noopener');
}

// Outbound links carry their address in `data-ext` instead of `href`. One click listener on
// the document takes the nearest such element at or above the click target, cancels the
// click's default action and opens the address.
export function installExtLinks(doc = document) {
  doc.addEventListener('click', (ev) => {
    const t = ev.target;
    const el = t && typeof t.closest === 'function' ? t.closest('[data-ext]') : null;
    if (!el) return;
    ev.preventDefault();
    openExt(el.getAttribute('data-ext'));
  });
}
