// The darkened OpenStreetMap fallback as the real program draws it: the dark map's tiles
// fail, the OpenStreetMap tiles (a fixture of two light colours) take their place, and the
// screen shows each colour as the five filter steps "invert(1) hue-rotate(180deg)
// brightness(.9) contrast(.9) saturate(.6)" give it, worked out here step by step.
// Runs alone: compares pixels of the screen.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startFixtureProxy } from './fixture-proxy.js';
import { launch, PAGE_WAIT, settledScreen } from './launch.js';
import { ESRI } from '../../web/src/core/config.js';

const work = mkdtempSync(path.join(tmpdir(), 'pv-fallback-'));
after(() => rmSync(work, { recursive: true, force: true }));

// The fixture tile's two colours.
const LIGHT = [[242, 239, 233], [170, 211, 223]];

// The filter steps on one sRGB colour (0 to 1), each clamped as a filter step's result is.
const clamp = (v) => Math.min(1, Math.max(0, v));
const LUM = [0.213, 0.715, 0.072];
// hue-rotate and saturate: the luminance part kept, the rest scaled by k (hue-rotate(180deg): k = -1).
const aroundGrey = (k) => (c) => [0, 1, 2].map((i) => clamp(
  c.reduce((s, v, j) => s + v * (LUM[j] + k * ((i === j ? 1 : 0) - LUM[j])), 0)));
const STEPS = [
  (c) => c.map((v) => 1 - v),
  aroundGrey(-1),
  (c) => c.map((v) => clamp(v * 0.9)),
  (c) => c.map((v) => clamp((v - 0.5) * 0.9 + 0.5)),
  aroundGrey(0.6),
];
const darkened = (rgb) => STEPS.reduce((c, step) => step(c), rgb.map((v) => v / 255)).map((v) => Math.round(v * 255));

const SHOWN = `
  ${PAGE_WAIT}
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  const tiles = () => [...document.querySelectorAll('#map img.leaflet-tile-loaded[src*="openstreetmap"]')];
  const shown = await until(() => document.querySelector('#map.osm-dark') && tiles().length >= 12);
  // The tiles have faded in, and a frame shows them.
  await until(() => tiles().every((t) => getComputedStyle(t).opacity === '1'));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return { shown: !!shown };
`;

test('the darkened fallback map shows the colours of the five filter steps', { timeout: 90000 }, async () => {
  const esri = new URL(ESRI).origin;
  const proxy = await startFixtureProxy({}, {
    tile: (req, url) => (url.origin === esri ? { status: 404, body: '' } : 'screen-tile-osm.png'),
  });
  const run = launch(work, 'fallback', { evalScript: SHOWN, proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' } });
  try {
    const result = await run.result((e) => 'shown' in e, 40000);
    assert.equal(result.shown, true, 'the fallback tiles are shown');
    let raw;
    const near = (want) => {
      let n = 0;
      for (let i = 0; i + 2 < raw.length; i += 3) {
        if (Math.abs(raw[i] - want[0]) <= 2 && Math.abs(raw[i + 1] - want[1]) <= 2 && Math.abs(raw[i + 2] - want[2]) <= 2) n += 1;
      }
      return n;
    };
    // The map on the screen, no longer changing: the same counts of both colours, each way.
    const counts = (s) => {
      raw = s.raw;
      return JSON.stringify(LIGHT.flatMap((light) => [near(darkened(light)), near(light)]));
    };
    raw = (await settledScreen(counts)).raw;
    for (const light of LIGHT) {
      const dark = darkened(light);
      assert.ok(near(dark) > 20000, `${light} shows as ${dark}: ${near(dark)} pixels`);
      assert.ok(near(light) < 1000, `${light} is not shown undarkened: ${near(light)} pixels`);
    }
  } finally {
    await run.stop();
    await proxy.close();
  }
});
