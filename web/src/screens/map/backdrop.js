// The blurred map behind the Karte/Satellit switch when the engine draws the page in
// software, without compositing: then it leaves backdrop filters out, and the switch would
// show the map sharp through its background. The switch then holds a copy of the map's
// tiles under it, drawn into a canvas, blurred by a filter on that small copy and covered
// by the switch's own background; the copy follows every move of the map. Drawing it costs
// a few tile images into a small canvas per frame, where a filter over the map would blur
// the whole map on every frame of a drag. A zoom animation is not drawn frame by frame
// (finding the tiles under the switch in every frame of it cost a sixth of the zoom's
// frames, bench/drawing.program.bench.mjs): the copy is scaled along with the map's layers
// by the same transition, and drawn again once the zoom has ended.

/** How far the copy reaches past the switch's box: three times the blur's 10 px. */
const MARGIN = 30;

/**
 * Whether the engine draws backdrop filters itself: they are drawn only where the page is
 * composited, and only there does the engine report 3D transforms.
 */
function engineDrawsBackdrops() {
  return typeof matchMedia !== 'function' || matchMedia('(-webkit-transform-3d)').matches;
}

/**
 * The loaded tile images of `pane` in the order they are painted: layer by layer, and
 * within a layer the zoom levels from the lowest z-index up (the current level on top).
 */
function tilesInPaintOrder(pane) {
  const out = [];
  for (const layer of pane.children) {
    const levels = [...layer.children].sort((a, b) => (Number(a.style.zIndex) || 0) - (Number(b.style.zIndex) || 0));
    for (const level of levels) for (const img of level.children) if (img.classList.contains('leaflet-tile-loaded')) out.push(img);
  }
  return out;
}

/**
 * Gives the switch element `seg` on `map` its copy of the map when the engine leaves
 * backdrop filters out; returns whether it did.
 */
export function addSwitchBackdrop(map, seg) {
  if (engineDrawsBackdrops()) return false;
  const clip = document.createElement('div');
  clip.className = 'seg-backdrop';
  clip.setAttribute('aria-hidden', 'true');
  const copy = document.createElement('div');
  copy.className = 'seg-copy';
  copy.style.left = copy.style.top = `${-MARGIN}px`;
  const canvas = document.createElement('canvas');
  copy.append(canvas);
  clip.append(copy);
  seg.prepend(clip);
  const ctx = canvas.getContext('2d');
  const tiles = map.getPane('tilePane');
  const container = map.getContainer();
  // Where the copy was drawn: the map's zoom, and the canvas's top left as a point of the
  // map's box and as a place.
  let drawnAt = null;

  function draw() {
    // The switch's box with the margin, in page coordinates (the page around the map can
    // move it).
    const b = seg.getBoundingClientRect();
    const area = { x: b.left - MARGIN, y: b.top - MARGIN, w: Math.ceil(b.width) + 2 * MARGIN, h: Math.ceil(b.height) + 2 * MARGIN };
    canvas.classList.remove('zooming');
    canvas.style.transform = '';
    if (canvas.width !== area.w || canvas.height !== area.h) {
      canvas.width = area.w;
      canvas.height = area.h;
    } else {
      ctx.clearRect(0, 0, area.w, area.h);
    }
    for (const img of tilesInPaintOrder(tiles)) {
      const r = img.getBoundingClientRect();
      if (r.right <= area.x || r.bottom <= area.y || r.left >= area.x + area.w || r.top >= area.y + area.h) continue;
      ctx.drawImage(img, r.left - area.x, r.top - area.y, r.width, r.height);
    }
    const box = container.getBoundingClientRect();
    const at = L.point(area.x - box.left - container.clientLeft, area.y - box.top - container.clientTop);
    drawnAt = { zoom: map.getZoom(), at, place: map.containerPointToLatLng(at) };
  }

  // A zoom animation: the copy moves and scales to where its place will be at the new zoom
  // and center, by the transition the map's layers take (from where it was drawn, so that a
  // pinch's many steps add up). The map's move at the animation's end draws it again.
  map.on('zoomanim', (e) => {
    if (!drawnAt) return;
    const to = map.getSize().divideBy(2).add(map.project(drawnAt.place, e.zoom)).subtract(map.project(e.center, e.zoom));
    canvas.classList.add('zooming');
    L.DomUtil.setTransform(canvas, to.subtract(drawnAt.at), map.getZoomScale(e.zoom, drawnAt.zoom));
  });
  // A move is drawn at once, in the frame that moves the map; other changes once a frame,
  // but not while a zoom animation scales the copy.
  let asked = 0;
  const soon = () => {
    if (!asked) {
      asked = requestAnimationFrame(() => {
        asked = 0;
        if (!canvas.classList.contains('zooming')) draw();
      });
    }
  };
  map.on('move', draw);
  map.on('zoomend viewreset resize layeradd layerremove', soon);
  // Tiles that arrive (load events do not bubble; they are caught on the way down).
  tiles.addEventListener('load', soon, true);
  soon();
  return true;
}
