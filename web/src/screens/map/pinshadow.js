// The shadows of a pin in its normal look, "0 0 0 1px rgba(255,255,255,.35), 0 2px 6px
// rgba(0,0,0,.6)" around its 14 px circle, drawn once into an image that every normal pin
// shows behind it. A software painter blurs a box shadow anew for each pin on every
// repaint: with 200 pins each frame of a map drag took about twice as long. The selected
// pin keeps its box shadow; where no image can be drawn, every pin keeps its box shadow.

const SIZE = 14;
const RING = { width: 1, color: 'rgba(255,255,255,.35)' };
const DROP = { dy: 2, blur: 6, color: 'rgba(0,0,0,.6)' };

const R = SIZE / 2;
// A box shadow's blur reaches `blur` beyond its shape: the image holds all of it, with the
// pin's centre at (REACH, REACH - dy).
const REACH = R + DROP.blur;
const ART = { w: 2 * REACH, h: 2 * REACH, cx: REACH, cy: REACH - DROP.dy };

/**
 * The image of the shadows at `scale` device pixels per CSS pixel, as a data address, or
 * null when the engine gives no 2-D canvas or refuses to read it back. Like a box shadow,
 * the drop shadow leaves the pin's own circle clear; the ring lies over it.
 */
function shadowArt(scale) {
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(ART.w * scale);
  canvas.height = Math.ceil(ART.h * scale);
  const g = canvas.getContext('2d');
  if (!g) return null;
  g.scale(scale, scale);
  const circle = (r) => {
    g.beginPath();
    g.arc(ART.cx, ART.cy, r, 0, 2 * Math.PI);
  };
  // Shadow offsets and blur are in device pixels. The circle is drawn far to the left, so
  // that only its shadow, moved back, lands on the image.
  const away = ART.w * 4;
  g.save();
  g.translate(-away, 0);
  g.shadowColor = DROP.color;
  g.shadowBlur = DROP.blur * scale;
  g.shadowOffsetX = away * scale;
  g.shadowOffsetY = DROP.dy * scale;
  circle(R);
  g.fill();
  g.restore();
  g.globalCompositeOperation = 'destination-out';
  circle(R);
  g.fill();
  g.globalCompositeOperation = 'source-over';
  // The ring's inner edge meets the pin's smoothed edge as the engine's box shadow, cut out
  // of the pin's box, does: at the pin's edge with one device pixel per CSS pixel, a little
  // under it on denser screens (matched against box shadows on the real program's screen).
  g.fillStyle = RING.color;
  circle(R + RING.width);
  g.arc(ART.cx, ART.cy, R - (1 - 1 / scale) / 2, 0, 2 * Math.PI, true);
  g.fill();
  try {
    return canvas.toDataURL('image/png');
  } catch {
    return null;
  }
}

/** Gives the map element `el` the shadow image for its normal pins (class `pin-art`). */
export function usePinArt(el) {
  const url = shadowArt(Math.max(1, Math.ceil(window.devicePixelRatio || 1)));
  if (!url) return;
  const st = el.style;
  st.setProperty('--pin-art', `url("${url}")`);
  st.setProperty('--pin-art-x', `${R - ART.cx}px`);
  st.setProperty('--pin-art-y', `${R - ART.cy}px`);
  st.setProperty('--pin-art-w', `${ART.w}px`);
  st.setProperty('--pin-art-h', `${ART.h}px`);
  el.classList.add('pin-art');
}
