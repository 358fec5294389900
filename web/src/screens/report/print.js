// Making the report: the forecast of every pick, the report page in the print container
// `#report`, its images, and the hand-over to the print dialog with the report's name;
// one report at a time.
import { S } from '../../core/state.js';
import { $ } from '../../core/dom.js';
import { fetchWeather } from '../../services/forecast.js';
import { readPicks } from '../../services/picks.js';
import { reportTitle, reportHtml } from './markup.js';

/** Longest wait for the report's images before printing anyway (ms). */
export const IMAGE_WAIT = 8000;
/** Time after the print call until the page's own title is back (ms). */
export const TITLE_BACK = 1500;

const text = (v) => (typeof v === 'string' ? v : '');

/**
 * Forecast of every pick: the one the screen already holds for its spot, else a new one,
 * which is kept in `S.spotWx`. A failed request leaves the pick without forecast.
 */
async function forecasts(picks) {
  const out = new Map();
  await Promise.all(
    picks.map(async (p) => {
      const held = Object.hasOwn(S.spotWx, p.id) ? S.spotWx[p.id] : null;
      if (held != null) {
        out.set(p.id, held);
        return;
      }
      try {
        const w = await fetchWeather(p);
        if (w != null) {
          S.spotWx[p.id] = w;
          out.set(p.id, w);
        }
      } catch {
        // no forecast for this place; the report shows its sun times alone
      }
    }),
  );
  return out;
}

/** Resolves once every image under `root` has loaded or failed, or after `ms`. */
export function imagesSettled(root, ms) {
  const pending = [...root.querySelectorAll('img')].filter((img) => !img.complete);
  if (pending.length === 0) return Promise.resolve();
  return new Promise((resolve) => {
    let left = pending.length;
    const timer = setTimeout(resolve, ms);
    const one = (ev) => {
      ev.target.removeEventListener('load', one);
      ev.target.removeEventListener('error', one);
      left -= 1;
      if (left === 0) {
        clearTimeout(timer);
        resolve();
      }
    };
    for (const img of pending) {
      img.addEventListener('load', one);
      img.addEventListener('error', one);
    }
  });
}

// The page's own title, taken before the first report changes it.
let baseTitle = null;
let restoreTimer = 0;
// The run under way; the next run starts when it has printed or failed.
let queue = Promise.resolve();

/**
 * Hands the page to the print dialog, proposing `name` for the file. In the program,
 * through the program around the page: it opens its print dialog at once, whatever the
 * page is still loading, and answers once the dialog is on screen. In a browser, the
 * browser's own print call, which proposes the page's title.
 */
async function printPage(name) {
  const shell = window.__shell;
  if (shell) await shell.invoke('webview.print', { name });
  else window.print();
}

/**
 * Resolves once the program's print is over (its dialog closed and its pages made), so
 * that the next report does not replace this one while it may still be printed. At once
 * in a browser, whose print call returns only then.
 */
function printOver() {
  const shell = window.__shell;
  return shell ? shell.invoke('webview.print_done').catch(() => {}) : Promise.resolve();
}

async function runReport(meta) {
  const m = { kunde: text(meta?.kunde).trim(), projekt: text(meta?.projekt).trim(), notiz: text(meta?.notiz).trim() };
  const picks = readPicks();
  const day = { start: S.dayStart, end: S.dayEnd, tz: S.tz };
  const city = S.city && typeof S.city.name === 'string' ? S.city.name : '';
  const title = reportTitle(m.kunde, day.start, day.tz);
  if (baseTitle === null) baseTitle = document.title;
  clearTimeout(restoreTimer);
  document.title = title;
  try {
    const wx = await forecasts(picks);
    const box = $('#report');
    box.innerHTML = reportHtml(m, picks, wx, day, { logo: $('#ovLogo .word')?.getAttribute('src') ?? '', city });
    await imagesSettled(box, IMAGE_WAIT);
    await printPage(title);
  } finally {
    restoreTimer = setTimeout(() => {
      document.title = baseTitle;
    }, TITLE_BACK);
  }
}

/**
 * Builds the report for `meta` ({ kunde, projekt, notiz }), waits for its images and
 * opens the print dialog. Resolves once the print dialog is up (in a browser: after its
 * print call has returned); rejects when building or printing fails. Reports are made
 * one after another, never two at once, and none while the one before is still printing.
 */
export function makeReport(meta) {
  const run = queue.then(() => runReport(meta));
  queue = run.then(printOver, printOver);
  return run;
}
