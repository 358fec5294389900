// End-to-end harness for the page in Debian's Chromium.
//
// - Builds the page bundle once per process into a temporary folder (the sources as they
//   are now, not whatever dist/ holds) and serves it from 127.0.0.1 on a random port with
//   the bundle's fallbacks: a path that names no file is answered with the forwarder.
// - Opens the page as http://pintrel.localhost:PORT/pintrel-venly/index.html, an origin under
//   .localhost like the program's own.
// - Every request to another host goes through the fixture router: a map from
//   "host/path" (no query) to a file under tests/fixtures/ or to a handler. A request that
//   no route takes is refused and recorded, and `withPage` fails the test for it, as it
//   does for any uncaught page error.
// - window.open is replaced by a recorder (`opened()`), so nothing leaves the browser.
// - Options for a fixed clock, the time zone, the locale, prefilled or broken local storage.
import http from 'node:http';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { build as esbuild } from 'esbuild';
import { build as buildBundle } from '../../web/build.mjs';
import { ESRI, OSM_TILES } from '../../web/src/core/config.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const FIXTURES = path.join(ROOT, 'tests/fixtures');
const TILE_ORIGINS = [new URL(ESRI).origin, new URL(OSM_TILES).origin];
export const HOST = 'pintrel.localhost';
export const PAGE_PATH = '/pintrel-venly/index.html';

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const TYPES = {
  html: 'text/html',
  js: 'text/javascript',
  mjs: 'text/javascript',
  json: 'application/json',
  css: 'text/css',
  svg: 'image/svg+xml',
  png: 'image/png',
  ico: 'image/vnd.microsoft.icon',
  txt: 'text/plain',
  webmanifest: 'application/manifest+json',
};

const once = (fn) => {
  let p;
  return () => (p ??= fn());
};

// ---- page bundle and its server (one per process) ----

const bundleDir = once(async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'pv-dist-'));
  await buildBundle(dir);
  return dir;
});

// Looks a request path up like the program's bundle does: the path, path + ".html",
// path + "/index.html", then the forwarder. Returns [file, fellBack].
async function lookUp(dir, urlPath) {
  let p = decodeURIComponent(urlPath);
  if (p.endsWith('/')) p = p.slice(0, -1);
  p = p === '' ? 'index.html' : p.replace(/^\//, '');
  for (const key of [p, p + '.html', p + '/index.html']) {
    const file = path.join(dir, key);
    if (!file.startsWith(dir + path.sep)) break; // no way out of the bundle
    try {
      return [await readFile(file), key, false];
    } catch {
      // try the next key
    }
  }
  return [await readFile(path.join(dir, 'index.html')), 'index.html', true];
}

const server = once(async () => {
  const dir = await bundleDir();
  const fallbacks = [];
  const srv = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://x');
      const [body, key, fellBack] = await lookUp(dir, url.pathname);
      if (fellBack && url.pathname !== '/' && url.pathname !== '/index.html') fallbacks.push(url.pathname);
      const ext = key.includes('.') ? key.slice(key.lastIndexOf('.') + 1) : '';
      res.writeHead(200, { 'content-type': TYPES[ext] ?? 'text/html', 'cache-control': 'no-store' });
      res.end(body);
    } catch (e) {
      res.writeHead(500, { 'content-type': 'text/plain' });
      res.end(String(e));
    }
  });
  await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
  srv.unref();
  return { port: srv.address().port, dir, fallbacks, srv };
});

/** Origin of the page, e.g. http://pintrel.localhost:40123 */
export async function origin() {
  return `http://${HOST}:${(await server()).port}`;
}

/** Own-origin paths answered by the forwarder because no file matched (since the start). */
export async function fallbackPaths() {
  return [...(await server()).fallbacks];
}

/** Folder holding the built bundle. */
export async function distDir() {
  return bundleDir();
}

// ---- browser (one per process) ----

const browser = once(() =>
  chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, `--host-resolver-rules=MAP ${HOST} 127.0.0.1`],
  }),
);

/** Closes the shared browser and server; call once at the end of a test file (after()). */
export async function shutdown() {
  const b = await browser();
  await b.close();
  const { srv, dir } = await server();
  await new Promise((resolve) => srv.close(resolve));
  await rm(dir, { recursive: true, force: true });
}

// ---- fixture router ----

// A route value: a file name under tests/fixtures/ (served as JSON when it ends in .json),
// an object { status, contentType, body, file, headers }, or a function
// (request, url) => such an object (or a promise of one).
/** The answer a route value gives: { status, contentType, headers, body }. */
export async function answerOf(value, request, url) {
  let spec = typeof value === 'function' ? await value(request, url) : value;
  if (typeof spec === 'string') spec = { file: spec };
  let body = spec.body;
  if (spec.file) body = await readFile(path.join(FIXTURES, spec.file));
  if (body !== undefined && typeof body === 'object' && !Buffer.isBuffer(body)) body = JSON.stringify(body);
  const ext = spec.file ? spec.file.slice(spec.file.lastIndexOf('.') + 1) : 'json';
  return {
    status: spec.status ?? 200,
    contentType: spec.contentType ?? TYPES[ext] ?? 'application/octet-stream',
    headers: { 'access-control-allow-origin': '*', ...(spec.headers ?? {}) },
    body: body ?? '',
  };
}

async function fulfil(route, request, value, url) {
  await route.fulfill(await answerOf(value, request, url));
}

// Script run before the page's own, in every document of the context.
function initScript({ storageThrows }) {
  /* global window, Storage, DOMException */
  const opened = [];
  Object.defineProperty(window, '__pvOpened', { value: opened });
  window.open = function (...args) {
    opened.push(args.map((a) => (a === undefined ? null : String(a))));
    return null;
  };
  if (storageThrows === 'access') {
    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      get() {
        throw new DOMException('The operation is insecure.', 'SecurityError');
      },
    });
  } else if (storageThrows === 'calls') {
    for (const m of ['getItem', 'setItem', 'removeItem', 'key', 'clear']) {
      Storage.prototype[m] = function () {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
    }
  }
}

/**
 * Opens the page and returns a handle:
 *   { page, context, url, opened(), outside, pageErrors, close() }
 * Options:
 *   width, height      viewport (1440 x 900)
 *   scale              device pixels per CSS pixel (1)
 *   routes             { 'host/path': fileOrSpecOrHandler } for outside requests
 *   clock              { fixed: time } (Date.now stands still, timers run) or
 *                      { install: time } (fully controlled clock, page.clock.* drives it)
 *   timezone, locale   ("Europe/Berlin", "de-DE")
 *   storage            { name: rawText } local storage items present before the first load
 *   storageThrows      'access' (reaching localStorage throws) or 'calls' (its methods throw)
 *   path               page path (PAGE_PATH); goto: false to open nothing yet
 */
export async function openPage(opts = {}) {
  const {
    width = 1440,
    height = 900,
    scale = 1,
    routes = {},
    clock,
    timezone = 'Europe/Berlin',
    locale = 'de-DE',
    storage,
    storageThrows,
    path: pagePath = PAGE_PATH,
    goto = true,
  } = opts;
  const base = await origin();
  const b = await browser();
  const context = await b.newContext({
    viewport: { width, height },
    deviceScaleFactor: scale,
    timezoneId: timezone,
    locale,
    serviceWorkers: 'block',
    storageState: storage
      ? { cookies: [], origins: [{ origin: base, localStorage: Object.entries(storage).map(([name, value]) => ({ name, value })) }] }
      : undefined,
  });
  const outside = [];
  const pageErrors = [];
  const ownHost = new URL(base).host;
  await context.route('**/*', async (route, request) => {
    const url = new URL(request.url());
    if (url.host === ownHost) return route.continue();
    const key = url.host + url.pathname;
    if (Object.hasOwn(routes, key)) return fulfil(route, request, routes[key], url);
    // Map tiles: every page shows the map, so its tiles are always answered (plain dark).
    if (TILE_ORIGINS.includes(url.origin)) {
      return route.fulfill({ status: 200, contentType: 'image/png', body: await readFile(path.join(FIXTURES, 'screen-tile-dark.png')) });
    }
    outside.push(`${request.method()} ${request.url()}`);
    return route.abort('blockedbyclient');
  });
  await context.addInitScript(initScript, { storageThrows });
  if (clock?.install !== undefined) await context.clock.install({ time: clock.install });
  else if (clock?.fixed !== undefined) await context.clock.setFixedTime(clock.fixed);
  const page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(e));
  const url = base + pagePath;
  if (goto) await page.goto(url, { waitUntil: 'load' });
  return {
    page,
    context,
    url,
    outside,
    pageErrors,
    /** window.open calls of the current document: [[url, target, features], …] */
    opened: () => page.evaluate(() => window.__pvOpened.slice()),
    clearOpened: () => page.evaluate(() => void (window.__pvOpened.length = 0)),
    close: () => context.close(),
  };
}

/**
 * Runs `fn(handle)` on a fresh page and closes it. Fails when the page made an outside
 * request that no route took or threw an uncaught error, even if `fn` passed.
 */
export async function withPage(opts, fn) {
  const h = await openPage(opts);
  try {
    await fn(h);
  } finally {
    await h.close();
  }
  assert.deepEqual(h.outside, [], 'outside requests that no fixture route took');
  assert.deepEqual(
    h.pageErrors.map((e) => e.message),
    [],
    'uncaught errors in the page',
  );
}

/**
 * Puts a page module (web/src/…) into the page as the global `globalName`, bundled on the
 * fly, so a test can call it against the browser's real objects.
 */
export async function addModule(page, modulePath, globalName) {
  const out = await esbuild({
    entryPoints: [path.join(ROOT, modulePath)],
    bundle: true,
    format: 'iife',
    globalName,
    write: false,
    logLevel: 'warning',
  });
  await page.addScriptTag({ content: out.outputFiles[0].text });
}

/**
 * Init script: counts the key listeners on the document, so a test can see a viewer or a
 * dialog remove its own (`window.__keyListeners()`).
 */
export function countKeyListeners() {
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  const live = new Set();
  Object.defineProperty(window, '__keyListeners', { value: () => live.size });
  EventTarget.prototype.addEventListener = function (type, fn, opts) {
    if (this === document && type === 'keydown') live.add(fn);
    return add.call(this, type, fn, opts);
  };
  EventTarget.prototype.removeEventListener = function (type, fn, opts) {
    if (this === document && type === 'keydown') live.delete(fn);
    return remove.call(this, type, fn, opts);
  };
}
