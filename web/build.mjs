// Assembles the page bundle's files into dist/ (or the folder given as the first argument),
// from scratch on every run:
//   index.html                              the forwarder to the page
//   pintrel-venly/index.html                the page: head, Leaflet's styles, our styles, body,
//                                           Leaflet's script, our script (one self-contained file)
//   pintrel-venly/manifest.webmanifest      the web-app manifest
//   assets/appicons/pintrel-venly-512.png   app icons
//   assets/appicons/pintrel-venly-180.png
//   assets/logo-mark-white.png              the white logo mark
//
// Usage: node web/build.mjs [outdir]
import { build as esbuild } from 'esbuild';
import subsetFont from 'subset-font';
import { mkdir, readFile, rm, writeFile, copyFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { MAKER_SITE, OSM_SITE, OPEN_METEO_SITE } from './src/core/config.js';

const WEB = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.dirname(WEB);
const MODULES = path.join(ROOT, 'node_modules');

// The page's own style files, concatenated in this order. Breakpoints stay last.
export const STYLES = ['frame.css', 'map.css', 'list.css', 'magic.css', 'cards.css', 'report.css', 'breakpoints.css'];

// Display font faces, named in the styles as url("font:<file>").
const FONT_DIR = path.join(MODULES, '@fontsource/montserrat/files');

// Signs of the page's texts that the display font lacks, each cut out of an openly
// licensed face of a Debian package (installed by scripts/setup.sh), inlined as the family
// "Zeichen" and limited by unicode-range to these signs, so that the page draws them
// whatever fonts the system has. DejaVu: Bitstream Vera and public-domain licence
// (fonts-dejavu-core); Droid Sans Fallback: Apache License 2.0 (fonts-droid-fallback).
export const SIGN_FAMILY = 'Zeichen';
export const SIGN_FACES = [
  { file: '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', signs: '→≤✓✕' },
  { file: '/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf', signs: '⤢' },
  { file: '/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf', signs: '＋' },
];

/** unicode-range value of the signs, e.g. "U+2192,U+2264". */
export function unicodeRange(signs) {
  return [...signs].map((c) => 'U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')).join(',');
}

async function signFaces() {
  const rules = [];
  for (const { file, signs } of SIGN_FACES) {
    const woff2 = await subsetFont(await readFile(file), signs, { targetFormat: 'woff2' });
    rules.push(
      `@font-face{font-family:"${SIGN_FAMILY}";font-display:swap;` +
        `src:url("data:font/woff2;base64,${Buffer.from(woff2).toString('base64')}") format("woff2");` +
        `unicode-range:${unicodeRange(signs)}}`,
    );
  }
  return `/* sign faces */\n${rules.join('\n')}\n`;
}

// The forwarder: sends the window on to the page without leaving a history entry.
export const FORWARDER =
  '<!DOCTYPE html><meta charset="utf-8"><title>Pintrel Venly</title>' +
  '<style>html,body{margin:0;background:#181818}</style>' +
  '<script>location.replace("pintrel-venly/index.html")</script>';

export const MANIFEST = {
  name: 'Pintrel Venly',
  short_name: 'Venly',
  id: '/pintrel-venly/',
  start_url: './',
  scope: './',
  display: 'standalone',
  background_color: '#0d0d10',
  theme_color: '#0d0d10',
  lang: 'de',
  description: 'Pintrel Venly – Ostrivane',
  icons: [
    { src: '../assets/appicons/pintrel-venly-512.png', sizes: '512x512', type: 'image/png', purpose: 'any' },
    { src: '../assets/appicons/pintrel-venly-180.png', sizes: '180x180', type: 'image/png' },
  ],
};

// Committed artwork (web/assets) → place in the bundle.
const COPIES = [
  ['assets/appicon-512.png', 'assets/appicons/pintrel-venly-512.png'],
  ['assets/appicon-180.png', 'assets/appicons/pintrel-venly-180.png'],
  ['assets/logo-mark-white.png', 'assets/logo-mark-white.png'],
];

// Text for an HTML attribute value in double quotes.
function attr(text) {
  return String(text).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Only absolute http(s) addresses go into the markup's outbound links.
function webAddress(name, value) {
  const u = new URL(value);
  if (u.protocol !== 'https:' && u.protocol !== 'http:') throw new Error(`${name} is not a web address: ${value}`);
  return u;
}

// Text placed inside <script> or <style> must not close the element early or open an
// escaped section of the HTML parser. "</script" becomes "<\/script" (the same text in
// JavaScript strings, templates, regular expressions and comments); "<!--" cannot be
// rewritten safely everywhere, so the build refuses it.
export function rawText(text, tag) {
  if (text.includes('<!--')) throw new Error(`inline <${tag}> text holds "<!--"`);
  return text.replace(new RegExp(`</(${tag})`, 'gi'), '<\\/$1');
}

// The page carries no source maps; a leftover reference would only make tools ask for them.
function withoutSourceMap(text) {
  return text.replace(/\n\/\/# sourceMappingURL=\S*\s*$/, '\n');
}

async function dataAddress(file, type) {
  return `data:${type};base64,${(await readFile(file)).toString('base64')}`;
}

async function pageCss() {
  let css = await signFaces();
  for (const name of STYLES) css += `/* ${name} */\n` + (await readFile(path.join(WEB, 'styles', name), 'utf8')) + '\n';
  const fonts = new Map();
  for (const m of css.matchAll(/url\("font:([\w.-]+\.woff)"\)/g)) fonts.set(m[1], null);
  for (const name of fonts.keys()) fonts.set(name, await dataAddress(path.join(FONT_DIR, name), 'font/woff'));
  return css.replace(/url\("font:([\w.-]+\.woff)"\)/g, (_, name) => `url("${fonts.get(name)}")`);
}

async function pageScript() {
  const out = await esbuild({
    entryPoints: [path.join(WEB, 'src/main.js')],
    bundle: true,
    format: 'iife',
    minify: false,
    target: 'es2020',
    charset: 'utf8',
    legalComments: 'none',
    banner: { js: '"use strict";' },
    write: false,
    logLevel: 'warning',
  });
  return out.outputFiles[0].text;
}

export async function buildPage() {
  const maker = webAddress('MAKER_SITE', MAKER_SITE);
  const osm = webAddress('OSM_SITE', OSM_SITE);
  const meteo = webAddress('OPEN_METEO_SITE', OPEN_METEO_SITE);
  const values = {
    makerSite: maker.href,
    makerHost: maker.host,
    osmCopyright: new URL('/copyright', osm).href,
    openMeteoSite: new URL('/', meteo).href,
  };
  const [template, leafletCss, css, leafletJs, js] = await Promise.all([
    readFile(path.join(WEB, 'page.html'), 'utf8'),
    readFile(path.join(MODULES, 'leaflet/dist/leaflet.css'), 'utf8'),
    pageCss(),
    readFile(path.join(MODULES, 'leaflet/dist/leaflet.js'), 'utf8'),
    pageScript(),
  ]);
  const blocks = {
    leafletCss: `<style>\n${rawText(leafletCss, 'style')}</style>`,
    pageCss: `<style>\n${rawText(css, 'style')}</style>`,
    leafletJs: `<script>\n${rawText(withoutSourceMap(leafletJs), 'script')}</script>`,
    pageJs: `<script>\n${rawText(js, 'script')}</script>`,
  };
  const images = new Map();
  for (const m of template.matchAll(/\{\{img:([\w.-]+\.png)\}\}/g)) {
    images.set(m[1], await dataAddress(path.join(WEB, 'assets', m[1]), 'image/png'));
  }
  // One pass over the template, so that nothing inserted is looked at again.
  return template.replace(/\{\{(img:)?([\w.-]+)\}\}/g, (whole, img, name) => {
    if (img) return images.get(name);
    if (name in blocks) return blocks[name];
    if (name in values) return attr(values[name]);
    throw new Error(`page.html: unknown placeholder ${whole}`);
  });
}

export async function build(outDir = path.join(ROOT, 'dist')) {
  const page = await buildPage();
  await rm(outDir, { recursive: true, force: true });
  await mkdir(path.join(outDir, 'pintrel-venly'), { recursive: true });
  await mkdir(path.join(outDir, 'assets/appicons'), { recursive: true });
  await writeFile(path.join(outDir, 'index.html'), FORWARDER);
  await writeFile(path.join(outDir, 'pintrel-venly/index.html'), page);
  await writeFile(path.join(outDir, 'pintrel-venly/manifest.webmanifest'), JSON.stringify(MANIFEST, null, 2) + '\n');
  for (const [from, to] of COPIES) await copyFile(path.join(WEB, from), path.join(outDir, to));
  return outDir;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const outDir = process.argv[2] ? path.resolve(process.argv[2]) : undefined;
  build(outDir).then(
    (dir) => console.log(`page bundle files written to ${path.relative(process.cwd(), dir) || '.'}`),
    (err) => {
      console.error(err.message ?? err);
      process.exit(1);
    },
  );
}
