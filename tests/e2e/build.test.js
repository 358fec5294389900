// The built page bundle: the forwarder in Chromium, the manifest, the images, the order of
// the page file's parts and the escaping of inline script and style text.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { withPage, shutdown, distDir, PAGE_PATH } from './harness.js';
import { readFileSync, readdirSync } from 'node:fs';
import { rawText, SIGN_FACES, unicodeRange } from '../../web/build.mjs';

after(shutdown);

// Width and height from a PNG's header, with its colour type (6: RGBA) and bit depth.
async function pngInfo(file) {
  const b = await readFile(file);
  assert.equal(b.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', `${file} is a PNG`);
  return { w: b.readUInt32BE(16), h: b.readUInt32BE(20), depth: b[24], colour: b[25] };
}

test('the origin root forwards to the page without a history entry', async () => {
  for (const start of ['/', '/index.html', '/index.html?x=1#y', '/nothing-here.png']) {
    await withPage({ path: start }, async ({ page }) => {
      await page.waitForURL('**' + PAGE_PATH);
      assert.equal(new URL(page.url()).pathname, PAGE_PATH, start);
      await page.waitForSelector('#introCard');
      await page.goBack();
      assert.equal(page.url(), 'about:blank', `${start}: going back skips the forwarder`);
    });
  }
  const fwd = await readFile(path.join(await distDir(), 'index.html'), 'utf8');
  assert.ok(fwd.length < 200, `forwarder is ${fwd.length} bytes`);
});

test('manifest members in order, icons and logo mark of the stated sizes', async () => {
  const dir = await distDir();
  const manifest = JSON.parse(await readFile(path.join(dir, 'pintrel-venly/manifest.webmanifest'), 'utf8'));
  assert.deepEqual(Object.keys(manifest), [
    'name', 'short_name', 'id', 'start_url', 'scope', 'display', 'background_color', 'theme_color', 'lang', 'description', 'icons',
  ]);
  assert.deepEqual(manifest.icons.map((i) => Object.keys(i)), [['src', 'sizes', 'type', 'purpose'], ['src', 'sizes', 'type']]);
  const images = [
    ...manifest.icons.map((i) => [path.join(dir, 'pintrel-venly', i.src), i.sizes]),
    [path.join(dir, 'assets/logo-mark-white.png'), '291x64'],
  ];
  for (const [file, size] of images) {
    const { w, h, depth, colour } = await pngInfo(file);
    assert.deepEqual([`${w}x${h}`, depth, colour], [size, 8, 6], file);
  }
});

test('the page file: head, Leaflet styles, our styles, body, Leaflet script, our script', async () => {
  const html = await readFile(path.join(await distDir(), 'pintrel-venly/index.html'), 'utf8');
  const at = (needle) => {
    const i = html.indexOf(needle);
    assert.ok(i >= 0, `missing ${needle}`);
    return i;
  };
  const order = [
    at('<meta charset="utf-8">'),
    at('.leaflet-pane'),
    at('--bg:#0d0d10'),
    at('</head>'),
    at('<div id="app"'),
    at('<div id="report">'),
    at('t.version="1.9.4"'),
    at('<script>\n"use strict";\n(() => {'), // our script: strict, in one function
  ];
  assert.deepEqual([...order].sort((a, b) => a - b), order);
  assert.equal((html.match(/<script>/g) ?? []).length, 2);
  assert.equal((html.match(/<\/script>/gi) ?? []).length, 2, 'no script text closes its element early');
  assert.equal((html.match(/<style>/g) ?? []).length, 2);
  assert.equal((html.match(/<\/style>/gi) ?? []).length, 2);
  assert.ok(!/url\("font:/.test(html) && !/\{\{/.test(html), 'every placeholder filled');
});

test('inline script and style text cannot end its element', () => {
  const cases = [
    ['const a = "</script>";', 'script', 'const a = "<\\/script>";'],
    ['s = `</SCRIPT >`; r = /<\\/script>/;', 'script', 's = `<\\/SCRIPT >`; r = /<\\/script>/;'],
    ['a::after{content:"</style>"}', 'style', 'a::after{content:"<\\/style>"}'],
    ['x = "</scripts"; y = "</style>"', 'script', 'x = "<\\/scripts"; y = "</style>"'],
  ];
  for (const [text, tag, want] of cases) assert.equal(rawText(text, tag), want, text);
  assert.throws(() => rawText('a = "<!--"', 'script'), /<!--/);
  // What the escaped script text means is unchanged.
  assert.equal(eval(rawText('"</script>" + `</Script>`', 'script')), '</script></Script>');
});

// Code point ranges of a CSS unicode-range value ("U+0000-00FF,U+0131").
const ranges = (value) =>
  value.split(',').map((r) => r.trim().replace(/^U\+/i, '').split('-').map((h) => parseInt(h, 16))).map(([a, b = a]) => [a, b]);

test('every sign in the page’s texts has a face: the display font’s, or one of the sign faces', () => {
  const root = path.resolve(import.meta.dirname, '../..');
  // The display font's file holds the package's latin subset, whose range its styles name.
  const display = readFileSync(path.join(root, 'node_modules/@fontsource/montserrat/400.css'), 'utf8');
  const covered = ranges(display.match(/montserrat-latin-400-normal \*\/[^}]*unicode-range:\s*([^;]+);/)[1]);
  for (const face of SIGN_FACES) covered.push(...ranges(unicodeRange(face.signs)));
  const sources = [
    ...readdirSync(path.join(root, 'web/src')).filter((f) => f.endsWith('.js')).map((f) => path.join(root, 'web/src', f)),
    path.join(root, 'web/page.html'),
    path.join(root, 'src/main/addon.js'),
  ];
  const missing = [];
  for (const file of sources) {
    for (const ch of new Set(readFileSync(file, 'utf8'))) {
      const c = ch.codePointAt(0);
      if (!covered.some(([a, b]) => c >= a && c <= b)) missing.push(`${path.basename(file)}: ${ch} U+${c.toString(16).toUpperCase()}`);
    }
  }
  assert.deepEqual(missing, []);
  assert.equal(unicodeRange('✓＋'), 'U+2713,U+FF0B');
});
