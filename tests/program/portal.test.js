// The add-on in the real program: outside links and window.open reach the
// system opener once, the page is restyled, and a same-origin "/api/" request
// travels through bh_fetch to a test portal on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch } from './launch.js';
import { PORTAL_HOST, PORTAL_ROOT, startTestPortal } from './portal-fixture.js';

let work, portal;
const seen = [];

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'pv-portal-'));
  portal = await startTestPortal(work, (req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, host: req.headers.host, test: req.headers['x-test'], body });
      res.writeHead(req.url.startsWith('/api/missing') ? 404 : 200, { 'Content-Type': 'application/json', 'X-Portal': 'ja' });
      res.end(JSON.stringify({ echo: body, path: req.url, umlaut: 'Höhe' }));
    });
  });
});
after(async () => { await portal?.close(); rmSync(work, { recursive: true, force: true }); });

const PROBE = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  const out = {};
  const r = await fetch('/api/venly?probe=1', { method: 'POST', body: 'hallo', headers: { 'X-Test': 'eins' } });
  out.api = { status: r.status, type: r.headers.get('content-type'), portal: r.headers.get('x-portal'), json: await r.json() };
  const m = await fetch('/api/missing');
  out.missing = { status: m.status, ok: m.ok };
  out.netlify = await fetch('/.netlify/functions/x').then((r) => r.status, (e) => 'rejected ' + String(e));
  const a = document.createElement('a');
  a.href = 'https://outside.example/link?x=1';
  a.textContent = 'link';
  document.body.appendChild(a);
  a.click();
  out.open = window.open('https://outside.example/window');
  const mail = document.createElement('a');
  mail.href = 'mailto:crew@example.org';
  mail.target = '_blank';
  document.body.appendChild(mail);
  mail.click();
  out.mockButtonsHidden = getComputedStyle(document.querySelector('.tb .l')).display === 'none';
  out.href = location.href;
  return out;
`;

test('add-on and bh_fetch in the real program', { timeout: 90000 }, async () => {
  const run = launch(work, 'portal', { evalScript: PROBE, env: portal.env });
  try {
    const result = await run.result((e) => e.api);
    assert.deepEqual(result.api, { status: 200, type: 'application/json', portal: 'ja',
      json: { echo: 'hallo', path: '/api/venly?probe=1', umlaut: 'Höhe' } });
    assert.deepEqual(result.missing, { status: 404, ok: false });
    assert.equal(result.netlify, 200);
    assert.equal(seen[0].method, 'POST');
    assert.equal(seen[0].host, PORTAL_HOST);
    assert.equal(seen[0].test, 'eins');
    assert.equal(result.open, null);
    assert.equal(result.mockButtonsHidden, true);
    assert.equal(result.href, 'app://localhost/pintrel-venly/index.html');
    const opens = () => run.lines().filter((l) => l.startsWith('open '));
    await run.waitFor(() => opens().length >= 3, 10000);
    assert.deepEqual(opens(), [
      'open https://outside.example/link?x=1',
      'open https://outside.example/window',
      'open mailto:crew@example.org',
    ]);
  } finally {
    await run.stop();
  }
});

// bh_fetch called through the bridge with what a hostile or careless page may
// send: the program answers every call and keeps running.
const HOSTILE = `
  if (location.pathname !== '/pintrel-venly/index.html' || window.__probed) return { href: location.href };
  window.__probed = 1;
  const root = ${JSON.stringify(PORTAL_ROOT)};
  const call = (args) => window.__shell.invoke('bh_fetch', args).then((v) => ({ ok: v }), (e) => ({ err: String(e && e.message) }));
  const big = 'a'.repeat(9000000);
  const lone = 'x\\uD800y';
  const out = {};
  for (const [name, args] of [
    ['longUrl', { url: root + 'api/' + big, method: 'GET' }],
    ['longMethod', { url: root + 'api/x', method: 'P'.repeat(9000000) }],
    ['bigHeader', { url: root + 'api/x', method: 'GET', headers: { 'X-Big': 'v'.repeat(2000000) } }],
    ['loneUrl', { url: root + 'api/' + lone, method: 'GET' }],
    ['loneMethod', { url: root + 'api/x', method: lone }],
    ['loneBody', { url: root + 'api/x', method: 'POST', body: lone }],
    ['loneHeader', { url: root + 'api/x', method: 'GET', headers: { 'X-A': 'b', 'X-T': '\\uDC00' } }],
    ['loneHeaderName', { url: root + 'api/x', method: 'GET', headers: { ['X-\\uDBFF']: 'v' } }],
  ]) out[name] = await call(args);
  // The answers keep the key order status, headers, body over many calls.
  const orders = await Promise.all(Array.from({ length: 60 }, (_, i) =>
    window.__shell.invoke('bh_fetch', { url: root + 'api/order?i=' + i, method: 'GET' }).then((a) => Object.keys(a).join())));
  out.orders = [...new Set(orders)];
  out.after = await call({ url: root + 'api/after', method: 'GET' });
  return out;
`;

test('bh_fetch answers oversized and ill-formed arguments with a text', { timeout: 90000 }, async () => {
  const run = launch(work, 'hostile', { evalScript: HOSTILE, env: portal.env });
  try {
    const r = await run.result((e) => e.orders, 60000);
    const tooLarge = /^request too large: method, address and headers together exceed 524288 bytes$/;
    assert.match(r.longUrl.err, tooLarge);
    assert.match(r.longMethod.err, tooLarge);
    assert.match(r.bigHeader.err, tooLarge);
    const names = (key) => new RegExp('^invalid args `' + key + '` for command `bh_fetch`: not valid Unicode');
    assert.match(r.loneUrl.err, names('url'));
    assert.match(r.loneMethod.err, names('method'));
    assert.match(r.loneBody.err, names('body'));
    assert.match(r.loneHeader.err, names('headers'));
    assert.match(r.loneHeaderName.err, names('headers'));
    assert.deepEqual(r.orders, ['status,headers,body']);
    assert.equal(r.after.ok.status, 200);
    assert.equal(run.child.exitCode, null, 'still running');
  } finally {
    await run.stop();
  }
});
