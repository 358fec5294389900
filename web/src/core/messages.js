// The screen's messages: the texts it tells the user, and the channels that show them
// (a toast over the map, the busy overlay over the map, one message box in the list).
import { $ } from './dom.js';

/** How long a toast stays unless said otherwise (ms). */
export const TOAST_MS = 4200;

export const MSG = {
  // the search
  lookingUp: 'Suche Stadt …',
  offline: 'Keine Verbindung zu den Kartendiensten. Bitte Internet prüfen und erneut versuchen.',
  notFound: 'Diese Stadt wurde nicht gefunden.',
  wxFailed: 'Wetter konnte gerade nicht geladen werden. Sonne und Orte funktionieren trotzdem.',
  wikiOnly:
    'OpenStreetMap ist gerade ausgelastet. Gezeigt werden Orte aus Wikipedia. Später nochmal „Orte finden“ für mehr Orte.',
  // an error of the page's own code, not of a service
  searchFault: 'Bei der Suche ist ein Programmfehler aufgetreten.',
  placesFault: 'Beim Laden der Orte ist ein Programmfehler aufgetreten.',
  // the report
  noPicks: 'Wähle zuerst Locations mit „＋ Ins Kunden-PDF“ aus.',
  none: 'Keine Locations ausgewählt.',
  failed: 'PDF konnte nicht erstellt werden. Bitte nochmal versuchen.',
  noWx: 'Wettervorhersage gibt es erst 7 Tage vor dem Drehtag. Sonnenzeiten und Licht stimmen bereits.',
};

// What the page says, once per run and reason, when its settings are not kept, by the
// store's word for why (see `store` in dom.js).
export const NOT_KEPT = {
  space: 'Kein freier Speicherplatz: Einstellungen und Auswahl gelten nur bis zum Schließen.',
  access: 'Einstellungen können nicht gespeichert werden: Auswahl und Angaben gelten nur bis zum Schließen.',
  damaged: 'Die gespeicherten Einstellungen waren beschädigt und konnten nicht wiederhergestellt werden.',
  copy: 'Einstellungen aus der Sicherung geladen: Änderungen gelten nur bis zum Schließen.',
  lost: 'Einstellungen nicht wiederherstellbar: Änderungen gelten nur bis zum Schließen.',
};

/** The list's message boxes while and after places load (markup of fixed texts). */
export const LIST_MSG = {
  busy: '<div class="ov-busy"></div>Suche coole Orte in der Umgebung …',
  down: 'Die Ortsdienste antworten gerade nicht.<br><br><button type="button" class="sbtn" id="retrySpots">Nochmal versuchen</button>',
  fault: 'Beim Laden der Orte ist ein Programmfehler aufgetreten.<br><br><button type="button" class="sbtn" id="retrySpots">Nochmal versuchen</button>',
  nothing: 'Hier wurden keine Orte gefunden.<br>Versuch eine größere Stadt.',
};

let toastTimer = 0;

/** Shows `msg` as plain text over the map for `ms` milliseconds; a new toast replaces it. */
export function toast(msg, ms = TOAST_MS) {
  const el = $('#toast');
  el.textContent = msg;
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    el.hidden = true;
  }, ms);
}

/** The busy overlay over the map; the main button is disabled exactly while it shows. */
export function loading(on, txt) {
  $('#loading').hidden = !on;
  if (txt) $('#loadingTxt').textContent = txt;
  $('#goBtn').disabled = !!on;
}

/** Replaces the list with one message box holding `html` (fixed texts only). */
export function listMsg(html) {
  $('#list').innerHTML = '<div class="empty">' + html + '</div>';
}
