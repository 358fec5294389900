// The satellite frame of a place in the report: the Esri tiles at zoom 17 around it, and
// their loading ahead of the report while the dialog is open.
import { esc } from '../../core/dom.js';
import { ESRI } from '../../core/config.js';

const Z = 17;
const WORLD = 2 ** Z * 256;
const WIN_W = 300;
const WIN_H = 190;

/**
 * The Esri tiles at zoom 17 that cover a 300 × 190 px window centred on the point:
 * [{ src, left, top }], none at the poles (the projection has no finite position there).
 */
export function satTiles(lat, lon) {
  const phi = (lat * Math.PI) / 180;
  const x = ((lon + 180) / 360) * WORLD;
  const y = ((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * WORLD;
  const x0 = x - WIN_W / 2;
  const y0 = y - WIN_H / 2;
  const out = [];
  if (!Number.isFinite(x0) || !Number.isFinite(y0)) return out;
  for (let col = Math.floor(x0 / 256); col <= Math.floor((x0 + WIN_W) / 256); col++) {
    for (let row = Math.floor(y0 / 256); row <= Math.floor((y0 + WIN_H) / 256); row++) {
      out.push({
        src: ESRI + 'World_Imagery/MapServer/tile/' + Z + '/' + row + '/' + col,
        left: Math.round(col * 256 - x0),
        top: Math.round(row * 256 - y0),
      });
    }
  }
  return out;
}

/** Markup of the satellite frame's content: the tiles of `satTiles`, and the centre pin. */
export function satMosaic(lat, lon) {
  const tiles = satTiles(lat, lon)
    .map((t) => `<img class="tl" src="${esc(t.src)}" alt="" style="left:${t.left}px;top:${t.top}px">`)
    .join('');
  return `<div class="mos">${tiles}</div><div class="pin"></div>`;
}

/**
 * Starts loading the satellite tiles of `picks` (while the dialog is open), so that the
 * report finds them loaded. The images are held until the returned function drops them.
 */
export function warmTiles(picks) {
  let held = [];
  const seen = new Set();
  for (const p of picks) {
    for (const t of satTiles(p.lat, p.lon)) {
      if (seen.has(t.src)) continue;
      seen.add(t.src);
      const img = new Image();
      img.src = t.src;
      held.push(img);
    }
  }
  return () => {
    held = [];
  };
}
