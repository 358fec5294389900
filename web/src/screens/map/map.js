// The map of the middle column: base layers with their switch and the tile-error
// fallback, one pin per visible spot, and the day's sun lines. A click on a pin is handed
// to the callback given to `initMap`; the pins are touched only here.
// Leaflet is the page global `L`; nothing here touches it before `initMap` runs.
import { S } from '../../core/state.js';
import { $, esc, store } from '../../core/dom.js';
import { ESRI, OSM_TILES, OSM_SITE } from '../../core/config.js';
import { categoryOf } from '../../rules/categories.js';
import { sunPos } from '../../rules/sun.js';
import { hm, MINUTE } from '../../rules/time.js';
import { RAD, destPoint } from '../../rules/sphere.js';
import { visibleSpots } from '../../services/filter.js';
import { usePinArt } from './pinshadow.js';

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
/** Spot id -> the pin drawn at present (class Pin below). */
const markers = new Map();
// What a click on a pin does with its spot id (set by initMap).
let onPin = () => {};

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
  const now = S.dayStart + S.minute * MINUTE;
  const pos = sunPos(now, c.lat, c.lon);
  if (pos.alt > -6) out.push(line('now', now, pos.az, 0.62, null));
  return out;
}

const LINE_STYLE = {
  rise: { color: '#FFC56B', weight: 2, dashArray: '5 6' },
  set: { color: '#FF9F6B', weight: 2, dashArray: '5 6' },
  now: { color: '#FFFFFF', weight: 3 },
};

// The pins: one layer of our own on the map's marker pane instead of one library marker
// per spot. All pins of a redraw are written in one pass of markup, placed in one pass on
// every zoom, and one set of listeners on their box serves them all: a click, Enter or Space
// selects, the hover raises, keyboard focus pans the pin into view. Each pin keeps what a
// library marker gives it: the icon element with its hover title, keyboard focus (tab stop,
// button role), its z-index from its height on screen plus its offset, the rise on hover.
const RISE = 250;
const LOOK = {
  normal: { size: 14, cls: 'pin' },
  sel: { size: 20, cls: 'pin sel' },
};

/** The look of a pin: its colour and whether it is the selected one. */
export function pinIcon(spot, selected) {
  return { color: categoryOf(spot.cat).color, selected: !!selected };
}

const iconStyle = (size) => `margin-left:${-size / 2}px;margin-top:${-size / 2}px;width:${size}px;height:${size}px`;

/** One pin on the map: its spot, place and look; `markers` maps spot ids to these. */
class Pin {
  constructor(spot, icon) {
    this.spot = spot;
    this.latlng = L.latLng(spot.lat, spot.lon);
    this.options = { icon, zIndexOffset: 0 };
    this.el = null;
    this.y = 0;
    this.risen = false;
  }

  getElement() {
    return this.el;
  }

  getLatLng() {
    return this.latlng;
  }

  /** Gives the pin another look (the selection), keeping its element. */
  setIcon(icon) {
    this.options.icon = icon;
    const el = this.el;
    if (el) {
      const look = icon.selected ? LOOK.sel : LOOK.normal;
      const st = el.style;
      st.marginLeft = st.marginTop = `${-look.size / 2}px`;
      st.width = st.height = `${look.size}px`;
      el.firstChild.className = look.cls;
      el.firstChild.style.background = icon.color;
    }
    return this;
  }

  setZIndexOffset(offset) {
    this.options.zIndexOffset = offset;
    this.placeZ();
    return this;
  }

  zIndex() {
    return this.y + this.options.zIndexOffset + (this.risen ? RISE : 0);
  }

  placeZ() {
    if (this.el) this.el.style.zIndex = this.zIndex();
  }

  /** Places the pin at layer point `p` (whole pixels). */
  place(p) {
    this.y = p.y;
    this.el.style.transform = `translate3d(${p.x}px,${p.y}px,0px)`;
    this.placeZ();
  }
}

const pinOf = (target) => {
  const el = target instanceof Element ? target.closest('.leaflet-marker-icon') : null;
  return el && el.__pin ? el.__pin : null;
};

/** The layer of all pins, on the map's marker pane (a class made once the library is there). */
let PinLayer = null;
const pinLayerClass = () => (PinLayer ??= L.Layer.extend({
  options: { pane: 'markerPane' },

  onAdd(m) {
    this.pins = this.pins || [];
    this.box = L.DomUtil.create('div', 'pins', this.getPane());
    const box = this.box;
    box.addEventListener('click', (ev) => {
      const pin = pinOf(ev.target);
      // A drag of the map that began on a pin is no click on it.
      if (!pin || (m.dragging && m.dragging.moved())) return;
      onPin(pin.spot.id);
    });
    // A pin is a button to the keyboard too: Enter and Space on a focused pin select it
    // as a click does (and Space does not scroll the page).
    box.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter' && ev.key !== ' ') return;
      if (ev.altKey || ev.ctrlKey || ev.metaKey) return;
      const pin = pinOf(ev.target);
      if (!pin || ev.target !== pin.el) return;
      ev.preventDefault();
      if (!ev.repeat) onPin(pin.spot.id);
    });
    const rise = (up) => (ev) => {
      const pin = pinOf(ev.target);
      if (!pin || (ev.relatedTarget instanceof Node && pin.el.contains(ev.relatedTarget))) return;
      pin.risen = up;
      pin.placeZ();
    };
    box.addEventListener('mouseover', rise(true));
    box.addEventListener('mouseout', rise(false));
    // A pin that gets the keyboard focus is panned into view whole.
    box.addEventListener('focusin', (ev) => {
      const pin = pinOf(ev.target);
      if (!pin) return;
      const size = pin.options.icon.selected ? LOOK.sel.size : LOOK.normal.size;
      const half = L.point(size / 2, size / 2);
      m.panInside(pin.latlng, { paddingTopLeft: half, paddingBottomRight: half });
    });
    this.write();
  },

  onRemove() {
    L.DomUtil.remove(this.box);
    for (const p of this.pins) p.el = null;
    this.box = null;
  },

  getEvents() {
    const ev = { zoom: this.update, viewreset: this.update };
    if (this._zoomAnimated) ev.zoomanim = this.animateZoom;
    return ev;
  },

  /** Draws `pins` in place of those on the map: one pass of markup, one of placing. */
  setPins(pins) {
    for (const p of this.pins) p.el = null;
    this.pins = pins;
    if (this.box) this.write();
  },

  /**
   * The layer point of each pin in whole pixels, as the map's latLngToLayerPoint gives it,
   * with the map's scale and origin taken once for all pins.
   */
  layerPoints() {
    const m = this._map;
    const { crs } = m.options;
    const zoom = m.getZoom();
    const origin = m.getPixelOrigin();
    return this.pins.map((p) => crs.latLngToPoint(p.latlng, zoom).round().subtract(origin));
  },

  /** Writes the pins placed: their places go into the markup, not set pin by pin after. */
  write() {
    const anim = this._zoomAnimated ? 'leaflet-zoom-animated' : 'leaflet-zoom-hide';
    const points = this.layerPoints();
    let html = '';
    for (let i = 0; i < this.pins.length; i++) {
      const p = this.pins[i];
      const { icon } = p.options;
      const look = icon.selected ? LOOK.sel : LOOK.normal;
      const at = points[i];
      p.y = at.y;
      html +=
        `<div class="leaflet-marker-icon ${anim} leaflet-interactive" title="${esc(p.spot.name)}" tabindex="0" role="button"` +
        ` style="${iconStyle(look.size)};transform:translate3d(${at.x}px,${at.y}px,0px);z-index:${p.zIndex()}">` +
        `<div class="${look.cls}" style="background:${esc(icon.color)}"></div></div>`;
    }
    this.box.innerHTML = html;
    let el = this.box.firstElementChild;
    for (const p of this.pins) {
      p.el = el;
      el.__pin = p;
      el = el.nextElementSibling;
    }
  },

  update() {
    if (!this._map) return;
    const points = this.layerPoints();
    this.pins.forEach((p, i) => p.place(points[i]));
  },

  animateZoom(e) {
    for (const p of this.pins) p.place(this._map._latLngToNewLayerPoint(p.latlng, e.zoom, e.center).round());
  },
}));

// What the pins on the map were drawn from: the spot records in order and the selected id.
let drawn = { spots: [], selId: null };

const sameSpots = (a, b) => a.length === b.length && a.every((s, i) => s === b[i]);

/**
 * One pin per visible spot, the selected one in its selected look, none with a z-index
 * offset. When the visible spots are those already drawn (a change of day, a forecast, a
 * pick, a selection), the pins stay: only the looks of the selection and the offset are
 * set anew.
 */
export function drawMarkers() {
  if (!markerLayer) return;
  const visible = visibleSpots();
  const selId = S.sel ? S.sel.id : null;
  if (sameSpots(visible, drawn.spots)) {
    // The same pins: only the looks of the previously and the newly selected ones change.
    if (selId !== drawn.selId) {
      const was = markers.get(drawn.selId);
      if (was) was.setIcon(pinIcon(was.spot, false));
      drawn.selId = selId;
    }
    const now = markers.get(selId);
    if (now) now.setIcon(pinIcon(now.spot, true)).setZIndexOffset(0);
    return;
  }
  drawn = { spots: visible, selId };
  markers.clear();
  const pins = visible.map((s) => new Pin(s, pinIcon(s, s.id === selId)));
  for (const p of pins) markers.set(p.spot.id, p);
  markerLayer.setPins(pins);
}

// The sun lines on the map: their kinds in draw order, and per line its layers and label.
let sunDrawn = { kinds: '', lines: [] };

function sunMark(ln) {
  if (ln.kind === 'now') {
    return L.circleMarker(ln.to, { radius: 6, color: '#fff', weight: 2, fillColor: '#FFC56B', fillOpacity: 1, interactive: false });
  }
  return L.marker(ln.to, { icon: sunLabel(ln), interactive: false, keyboard: false });
}

function sunLabel(ln) {
  return L.divIcon({
    className: 'sunmark',
    html: `<span class="sunlabel" style="border-color:${LINE_STYLE[ln.kind].color}">${esc(ln.label)}</span>`,
    iconSize: null,
    iconAnchor: [0, 10],
  });
}

/**
 * The sunrise, sunset and light lines of the chosen day and minute. While the same kinds
 * of line are drawn (a new minute, day or zoom), the lines are moved and their labels
 * rewritten in place; otherwise they are drawn anew, in their order.
 */
export function drawSunLines() {
  if (!sunLayer) return;
  const lines = sunLines(map.getZoom());
  const kinds = lines.map((ln) => ln.kind).join();
  if (kinds === sunDrawn.kinds) {
    lines.forEach((ln, i) => {
      const was = sunDrawn.lines[i];
      was.line.setLatLngs([ln.from, ln.to]);
      was.mark.setLatLng(ln.to);
      if (ln.label !== was.label) {
        // The label's text changes in place; its icon's markup follows for a later redraw.
        const icon = sunLabel(ln);
        was.mark.options.icon = icon;
        const el = was.mark.getElement();
        if (el) el.firstChild.textContent = ln.label;
        else was.mark.setIcon(icon);
        was.label = ln.label;
      }
    });
    return;
  }
  sunLayer.clearLayers();
  sunDrawn = {
    kinds,
    lines: lines.map((ln) => {
      const line = L.polyline([ln.from, ln.to], { ...LINE_STYLE[ln.kind], opacity: 0.95, interactive: false });
      const mark = sunMark(ln);
      sunLayer.addLayer(line);
      sunLayer.addLayer(mark);
      return { line, mark, label: ln.label };
    }),
  };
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

// The fit asked for and not yet made (an animation frame id), or 0.
let fitAsked = 0;

/** Moves the map to `center` at `zoom` at once; a fit still waiting for its frame is dropped. */
export function moveMap(center, zoom) {
  cancelAnimationFrame(fitAsked);
  fitAsked = 0;
  whenMapIdle(() => {
    followBox();
    map.setView(center, zoom, { animate: false });
  });
}

/**
 * Fits the map to the places (records with `lat` and `lon`) once, widened by 5 % on every
 * side, at most at `maxZoom`.
 * The fit is made in the next animation frame: reading the map's size there costs nothing,
 * as that frame lays the page out anyway, while reading it now would lay out the whole page
 * in the middle of the redraw that asked for the fit (the new list, chips and pins).
 */
export function fitMap(places, maxZoom) {
  cancelAnimationFrame(fitAsked);
  let [south, west, north, east] = [Infinity, Infinity, -Infinity, -Infinity];
  for (const p of places) {
    if (p.lat < south) south = p.lat;
    if (p.lat > north) north = p.lat;
    if (p.lon < west) west = p.lon;
    if (p.lon > east) east = p.lon;
  }
  const bounds = L.latLngBounds([south, west], [north, east]).pad(0.05);
  fitAsked = requestAnimationFrame(() => {
    fitAsked = 0;
    whenMapIdle(() => {
      followBox();
      map.fitBounds(bounds, { maxZoom });
    });
  });
}

/** Flies the map to `center` at `zoom` (0.6 s). */
export function flyMap(center, zoom) {
  followBox();
  map.flyTo(center, zoom, { duration: 0.6 });
}

/**
 * Gives the pin of the spot `prev` (the one selected before, or null) its normal look and
 * that of spot `s` its selected look, raised above the others.
 */
export function highlightPin(prev, s) {
  if (prev && markers.has(prev.id)) markers.get(prev.id).setIcon(pinIcon(prev, false)).setZIndexOffset(0);
  if (markers.has(s.id)) markers.get(s.id).setIcon(pinIcon(s, true)).setZIndexOffset(1000);
}

/** Flies the map to a place, close enough to see it (street level, nearer over the air photo). */
export function flyToPlace(lat, lon) {
  flyMap([lat, lon], Math.max(map.getZoom(), baseKey === 'satellit' ? 17 : 15));
}

/**
 * Builds the map at its start view with the stored base layer; a click on a pin hands the
 * spot's id to `options.onPin`.
 */
export function initMap(options = {}) {
  if (options.onPin) onPin = options.onPin;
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
  usePinArt(map.getContainer());
  markerLayer = new (pinLayerClass())().addTo(map);
  sunLayer = L.layerGroup().addTo(map);
  map.on('zoomend', drawSunLines);
  if (typeof ResizeObserver === 'function') new ResizeObserver(followBox).observe(map.getContainer());
  return map;
}
