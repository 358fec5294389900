// The navigation guard in the real program: every main-frame address the
// engine would load is judged, whatever the parser makes of it, and the window
// keeps the program's page. Needs DISPLAY and PV_TEST_PROGRAM (see launch.js).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch as start } from './launch.js';
import { startFixtureProxy } from './fixture-proxy.js';

let work;
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-guard-')); });
after(() => { rmSync(work, { recursive: true, force: true }); });
const launch = (name, opts) => start(work, name, opts);

// Each case leaves the page one way; what the system was asked to open follows.
const CASES = [
  ['href', 'https://outside.example/search?q=100%', 'https://outside.example/search?q=100%'],
  ['href', 'https://outside.example/%zz/a%/b?c=%#%', 'https://outside.example/%zz/a%/b?c=%#%'],
  ['href', 'https://outside.example/%%4g%4', 'https://outside.example/%%4g%4'],
  ['href', 'HTTPS://Outside.EXAMPLE/Up', 'https://outside.example/Up'],
  ['href', '//host.example/path?x=1', 'https://host.example/path?x=1'],
  ['assign', 'app://other.example/x', 'https://other.example/x'],
  ['click', '//host.example/linked', 'https://host.example/linked'],
  ['href', 'app://localhost:8080/', null],
  ['click', 'mailto:crew@example.org', 'mailto:crew@example.org'],
  ['blank', 'mailto:boss@example.org', 'mailto:boss@example.org'],
  ['click', 'tel:+4930123', 'tel:+4930123'],
  ['blank', 'tel:+4930999', 'tel:+4930999'],
  ['href', 'sms:+4930123', null],
  ['href', 'file:///etc/passwd', null],
  ['href', 'ftp://outside.example/file', null],
  ['form', 'https://outside.example/post', 'https://outside.example/post'],
  ['href', 'about:blank', null],
  ['href', 'data:text/html,<p>data', null],
  ['blob', '<p>blob', null],
];

const WALK = `
if (location.href !== "app://localhost/pintrel-venly/index.html" || window.__walked) return { href: location.href };
window.__walked = 1;
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const seen = [];
for (const [how, to] of ${JSON.stringify(CASES)}) {
  if (how === 'href') location.href = to;
  else if (how === 'blob') location.href = URL.createObjectURL(new Blob([to], { type: 'text/html' }));
  else if (how === 'assign') location.assign(to);
  else if (how === 'form') {
    const f = document.createElement('form');
    f.method = 'post'; f.action = to;
    document.body.appendChild(f); f.submit(); f.remove();
  } else {
    const a = document.createElement('a');
    a.href = to; a.textContent = 'x';
    if (how === 'blank') a.target = '_blank';
    document.body.appendChild(a); a.click(); a.remove();
  }
  await wait(700);
  seen.push(location.href);
}
return { href: location.href, seen, shell: typeof window.__shell };`;

for (const [label, withProxy] of [['outside servers answer', true], ['outside servers unreachable', false]]) {
  test(`every way out of the window is judged (${label})`, { timeout: 90000 }, async () => {
    const proxy = withProxy ? await startFixtureProxy({}) : null;
    const run = launch(`walk-${withProxy}`, { evalScript: WALK, ...(proxy ? { proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' } } : {}) });
    try {
      const r = await run.result((e) => e.seen, 60000);
      assert.deepEqual(r.seen, CASES.map(() => 'app://localhost/pintrel-venly/index.html'), 'the window kept its page');
      assert.equal(r.shell, 'object');
      const opens = run.lines().filter((l) => l.startsWith('open ')).map((l) => l.slice(5));
      assert.deepEqual(opens, CASES.map((c) => c[2]).filter(Boolean), 'each address went to the system once');
      // Answered outside addresses were judged on their answer.
      if (proxy) assert.ok(proxy.asked.some((a) => a.startsWith('GET https://outside.example/search?q=100%')), proxy.asked.join('\n'));
      const loads = run.lines().filter((l) => l.startsWith('load '));
      assert.ok(loads.every((l) => l.startsWith('load app://localhost/')), loads.join('\n'));
      assert.equal(run.evals().filter((e) => e.seen).length, 1, 'one document all along');
    } finally {
      await run.stop();
      await proxy?.close();
    }
  });
}

// A page of another origin that the guard lets the window show (a local server
// under ".localhost") gets neither the bridge nor the add-on, and cannot call
// the host without the key.
const VISIT = `
if (location.protocol === 'http:') {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shellInvoke;
  const forged = handler ? await handler.postMessage({ key: '', cmd: 'app.name', args: {} }).then((v) => ({ ok: v }), (e) => ({ err: String(e.message) })) : null;
  return { href: location.href, shell: typeof window.__shell, addon: typeof window.__pintrelWin,
    inPage: document.documentElement.outerHTML.includes('shellInvoke'), forged };
}
if (!window.__went) { window.__went = 1; setTimeout(() => { location.href = 'http://page.localhost:PORT/'; }, 100); }
return { href: location.href, shell: typeof window.__shell };`;

test('a page of another origin never sees the bridge or its key', { timeout: 60000 }, async () => {
  const server = http.createServer((req, res) => { res.writeHead(200, { 'content-type': 'text/html' }); res.end('<p>local server</p>'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  const run = launch('visit', { evalScript: VISIT.replace('PORT', port), env: { no_proxy: 'localhost,127.0.0.1,.localhost' } });
  try {
    const own = await run.result((e) => e.href.startsWith('app:'));
    assert.equal(own.shell, 'object', 'the program\'s page has the bridge');
    const other = await run.result((e) => e.href.startsWith('http:'));
    assert.equal(other.href, `http://page.localhost:${port}/`);
    assert.equal(other.shell, 'undefined');
    assert.equal(other.addon, 'undefined');
    assert.equal(other.inPage, false);
    assert.match(other.forged.err, /refused/);
  } finally {
    await run.stop();
    server.close();
  }
});
