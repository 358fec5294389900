// The client report on the screen: the report button with the number of picks, and the
// report dialog (shooting day, client, project, note, the pick list with removal) whose
// button makes the report (print.js) from the markup (markup.js).
import { S } from '../../core/state.js';
import { $, store } from '../../core/dom.js';
import { categoryOf } from '../../rules/categories.js';
import { MSG, TOAST_MS, toast } from '../../core/messages.js';
import { readPicks, removePick } from '../../services/picks.js';
import { pintrelMagic } from '../../core/magic.js';
import { hooks } from '../../core/seam.js';
import { openOverlay } from '../../core/overlay.js';
import { dayText } from './markup.js';
import { warmTiles } from './tiles.js';
import { makeReport } from './print.js';

const text = (v) => (typeof v === 'string' ? v : '');

/** The stored report texts, each a text ('' where absent or not text). */
export function storedMeta() {
  const m = store.get('pdfMeta', {});
  const o = m !== null && typeof m === 'object' ? m : {};
  return { kunde: text(o.kunde), projekt: text(o.projekt), notiz: text(o.notiz) };
}

/** Shows the report button with the number of picks, or hides it without picks. */
export function updatePdfBtn() {
  const n = readPicks().length;
  const btn = $('#pdfBtn');
  if (!btn) return;
  btn.hidden = n === 0;
  const badge = $('#pdfN');
  if (badge) badge.textContent = String(n);
}

const DIALOG =
  '<div class="dlg" role="dialog" aria-modal="true" aria-labelledby="pdHead">' +
  '<h2 id="pdHead">Kunden-PDF erstellen</h2>' +
  '<div class="muted dlg-date">Drehtag: <b></b> · den Tag wählst du oben.</div>' +
  '<label class="lab" for="pdKunde">Kunde</label>' +
  '<input id="pdKunde" type="text" placeholder="Musterkunde" autocomplete="off">' +
  '<label class="lab" for="pdProjekt">Projekt</label>' +
  '<input id="pdProjekt" type="text" placeholder="z. B. Musikvideo, Imagefilm" autocomplete="off">' +
  '<label class="lab" for="pdNotiz">Notiz an den Kunden</label>' +
  '<textarea id="pdNotiz" rows="3" placeholder="Optional"></textarea>' +
  '<div class="lab" id="pdListLab">Locations im PDF</div>' +
  '<div id="pdList" class="dlg-list" aria-labelledby="pdListLab"></div>' +
  '<div class="dlg-msg" role="status" aria-live="polite" hidden></div>' +
  '<div class="dlg-btns">' +
  '<button type="button" id="pdCancel" class="sbtn">Abbrechen</button>' +
  '<span class="magic full"><button type="button" id="pdGo" class="mbtn">PDF erstellen</button></span>' +
  '</div>' +
  '</div>';

function listRows(box, onRemove) {
  const picks = readPicks();
  if (picks.length === 0) {
    const row = document.createElement('div');
    row.className = 'pd-row muted';
    row.textContent = MSG.none;
    box.replaceChildren(row);
    return;
  }
  box.replaceChildren(
    ...picks.map((p) => {
      const row = document.createElement('div');
      row.className = 'pd-row';
      row.dataset.id = p.id;
      const dot = document.createElement('i');
      dot.style.background = categoryOf(p.c).color;
      const name = document.createElement('span');
      name.className = 'nm';
      name.textContent = p.n;
      row.append(dot, name);
      if (p.city) {
        const city = document.createElement('small');
        city.textContent = p.city;
        row.append(city);
      }
      const rm = document.createElement('button');
      rm.type = 'button';
      rm.className = 'rm';
      rm.title = 'Entfernen';
      rm.setAttribute('aria-label', 'Entfernen');
      rm.textContent = '✕';
      rm.addEventListener('click', () => onRemove(p.id));
      row.append(rm);
      return row;
    }),
  );
}

/** Opens the report dialog (or, without picks, says so); returns at once. */
export function openPdfDialog() {
  if (readPicks().length === 0) {
    toast(MSG.noPicks);
    return;
  }
  // The report's satellite tiles load while the dialog is filled in.
  const dropTiles = warmTiles(readPicks());
  const meta = storedMeta();
  const ov = document.createElement('div');
  ov.className = 'dlg-ov';
  ov.innerHTML = DIALOG;
  $('.dlg-date b', ov).textContent = dayText(S.dayStart, S.tz);
  const kunde = $('#pdKunde', ov);
  const projekt = $('#pdProjekt', ov);
  const notiz = $('#pdNotiz', ov);
  const list = $('#pdList', ov);
  const msg = $('.dlg-msg', ov);
  const go = $('#pdGo', ov);
  kunde.value = meta.kunde;
  projekt.value = meta.projekt;
  notiz.value = meta.notiz;

  let msgTimer = 0;
  // Messages show inside the box: a toast over the map would sit under the overlay.
  const say = (m) => {
    if (!ov.isConnected) {
      toast(m);
      return;
    }
    msg.textContent = m;
    msg.hidden = false;
    clearTimeout(msgTimer);
    msgTimer = setTimeout(() => (msg.hidden = true), TOAST_MS);
  };

  const remove = (id) => {
    removePick(id);
    listRows(list, remove);
  };

  listRows(list, remove);
  const close = openOverlay(ov, {
    backdrop: true,
    onClose: () => {
      dropTiles();
      clearTimeout(msgTimer);
    },
  });
  $('#pdCancel', ov).addEventListener('click', close);

  go.addEventListener('click', async () => {
    const m = { kunde: kunde.value.trim(), projekt: projekt.value.trim(), notiz: notiz.value.trim() };
    store.set('pdfMeta', m);
    if (readPicks().length === 0) {
      say(MSG.none);
      return;
    }
    go.disabled = true;
    go.textContent = 'Wird erstellt …';
    try {
      await makeReport(m);
    } catch {
      go.disabled = false;
      go.textContent = 'PDF erstellen';
      say(MSG.failed);
      return;
    }
    close();
  });

  pintrelMagic(go);
  setTimeout(() => {
    if (ov.isConnected) kunde.focus();
  }, 50);
}

/** Puts the report button into the screen's refresh hooks and opens the dialog on its click. */
export function initReport() {
  hooks.updatePdfBtn = updatePdfBtn;
  $('#pdfBtn').addEventListener('click', () => openPdfDialog());
}
