// The day's sun lines on the map: sunrise, sunset and the sun of the chosen minute, drawn
// from the selected spot (else the city) along the sun's azimuth, with their labels.
import { S } from '../../core/state.js';
import { esc } from '../../core/dom.js';
import { sunPos } from '../../rules/sun.js';
import { hm, MINUTE } from '../../rules/time.js';
import { RAD, destPoint } from '../../rules/sphere.js';
import { map } from './view.js';

export let sunLayer = null;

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

/** Puts the layer of the sun lines on map `m`; they are drawn anew on every zoom. */
export function initSunLines(m) {
  sunLayer = L.layerGroup().addTo(m);
  m.on('zoomend', drawSunLines);
}
