// A normal pin's shadows drawn from the one image look, on the real program's screen, as the
// box shadows they stand for: two pins of the same markup side by side in the map's marker
// pane on one plain ground, one inside a pin layer's box (where the image is used) and one
// outside it (where the box shadows stay), at one and at two device pixels per CSS pixel.
// Runs alone: compares pixels of the screen.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, PAGE_WAIT, settledScreen } from './launch.js';
import { watchMap } from '../e2e/screen-kit.js';

const work = mkdtempSync(path.join(tmpdir(), 'pv-pin-shadow-'));
after(() => rmSync(work, { recursive: true, force: true }));

// The ground, in CSS px: a marker square in its top left corner finds it on the screen; the
// two pins' centres; the square compared around each centre.
// A middle grey, on which the light ring and the dark shadow both show.
const GROUND = { w: 160, h: 64, rgb: [140, 140, 140] };
const MARK = { size: 8, rgb: [255, 0, 255] };
const PINS = [{ x: 48, y: 32 }, { x: 112, y: 32 }];
const HALF = 16;

const STAGE = `
  ${PAGE_WAIT}
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  await until(() => document.querySelector('#map .leaflet-marker-pane .pins'));
  await window.__mapAtRest();
  const map = document.getElementById('map');
  const pane = map.querySelector('.leaflet-marker-pane');
  const origin = pane.getBoundingClientRect();
  const box = map.getBoundingClientRect();
  // The ground in the middle of the map, in the pane's own coordinates.
  const left = Math.round(box.left + box.width / 2 - origin.left);
  const top = Math.round(box.top + box.height / 2 - origin.top);
  const ground = document.createElement('div');
  ground.style.cssText = 'position:absolute;z-index:9000;left:' + left + 'px;top:' + top + 'px;width:${GROUND.w}px;height:${GROUND.h}px;background:rgb(${GROUND.rgb})';
  const mark = document.createElement('div');
  mark.style.cssText = 'position:absolute;left:0;top:0;width:${MARK.size}px;height:${MARK.size}px;background:rgb(${MARK.rgb})';
  ground.append(mark);
  const pin = (at) =>
    '<div class="leaflet-marker-icon leaflet-zoom-animated leaflet-interactive" style="margin-left:-7px;margin-top:-7px;width:14px;height:14px;z-index:9001;transform:translate3d(' +
    (left + at.x) + 'px,' + (top + at.y) + 'px,0px)"><div class="pin" style="background:#7FD1AE"></div></div>';
  const layerBox = document.createElement('div');
  layerBox.className = 'pins';
  layerBox.innerHTML = pin(${JSON.stringify(PINS[0])});
  const plain = document.createElement('div');
  plain.innerHTML = pin(${JSON.stringify(PINS[1])});
  pane.append(ground, layerBox, plain);
  const [a, b] = [layerBox, plain].map((e) => e.querySelector('.pin'));
  // The shadow image decoded, and the staged pins drawn in a frame.
  const art = getComputedStyle(a, '::before').backgroundImage;
  if (art.startsWith('url("')) { const img = new Image(); img.src = art.slice(5, -2); await img.decode(); }
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return {
    staged: true,
    scale: window.devicePixelRatio,
    art: map.classList.contains('pin-art'),
    shadows: [a, b].map((e) => getComputedStyle(e).boxShadow),
    images: [a, b].map((e) => getComputedStyle(e, '::before').backgroundImage.slice(0, 22)),
  };
`;

test('a normal pin drawn from the shadow image looks as with its box shadows', { timeout: 120000 }, async () => {
  for (const scale of [1, 2]) {
    const run = launch(work, `shadow-${scale}`, { initScript: `(${watchMap})();`, evalScript: STAGE, env: { GDK_SCALE: String(scale) } });
    try {
      const r = await run.result((e) => 'staged' in e, 40000);
      assert.equal(r.scale, scale);
      assert.equal(r.art, true, 'the map has the image');
      assert.deepEqual(r.shadows.map((s) => s === 'none'), [true, false], `scale ${scale}: box shadows only outside the pin layer's box`);
      assert.deepEqual(r.images, ['url("data:image/png;ba', 'none']);
      // The ground's corner: the first pixel of the marker square, whose whole square follows.
      const cornerOf = ({ raw, w, h }) => {
        const at = (x, y) => [raw[3 * (y * w + x)], raw[3 * (y * w + x) + 1], raw[3 * (y * w + x) + 2]];
        for (let i = 0; i < w * h; i++) {
          const x = i % w;
          const y = Math.floor(i / w);
          if (at(x, y).every((v, k) => v === MARK.rgb[k]) && at(x + MARK.size * scale - 1, y + MARK.size * scale - 1).every((v, k) => v === MARK.rgb[k])) return { x, y };
        }
        return null;
      };
      // The staged ground on the screen, no longer changing.
      const ground = (s) => {
        const c = cornerOf(s);
        if (!c) return null;
        const rows = [];
        for (let y = 0; y < GROUND.h * scale; y++) rows.push(s.raw.subarray(3 * ((c.y + y) * s.w + c.x), 3 * ((c.y + y) * s.w + c.x + GROUND.w * scale)).toString('base64'));
        return rows.join();
      };
      const shot = await settledScreen(ground);
      const { raw, w } = shot;
      const at = (x, y) => [raw[3 * (y * w + x)], raw[3 * (y * w + x) + 1], raw[3 * (y * w + x) + 2]];
      const corner = cornerOf(shot);
      assert.ok(corner, `scale ${scale}: the ground is on the screen`);
      let worst = 0;
      let off = 0;
      let shadowed = 0;
      const n = 2 * HALF * scale;
      for (let dy = 0; dy < n; dy++) {
        for (let dx = 0; dx < n; dx++) {
          const p = (pin) => at(corner.x + (pin.x - HALF) * scale + dx, corner.y + (pin.y - HALF) * scale + dy);
          const [a, b] = [p(PINS[0]), p(PINS[1])];
          const d = Math.max(...[0, 1, 2].map((k) => Math.abs(a[k] - b[k])));
          worst = Math.max(worst, d);
          if (d > 4) off += 1;
          if (b.some((v, k) => Math.abs(v - GROUND.rgb[k]) > 4)) shadowed += 1;
        }
      }
      // The compared squares hold the whole of each pin and its shadows, and more than a pin.
      assert.ok(shadowed > (14 * scale) ** 2, `scale ${scale}: ${shadowed} pixels drawn by the pin and its shadows`);
      // Smoothed edges may part by a few levels; a shadow out of place or of another blur
      // leaves whole bands of pixels tens of levels apart.
      assert.ok(worst <= 24, `scale ${scale}: at most 24 levels apart, found ${worst}`);
      assert.ok(off <= shadowed * 0.05, `scale ${scale}: ${off} of ${shadowed} pixels more than 4 levels apart`);
    } finally {
      await run.stop();
    }
  }
});
