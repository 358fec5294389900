// The pins of the map: one per visible spot, in a layer of our own; their look, the
// selected one, and what a click, Enter or Space on a pin does. The pins are touched only here.
import { S } from '../../core/state.js';
import { esc } from '../../core/dom.js';
import { categoryOf } from '../../rules/categories.js';
import { visibleSpots } from '../../services/filter.js';

export let markerLayer = null;
/** Spot id -> the pin drawn at present (class Pin below). */
const markers = new Map();
// What a click on a pin does with its spot id (set by initPins).
let onPin = () => {};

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

/**
 * Gives the pin of the spot `prev` (the one selected before, or null) its normal look and
 * that of spot `s` its selected look, raised above the others.
 */
export function highlightPin(prev, s) {
  if (prev && markers.has(prev.id)) markers.get(prev.id).setIcon(pinIcon(prev, false)).setZIndexOffset(0);
  if (markers.has(s.id)) markers.get(s.id).setIcon(pinIcon(s, true)).setZIndexOffset(1000);
}

/** Puts the pin layer on map `m`; a click on a pin hands the spot's id to `onPinClick`. */
export function initPins(m, onPinClick) {
  if (onPinClick) onPin = onPinClick;
  markerLayer = new (pinLayerClass())().addTo(m);
}
