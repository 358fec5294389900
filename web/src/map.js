// The map of the middle column: base layers with their switch and the tile-error
// fallback, one pin per visible spot, and the day's sun lines.
// Leaflet is the page global `L`; nothing here touches it before `initMap` runs.
import { S } from './state.js';
import { $, esc, store } from './dom.js';
import { ESRI, OSM_TILES, OSM_SITE } from './config.js';
import { CAT } from './categories.js';
import { sunPos, RAD } from './sun.js';
import { hm } from './time.js';
import { destPoint } from './places.js';
import { visibleSpots, select } from './list.js';

export { ESRI };
export const START_VIEW = { lat: 52.0302, lon: 8.5325, zoom: 12 };
export const esriAttr = 'Karte © Esri, HERE, Garmin, © OpenStreetMap';
const satAttr = 'Luftbild © Esri, Maxar, Earthstar Geographics';
const KEYS = ['karte', 'satellit'];
const FALLBACK_AFTER = 6;

export let map = null;
export let BASE = null;
export let tileErrs = 0;
export let baseKey = 'karte';
export let ViewCtl = null;
export let markerLayer = null;
export let sunLayer = null;
/** Spot id -> marker of the pins drawn at present. */
export const markers = new Map();

/** The stored base layer key; anything but the two keys reads as "karte". */
export function storedBase() {
  const v = store.get('base', 'karte');
  return KEYS.includes(v) ? v : 'karte';
}

/** Metres per screen pixel at latitude `lat` and zoom `z` (web Mercator tiles of 256 px). */
export function metresPerPixel(lat, z) {
  return (156543.03 * Math.cos(lat * RAD)) / 2 ** z;
}

/**
 * The sun lines of the page state at map zoom `z`, in draw order:
 * [{ kind: 'rise' | 'set' | 'now', from: [lat, lon], to: [lat, lon], t, label }].
 * They start at the selected spot (else the city) and point along the azimuths seen
 * from the city centre; none without a city or a sun day.
 */
export function sunLines(z) {
  const c = S.city;
  const sun = S.sun;
  if (!c || !sun) return [];
  const P = S.sel || c;
  const len = 150 * metresPerPixel(P.lat, z);
  const line = (kind, t, az, factor, label) => ({
    kind,
    t,
    from: [P.lat, P.lon],
    to: destPoint(P.lat, P.lon, az, len * factor),
    label,
  });
  const out = [];
  if (sun.sunrise != null) {
    out.push(line('rise', sun.sunrise, sunPos(sun.sunrise, c.lat, c.lon).az, 1, 'Aufgang ' + hm(sun.sunrise, S.tz)));
  }
  if (sun.sunset != null) {
    out.push(line('set', sun.sunset, sunPos(sun.sunset, c.lat, c.lon).az, 1, 'Untergang ' + hm(sun.sunset, S.tz)));
  }
  const now = S.dayStart + S.minute * 60000;
  const pos = sunPos(now, c.lat, c.lon);
  if (pos.alt > -6) out.push(line('now', now, pos.az, 0.62, null));
  return out;
}

const LINE_STYLE = {
  rise: { color: '#FFC56B', weight: 2, dashArray: '5 6' },
  set: { color: '#FF9F6B', weight: 2, dashArray: '5 6' },
  now: { color: '#FFFFFF', weight: 3 },
};

// The pin icons: one per colour and look, shared by the pins. Each makes its pin elements
// by cloning one prepared element (the icon's class, size and anchor margins, the round pin
// inside), far cheaper than building every pin from markup when 200 pins are drawn at once.
const pinIcons = new Map();
let PinIcon = null;

function pinIconClass() {
  PinIcon ??= L.Icon.extend({
    createIcon(old) {
      const proto = this.options.proto;
      if (old && old.tagName === 'DIV') {
        // A new look for a pin (the selection) keeps its element, as the library's icons do.
        const st = proto.style;
        old.replaceChildren(proto.firstChild.cloneNode(true));
        old.className = proto.className;
        Object.assign(old.style, { marginLeft: st.marginLeft, marginTop: st.marginTop, width: st.width, height: st.height });
        return old;
      }
      return proto.cloneNode(true);
    },
    createShadow() {
      return null;
    },
  });
  return PinIcon;
}

/** The pin icon of a spot: a round dot in its category colour, larger when selected. */
export function pinIcon(spot, selected) {
  const color = (CAT[spot.cat] || CAT.architektur).color;
  const key = (selected ? 'sel ' : '') + color;
  let icon = pinIcons.get(key);
  if (!icon) {
    const size = selected ? 20 : 14;
    const proto = document.createElement('div');
    proto.className = 'leaflet-marker-icon';
    proto.style.cssText = `margin-left:${-size / 2}px;margin-top:${-size / 2}px;width:${size}px;height:${size}px`;
    proto.innerHTML = `<div class="${selected ? 'pin sel' : 'pin'}" style="background:${esc(color)}"></div>`;
    const Icon = pinIconClass();
    icon = new Icon({ proto, iconSize: [size, size], iconAnchor: [size / 2, size / 2] });
    pinIcons.set(key, icon);
  }
  return icon;
}

// What the pins on the map were drawn from: the spot records in order and the selected id.
let drawn = { spots: [], selId: null };

const sameSpots = (a, b) => a.length === b.length && a.every((s, i) => s === b[i]);

/**
 * One pin per visible spot, the selected one in its selected look, none with a z-index
 * offset. When the visible spots and the selection are those already drawn (a change of
 * day, a forecast), the pins stay and only the offset is set back.
 */
export function drawMarkers() {
  if (!markerLayer) return;
  const visible = visibleSpots();
  const selId = S.sel ? S.sel.id : null;
  if (selId === drawn.selId && sameSpots(visible, drawn.spots)) {
    if (selId != null && markers.has(selId)) markers.get(selId).setZIndexOffset(0);
    return;
  }
  drawn = { spots: visible, selId };
  markerLayer.clearLayers();
  markers.clear();
  for (const s of visible) {
    // Keyboard focus pans a pin into view through one listener for all pins (panToFocusedPin).
    const m = L.marker([s.lat, s.lon], { icon: pinIcon(s, s.id === selId), title: s.name, riseOnHover: true, autoPanOnFocus: false });
    m.on('click', () => select(s.id, false));
    markerLayer.addLayer(m);
    markers.set(s.id, m);
  }
}

// A pin that gets the keyboard focus is panned into view whole, as the map library does for
// each marker; one listener on the pins' pane spares 200 listeners of their own.
function panToFocusedPin(ev) {
  for (const m of markers.values()) {
    if (m.getElement() !== ev.target) continue;
    const o = m.options.icon.options;
    const size = L.point(o.iconSize);
    const anchor = L.point(o.iconAnchor);
    map.panInside(m.getLatLng(), { paddingTopLeft: anchor, paddingBottomRight: size.subtract(anchor) });
    return;
  }
}

/** The sunrise, sunset and light lines of the chosen day and minute. */
export function drawSunLines() {
  if (!sunLayer) return;
  sunLayer.clearLayers();
  for (const ln of sunLines(map.getZoom())) {
    const st = LINE_STYLE[ln.kind];
    sunLayer.addLayer(L.polyline([ln.from, ln.to], { ...st, opacity: 0.95, interactive: false }));
    if (ln.kind === 'now') {
      sunLayer.addLayer(
        L.circleMarker(ln.to, { radius: 6, color: '#fff', weight: 2, fillColor: '#FFC56B', fillOpacity: 1, interactive: false }),
      );
    } else {
      const icon = L.divIcon({
        className: 'sunmark',
        html: `<span class="sunlabel" style="border-color:${st.color}">${esc(ln.label)}</span>`,
        iconSize: null,
        iconAnchor: [0, 10],
      });
      sunLayer.addLayer(L.marker(ln.to, { icon, interactive: false, keyboard: false }));
    }
  }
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
function onTileError() {
  tileErrs += 1;
  if (tileErrs === FALLBACK_AFTER && baseKey === 'karte') {
    map.removeLayer(BASE.karte);
    map.addLayer(BASE.osm);
    $('#map').classList.add('osm-dark');
  }
}

/** Switches the base layer to `key` ("karte" or "satellit") and remembers it. */
export function switchBase(key) {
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
    onAdd() {
      const div = L.DomUtil.create('div', 'viewseg');
      for (const [key, text] of [['karte', 'Karte'], ['satellit', 'Satellit']]) {
        const b = L.DomUtil.create('button', key === baseKey ? 'on' : '', div);
        b.type = 'button';
        b.dataset.v = key;
        b.textContent = text;
        b.addEventListener('click', () => switchBase(key));
      }
      L.DomEvent.disableClickPropagation(div);
      L.DomEvent.disableScrollPropagation(div);
      return div;
    },
  });
}

/**
 * Runs `fn` now, or once the map's zoom animation has ended: while the map animates a
 * zoom, Leaflet drops new views (setView, fitBounds) silently and places new pins at the
 * old scale.
 */
export function whenMapIdle(fn) {
  if (map._animatingZoom) map.once('zoomend', () => whenMapIdle(fn));
  else fn();
}

/**
 * Tells the map its element's present size when that has changed (the search bar above
 * it wraps as the day strip and the city line fill it, and the window changes size),
 * keeping the centre. Called before every view change, and by the element's observer.
 */
export function followBox() {
  if (map) map.invalidateSize();
}

/** Moves the map to `center` at `zoom` at once. */
export function moveMap(center, zoom) {
  whenMapIdle(() => {
    followBox();
    map.setView(center, zoom, { animate: false });
  });
}

/** Fits the map to the points once, widened by 5 % on every side, at most at `maxZoom`. */
export function fitMap(points, maxZoom) {
  whenMapIdle(() => {
    followBox();
    map.fitBounds(L.latLngBounds(points).pad(0.05), { maxZoom });
  });
}

/** Flies the map to `center` at `zoom` (0.6 s). */
export function flyMap(center, zoom) {
  followBox();
  map.flyTo(center, zoom, { duration: 0.6 });
}

/** Builds the map at its start view with the stored base layer. */
export function initMap() {
  map = L.map('map', { zoomControl: true, attributionControl: true, worldCopyJump: true }).setView(
    [START_VIEW.lat, START_VIEW.lon],
    START_VIEW.zoom,
  );
  map.options.maxZoom = 20;
  const built = buildBase();
  BASE = built.base;
  for (const l of built.darkLayers) l.on('tileerror', onTileError);
  baseKey = storedBase();
  map.addLayer(BASE[baseKey]);
  map.attributionControl.setPrefix('');
  ViewCtl = makeViewCtl();
  map.addControl(new ViewCtl());
  setSatClass();
  markerLayer = L.layerGroup().addTo(map);
  map.getPane('markerPane').addEventListener('focusin', panToFocusedPin);
  sunLayer = L.layerGroup().addTo(map);
  map.on('zoomend', drawSunLines);
  if (typeof ResizeObserver === 'function') new ResizeObserver(followBox).observe(map.getContainer());
  return map;
}
