// Which pins show their shadows from the one image drawn at start, and that every pin keeps
// its box shadows when the image cannot be made. (That the image looks as the box shadows do
// is checked on the real program's screen: tests/program/pin-shadow.test.js.)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { shutdown } from './harness.js';
import { withScreen, searchFor } from './screen-kit.js';
import { cardRoutes } from './cards-kit.js';

after(shutdown);

const NOW = new Date('2025-06-20T10:00:00+02:00');
const SHADOWS = 'rgba(255, 255, 255, 0.35) 0px 0px 0px 1px, rgba(0, 0, 0, 0.6) 0px 2px 6px 0px';

// Per pin on the map: selected or not, its box shadow and the image behind it.
const looks = (page) =>
  page.$$eval('#map .pins .pin', (els) =>
    els.map((e) => ({ sel: e.classList.contains('sel'), shadow: getComputedStyle(e).boxShadow, art: getComputedStyle(e, '::before').backgroundImage })));

async function searchedAndSelected(page) {
  await searchFor(page, 'Bielefeld');
  await page.waitForFunction(() => document.querySelectorAll('#map .pins .pin').length > 3 && !document.querySelector('.more-load'));
  await page.click('#list .item');
  await page.waitForSelector('#map .pin.sel');
}

test('pin shadows: normal pins show the image, the selected pin its box shadow; without the image, box shadows', async () => {
  for (const scale of [1, 2]) {
    await withScreen({ routes: cardRoutes(), flow: NOW, scale }, async ({ page }) => {
      await searchedAndSelected(page);
      const all = await looks(page);
      assert.equal(all.filter((p) => p.sel).length, 1);
      for (const p of all) {
        if (p.sel) {
          assert.match(p.shadow, /^rgb\(255, 255, 255\) 0px 0px 0px 2px, /, `scale ${scale}: the selected pin's own shadows`);
          assert.equal(p.art, 'none');
        } else {
          assert.equal(p.shadow, 'none', `scale ${scale}: a normal pin draws no box shadow`);
          assert.match(p.art, /^url\("data:image\/png;base64,/, `scale ${scale}: a normal pin shows the image`);
        }
      }
      // The image holds the shadows at the screen's own pixel density.
      const size = await page.evaluate(async () => {
        const url = getComputedStyle(document.querySelector('#map .pins .pin:not(.sel)'), '::before').backgroundImage.slice(5, -2);
        const img = new Image();
        img.src = url;
        await img.decode();
        const box = getComputedStyle(document.querySelector('#map .pins .pin:not(.sel)'), '::before');
        return { px: [img.width, img.height], css: [parseFloat(box.width), parseFloat(box.height)] };
      });
      assert.deepEqual(size.px, size.css.map((v) => v * scale), `scale ${scale}`);
    });
  }
  // A canvas that cannot be read back: no image, and every pin keeps its box shadows.
  const noCanvas = (h) => h.context.addInitScript(() => {
    HTMLCanvasElement.prototype.toDataURL = () => { throw new DOMException('refused', 'SecurityError'); };
  });
  await withScreen({ routes: cardRoutes(), flow: NOW, beforeLoad: noCanvas }, async ({ page }) => {
    await searchedAndSelected(page);
    assert.equal(await page.$eval('#map', (m) => m.classList.contains('pin-art')), false);
    for (const p of await looks(page)) {
      assert.equal(p.art, 'none');
      if (!p.sel) assert.equal(p.shadow, SHADOWS);
    }
  });
});
