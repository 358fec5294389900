// The map's base layers: the dark map ("Karte") and the air photo ("Satellit") with their
// switch, the stored choice, and the OpenStreetMap tiles that stand in for the dark map
// when its tiles keep failing.
import { $, esc, store } from '../../core/dom.js';
import { ESRI, OSM_TILES, OSM_SITE } from '../../core/config.js';
import { addSwitchBackdrop } from './backdrop.js';

export { ESRI };
export const esriAttr = 'Karte © Esri, HERE, Garmin, © OpenStreetMap';
const satAttr = 'Luftbild © Esri, Maxar, Earthstar Geographics';
const KEYS = ['karte', 'satellit'];
const FALLBACK_AFTER = 6;

export let BASE = null;
export let tileErrs = 0;
export let baseKey = 'karte';
export let ViewCtl = null;

/** The stored base layer key; anything but the two keys reads as "karte". */
export function storedBase() {
  const v = store.get('base', 'karte');
  return KEYS.includes(v) ? v : 'karte';
}

function tileLayer(url, maxNativeZoom, attribution) {
  return L.tileLayer(url, { maxZoom: 20, maxNativeZoom, attribution });
}

function buildBase() {
  const darkBase = tileLayer(ESRI + 'Canvas/World_Dark_Gray_Base/MapServer/tile/{z}/{y}/{x}', 16, esriAttr);
  const darkRef = tileLayer(ESRI + 'Canvas/World_Dark_Gray_Reference/MapServer/tile/{z}/{y}/{x}', 16);
  const imagery = tileLayer(ESRI + 'World_Imagery/MapServer/tile/{z}/{y}/{x}', 19, satAttr);
  const places = tileLayer(ESRI + 'Reference/World_Boundaries_and_Places/MapServer/tile/{z}/{y}/{x}', 19);
  const copyright = new URL('/copyright', OSM_SITE).href;
  const osm = tileLayer(OSM_TILES + '{z}/{x}/{y}.png', 19, `© <a href="${esc(copyright)}">OpenStreetMap</a>`);
  return {
    base: { karte: L.layerGroup([darkBase, darkRef]), satellit: L.layerGroup([imagery, places]), osm },
    darkLayers: [darkBase, darkRef],
  };
}

function setSatClass() {
  $('#map').classList.toggle('sat', baseKey === 'satellit');
}

// Every tile error of the dark map counts; the sixth, while the dark map is chosen,
// puts the OpenStreetMap tiles (darkened by a filter) in its place for this page load.
function onTileError(map) {
  tileErrs += 1;
  if (tileErrs === FALLBACK_AFTER && baseKey === 'karte') {
    map.removeLayer(BASE.karte);
    map.addLayer(BASE.osm);
    $('#map').classList.add('osm-dark');
  }
}

/** Switches the base layer of `map` to `key` ("karte" or "satellit") and remembers it. */
export function switchBase(map, key) {
  if (key === baseKey || !KEYS.includes(key)) return;
  map.removeLayer(BASE[baseKey]);
  if (map.hasLayer(BASE.osm)) {
    map.removeLayer(BASE.osm);
    $('#map').classList.remove('osm-dark');
  }
  baseKey = key;
  map.addLayer(BASE[baseKey]);
  setSatClass();
  store.set('base', baseKey);
  for (const b of document.querySelectorAll('.viewseg button')) b.classList.toggle('on', b.dataset.v === baseKey);
}

function makeViewCtl() {
  return L.Control.extend({
    options: { position: 'topright' },
    onAdd(map) {
      const div = L.DomUtil.create('div', 'viewseg');
      addSwitchBackdrop(map, div);
      for (const [key, text] of [['karte', 'Karte'], ['satellit', 'Satellit']]) {
        const b = L.DomUtil.create('button', key === baseKey ? 'on' : '', div);
        b.type = 'button';
        b.dataset.v = key;
        b.textContent = text;
        b.addEventListener('click', () => switchBase(map, key));
      }
      L.DomEvent.disableClickPropagation(div);
      L.DomEvent.disableScrollPropagation(div);
      return div;
    },
  });
}

/** Puts the stored base layer and the Karte/Satellit switch on `map`. */
export function initBase(map) {
  const built = buildBase();
  BASE = built.base;
  for (const l of built.darkLayers) l.on('tileerror', () => onTileError(map));
  baseKey = storedBase();
  map.addLayer(BASE[baseKey]);
  map.attributionControl.setPrefix('');
  ViewCtl = makeViewCtl();
  map.addControl(new ViewCtl());
  setSatClass();
}
