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

// Why the settings cannot be kept, once per run: the host tells at start
// (`pvSettingsNotKept`: "space", "access" or "damaged"), or a write fails. Any other
// word from the host reads as "access".
const NOT_KEPT_WORDS = ['space', 'access', 'damaged'];
let notKept = null; // the word waiting to be shown, or shown
let shown = false;
let showNotice = null;

function noteNotKept(kind) {
  if (notKept) return;
  notKept = NOT_KEPT_WORDS.includes(kind) ? kind : 'access';
  if (showNotice && !shown) {
    shown = true;
    showNotice(notKept);
  }
}

// Settings in local storage under "pv." + name, as JSON text. Reading gives the default
// when the key is absent, the storage is unavailable or the text is not JSON; a failed
// write is not kept and brings the one message of why. Nothing is
// cached: every get reads the storage afresh.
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
    try {
      globalThis.localStorage.setItem('pv.' + name, JSON.stringify(value));
    } catch (e) {
      noteNotKept(e && e.name === 'QuotaExceededError' ? 'space' : 'access');
    }
  },
  // `show(word)` shows the message for the word; called at once when the host has said so.
  onNotKept(show) {
    showNotice = show;
    const kind = globalThis.pvSettingsNotKept;
    if (typeof kind === 'string') noteNotKept(kind);
    if (notKept && !shown) {
      shown = true;
      show(notKept);
    }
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
