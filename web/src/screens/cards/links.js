// The outside addresses of a spot: Google views and searches, Apple Maps, the
// place database's page, the encyclopedia article, and the coordinates' text.
import { GOOGLE_MAPS, GOOGLE_MAPS_EMBED, APPLE_MAPS, OSM_SITE, WIKIPEDIA_DE, WIKIPEDIA_DOMAIN } from '../../core/config.js';
import { tagOf } from '../../rules/categories.js';

/**
 * Shortest exact decimal text of a number, never in exponent form
 * (52.0136 → "52.0136", 1e-7 → "0.0000001").
 */
export function decimalText(x) {
  const n = Number(x);
  const s = String(n);
  if (!/e/i.test(s)) return s;
  const m = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/i.exec(s);
  if (!m) return s;
  const [, sign, lead, rest = '', ex] = m;
  const digits = lead + rest;
  const e = parseInt(ex, 10);
  if (e < 0) return sign + '0.' + '0'.repeat(-e - 1) + digits;
  return sign + digits + '0'.repeat(Math.max(0, e - rest.length));
}

/** "lat,lon" of a spot in shortest exact decimal form. */
export function latLonText(s) {
  return decimalText(s.lat) + ',' + decimalText(s.lon);
}

/** Google Maps embed address of a spot: mode "street", "karte" or anything else (satellite). */
export function gmUrl(s, mode, zoom) {
  const ll = latLonText(s);
  if (mode === 'street') {
    return GOOGLE_MAPS_EMBED + '/maps?layer=c&cbll=' + ll + '&cbp=12,0,0,0,0&output=svembed&hl=de';
  }
  const z = zoom ?? 19;
  const t = mode === 'karte' ? 'm' : 'k';
  return GOOGLE_MAPS_EMBED + '/maps?q=' + ll + '&ll=' + ll + '&t=' + t + '&z=' + z + '&hl=de&output=embed';
}

// A language code in front of the colon of a `wikipedia` tag ("de", "en", "nds", "zh-min-nan").
const LANG = /^[a-z]{2,3}(-[a-z0-9]+)*$/;

/**
 * Article address of a `wikipedia` tag ("lang:Title" or a German "Title"), or "" for an
 * empty tag. Only a well-formed language code becomes part of the host; any other text
 * before the first colon stays part of a German title.
 */
export function wikiUrl(tag) {
  const text = String(tag ?? '');
  if (text.trim() === '') return '';
  let base = WIKIPEDIA_DE;
  let title = text;
  const i = text.indexOf(':');
  if (i > 0 && LANG.test(text.slice(0, i))) {
    base = 'https://' + text.slice(0, i) + '.' + WIKIPEDIA_DOMAIN + '/wiki/';
    title = text.slice(i + 1);
  }
  return base + encodeURIComponent(title.replace(/ /g, '_'));
}

const OSM_KIND = { n: 'node', w: 'way', r: 'relation' };

/** The card's outside links of a spot, in card order: [{ text, url }]. */
export function spotLinks(s) {
  const ll = latLonText(s);
  const out = [
    { text: 'Street View', url: GOOGLE_MAPS + '/maps/@?api=1&map_action=pano&viewpoint=' + ll },
    { text: 'Apple Karten', url: APPLE_MAPS + '/?ll=' + ll + '&q=' + encodeURIComponent(String(s.name ?? '')) },
    { text: 'Google Maps', url: googleMapsUrl(s) },
  ];
  const wp = wikiUrl(tagOf(s, 'wikipedia'));
  if (wp) out.push({ text: 'Wikipedia', url: wp });
  const id = String(s.id ?? '');
  const kind = OSM_KIND[id.charAt(0)];
  if (kind && id.length > 1) out.push({ text: 'OSM', url: OSM_SITE + '/' + kind + '/' + encodeURIComponent(id.slice(1)) });
  return out;
}

/** Google Maps on the web at a spot (the card's link and the viewer's). */
export function googleMapsUrl(s) {
  return GOOGLE_MAPS + '/maps/search/?api=1&query=' + latLonText(s);
}
