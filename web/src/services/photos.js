// Freely licensed photos of a place from Wikimedia Commons.
import { getJSON } from './network.js';
import { COMMONS_API, COMMONS_HOST, WIKIDATA_API } from '../core/config.js';
import { decodeHTML } from 'entities/decode';

export const COMMONS = COMMONS_API;

/** Spot id → photo list; lives as long as the page. */
export const photoCache = new Map();

const MAX_PHOTOS = 12;
const PHOTO_EXT = /\.(jpe?g|png|webp|tiff?)$/i;
const COMMONS_FILE_PAGE = new RegExp(COMMONS_HOST.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '/wiki/File:[^?#]', 'i');

/**
 * Plain text of an HTML fragment: tags dropped, character references decoded
 * ("&amp;" → "&", "&eacute;" → "é", "&#39;" → "'"), white space collapsed, ends trimmed.
 * The result is text, to be set as text (a decoded "&lt;b&gt;" reads "<b>").
 */
export function strip(text) {
  if (text == null) return '';
  return decodeHTML(String(text).replace(/<[^>]*>/g, ''))
    .replace(/\s+/g, ' ')
    .trim();
}

/**
 * A file name as the archive writes the title of its page: "File:" (for any spelling
 * of the prefix, "Image:" too), blanks for underscores, runs of blanks as one, no
 * blanks at the ends, the first letter upper case ("file:foo_bar.jpg" → "File:Foo bar.jpg").
 * Empty when no name is left.
 */
export function fileTitle(name) {
  let t = String(name ?? '')
    .replace(/_/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  t = t.replace(/^(file|image)\s*:\s*/i, '');
  if (t === '') return '';
  const first = String.fromCodePoint(t.codePointAt(0));
  const upper = first.toUpperCase();
  // A letter whose capital is more than one letter ("ß") stays as it is, as the archive keeps it.
  if ([...upper].length === 1) t = upper + t.slice(first.length);
  return 'File:' + t;
}

// Only https addresses from the archive's answer reach the page.
function httpsUrl(u) {
  if (typeof u !== 'string') return '';
  try {
    return new URL(u).protocol === 'https:' ? u : '';
  } catch {
    return '';
  }
}

/** The pages of one archive answer as Photo records, in ascending page-id order. */
export function toPhotos(pages, names) {
  const out = [];
  if (!pages || typeof pages !== 'object') return out;
  const keys = Object.keys(pages).sort((a, b) => Number(a) - Number(b));
  for (const k of keys) {
    const p = pages[k];
    const ii = p?.imageinfo?.[0];
    const thumb = httpsUrl(ii?.thumburl);
    if (!thumb) continue;
    const title = p.title;
    if (typeof title !== 'string' || !PHOTO_EXT.test(title)) continue;
    const meta = ii.extmetadata || {};
    const dist = p.coordinates?.[0]?.dist;
    out.push({
      title,
      thumb,
      big: httpsUrl(ii.responsiveUrls?.['2']) || thumb.replace(/\/\d+px-/, '/1600px-'),
      page: httpsUrl(ii.descriptionurl),
      author: strip(meta.Artist?.value).slice(0, 80),
      lic: strip(meta.LicenseShortName?.value),
      dist: Number.isFinite(dist) ? dist : null,
      w: ii.width,
      h: ii.height,
      first: Array.isArray(names) && names.includes(fileTitle(title)),
    });
  }
  return out;
}

/**
 * One query of the Commons API with the fixed photo keys; resolves with the
 * answer's pages. An answer that reports an error counts as a failed query.
 */
export async function commonsQuery(params) {
  const q = new URLSearchParams({
    action: 'query',
    format: 'json',
    origin: '*',
    prop: 'imageinfo|coordinates',
    iiprop: 'url|extmetadata|size',
    iiurlwidth: '640',
    iiextmetadatafilter: 'Artist|LicenseShortName',
  });
  for (const [k, v] of Object.entries(params)) q.append(k, v);
  const j = await getJSON(COMMONS + '?' + q, undefined, 15000);
  if (j && j.error) throw new Error('commons');
  return j?.query?.pages ?? {};
}

// File names that the place's own tags give.
function tagNames(t) {
  const names = [];
  const wc = typeof t.wikimedia_commons === 'string' ? t.wikimedia_commons : '';
  if (/^file:/i.test(wc)) names.push(fileTitle(wc));
  const img = typeof t.image === 'string' ? t.image : '';
  if (COMMONS_FILE_PAGE.test(img)) {
    const raw = img.match(/file:[^?#]*/i)[0];
    try {
      names.push(fileTitle(decodeURIComponent(raw)));
    } catch {
      // a broken percent escape loses this one name, not the whole search
    }
  }
  return names;
}

async function wikidataNames(id) {
  const j = await getJSON(
    WIKIDATA_API + '?action=wbgetclaims&format=json&origin=*&property=P18&entity=' + encodeURIComponent(id),
    undefined,
    12000,
  );
  if (j && j.error) throw new Error('wikidata');
  const claims = j?.claims?.P18;
  const names = [];
  if (Array.isArray(claims)) {
    for (const c of claims) {
      const v = c?.mainsnak?.datavalue?.value;
      if (typeof v === 'string' && v) names.push(fileTitle('File:' + v));
    }
  }
  return names;
}

/**
 * Up to 12 photos of a spot: its own files first, then by distance. A list is
 * kept for the page's life only when every lookup behind it answered.
 */
export async function photosFor(s) {
  if (photoCache.has(s.id)) return photoCache.get(s.id);
  const t = s.tags || {};
  let failed = false;
  const names = tagNames(t);
  if (typeof t.wikidata === 'string' && t.wikidata) {
    try {
      names.push(...(await wikidataNames(t.wikidata)));
    } catch {
      failed = true;
    }
  }

  const jobs = [];
  const own = [...new Set(names.filter(Boolean))].slice(0, 5);
  if (own.length) jobs.push(commonsQuery({ titles: own.join('|') }).then((p) => toPhotos(p, names)));
  const wc = typeof t.wikimedia_commons === 'string' ? t.wikimedia_commons : '';
  if (/^category:/i.test(wc)) {
    jobs.push(
      commonsQuery({ generator: 'categorymembers', gcmtitle: wc, gcmtype: 'file', gcmlimit: '12' }).then((p) =>
        toPhotos(p),
      ),
    );
  }
  const at = String(s.lat) + '|' + String(s.lon);
  jobs.push(
    commonsQuery({
      generator: 'geosearch',
      ggscoord: at,
      ggsradius: s.cat === 'aussicht' || s.cat === 'natur' ? '300' : '120',
      ggslimit: '20',
      ggsnamespace: '6',
      colimit: '20',
      codistancefrompoint: at,
    }).then((p) => toPhotos(p)),
  );

  const all = [];
  for (const r of await Promise.allSettled(jobs)) {
    if (r.status === 'fulfilled') all.push(...r.value);
    else failed = true;
  }

  const key = (p) => (p.dist == null ? 9e9 : p.dist);
  all.sort((a, b) => (b.first - a.first) || (key(a) - key(b)));

  const seen = new Set();
  const list = [];
  for (const p of all) {
    if (list.length === MAX_PHOTOS) break;
    if (seen.has(p.title)) continue;
    seen.add(p.title);
    if (p.w && p.h && (p.w < 400 || p.h < 300)) continue;
    list.push(p);
  }
  if (!failed) photoCache.set(s.id, list);
  return list;
}
