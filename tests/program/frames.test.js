// Ways out of the window through an outside frame, clicked with real input in
// the real program: links and scripts that aim at the whole window, and new
// windows. Local servers are web pages like any other: they open in the
// browser, never in the window. Needs DISPLAY (an Xvfb with openbox) and
// PV_TEST_PROGRAM (see launch.js).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch as start, PAGE_WAIT } from './launch.js';
import { startFixtureProxy } from './fixture-proxy.js';
import { searchRoutes } from '../e2e/screen-kit.js';
import { shutdown } from '../e2e/harness.js';

let work;
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-frames-')); });
after(async () => { rmSync(work, { recursive: true, force: true }); await shutdown().catch(() => {}); });
const launch = (name, opts) => start(work, name, opts);

const OWN_PAGE = 'app://localhost/pintrel-venly/index.html';
const ROW = 40; // height of each control in the frame, CSS pixels

// A local server: every request it gets is noted. `beats` are the page's signs
// of life (path /beat), everything else counts as a visit of a local page.
async function localServer() {
  const visits = [];
  const beats = [];
  const server = http.createServer((req, res) => {
    if (req.url.startsWith('/beat?')) beats.push({ at: Date.now(), ...Object.fromEntries(new URL(req.url, 'http://x').searchParams) });
    else visits.push(`${req.headers.host} ${req.url}`);
    res.writeHead(200, { 'content-type': 'text/html', 'access-control-allow-origin': '*' });
    res.end('<p>local page</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, port: server.address().port, visits, beats, close: () => new Promise((r) => server.close(r)) };
}

// The documents the window showed after the program's page: a stopped
// navigation shows none.
function commitsAfterPage(run) {
  const commits = run.lines().filter((l) => l.startsWith('mark load committed ')).map((l) => l.split(' ')[3]);
  return commits.slice(commits.indexOf(OWN_PAGE) + 1);
}

function x(cmd, ...args) {
  return execFileSync(cmd, args, { encoding: 'utf8', env: process.env }).trim();
}

// The program's visible window, once it is mapped (xdotool waits for it).
function findWindow(pid, ms = 20000) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8', timeout: ms },
      (err, out) => (err ? reject(new Error('no window: ' + err.message)) : resolve(out.trim().split('\n').pop())));
  });
}

// The outside frame: one control a row. Its script tells the page what the
// frame sees of the program (nothing: no bridge, no add-on, a refused call).
const frameHtml = (controls) => `<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body{margin:0;font:14px sans-serif} a,button{display:block;box-sizing:border-box;width:100%;height:${ROW}px;margin:0;border:0;background:#ddd}
</style></head><body>
${controls.map(([id, kind, to]) => kind === 'script'
    ? `<button id="${id}" onclick="${to.replaceAll('"', '&quot;')}">${id}</button>`
    : `<a id="${id}" href="${to}" target="${kind}">${id}</a>`).join('\n')}
<script>
(async () => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shellInvoke;
  const forged = handler ? await handler.postMessage({ key: '', cmd: 'app.name', args: {} })
    .then((v) => ({ ok: v }), (e) => ({ err: String(e && e.message) })) : null;
  parent.postMessage({ sees: { shell: typeof window.__shell, addon: typeof window.__pintrelWin, forged } }, '*');
})();
</script></body></html>`;

// Run in the program's page: sends a sign of life to the local server (with the
// document's own number and, once loaded, the frame's state) every 150 ms, puts
// the frame on top of everything and reports where it is and what it sees.
const pageScript = (frameSrc, beatOrigin, { frameReports = true } = {}) => `
if (location.href !== ${JSON.stringify(OWN_PAGE)} || window.__framed) return { href: location.href };
window.__framed = 1;
const doc = Math.floor(Math.random() * 1e9);
let frameState = 'loading';
setInterval(() => {
  const q = 'doc=' + doc + '&frame=' + frameState + '&href=' + encodeURIComponent(location.href);
  fetch(${JSON.stringify(beatOrigin)} + '/beat?' + q, { mode: 'no-cors' }).catch(() => {});
}, 150);
const seen = new Promise((r) => addEventListener('message', (e) => { if (e.data && e.data.sees) r(e.data.sees); }));
const f = document.createElement('iframe');
f.style.cssText = 'position:fixed;left:40px;top:120px;width:420px;height:480px;border:0;z-index:2147483647;background:#fff';
const loaded = new Promise((r) => { f.onload = () => { frameState = 'loaded'; r(); }; });
f.src = ${JSON.stringify(frameSrc)};
document.body.appendChild(f);
await loaded;
const sees = ${frameReports} ? await seen : null;
const r = f.getBoundingClientRect();
return { href: location.href, ready: true, doc, sees, frame: { x: r.left, y: r.top }, ratio: devicePixelRatio };`;

test('links and scripts of an outside frame reach the browser once; the window keeps its page', { timeout: 120000 }, async () => {
  const local = await localServer();
  const L = `http://127.0.0.1:${local.port}`;
  // [id, target or "script", address or script, the log line it must end in, what the system is asked to open]
  const CONTROLS = [
    ['top-loopback', '_top', `${L}/top`, 'stopped', `${L}/top`],
    ['top-named', '_top', `http://page.localhost:${local.port}/named?a=1#f`, 'stopped', `http://page.localhost:${local.port}/named?a=1#f`],
    ['top-v6', '_top', `http://[::1]:${local.port}/v6`, 'stopped', `http://[::1]:${local.port}/v6`],
    ['top-script', 'script', `top.location = 'http://app.localhost:${local.port}/script'`, 'stopped', `http://app.localhost:${local.port}/script`],
    ['top-plain', '_top', 'http://outside.example/plain-top', 'stopped', 'http://outside.example/plain-top'],
    ['blank', '_blank', 'https://maps.example/maps?q=52.02,8.53&larger=1', 'new window', 'https://maps.example/maps?q=52.02,8.53&larger=1'],
    ['open', 'script', "window.open('https://outside.example/opened', 'w')", 'new window', 'https://outside.example/opened'],
    ['blank-local', '_blank', `http://localhost:${local.port}/blank`, 'new window', `http://localhost:${local.port}/blank`],
    ['open-local', 'script', `window.open('${L}/opened')`, 'new window', `${L}/opened`],
    ['blank-mail', '_blank', 'mailto:crew@example.org', 'new window', null],
  ];
  const proxy = await startFixtureProxy({ 'frames.example/frame.html': { body: frameHtml(CONTROLS), contentType: 'text/html' } });
  const run = launch('frames', {
    evalScript: pageScript('https://frames.example/frame.html', L), proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1', no_proxy: 'localhost,127.0.0.1,.localhost' },
  });
  try {
    const ready = await run.result((e) => e.ready, 40000);
    assert.equal(ready.sees.shell, 'undefined', 'no bridge in the frame');
    assert.equal(ready.sees.addon, 'undefined', 'no add-on in the frame');
    assert.match(ready.sees.forged?.err ?? '', /refused/, 'the frame cannot call the program without the key');
    const win = await findWindow(run.child.pid);

    for (const [i, [id, , to, ends]] of CONTROLS.entries()) {
      const before = run.lines().length;
      const cx = Math.round((ready.frame.x + 210) * ready.ratio);
      const cy = Math.round((ready.frame.y + i * ROW + ROW / 2) * ready.ratio);
      x('xdotool', 'mousemove', '--window', win, String(cx), String(cy), 'click', '1');
      // The engine hands over the address as it normalised it (a script's
      // window.open with the frame's address resolved against the frame).
      const landed = await run.waitFor((r) => r.lines().slice(before).some((l) => l.startsWith(`${ends} `)), 15000);
      assert.ok(landed, `${id} (${to}) ended in "${ends}":\n${run.lines().slice(before).join('\n')}`);
    }
    const clicked = Date.now();
    // The page keeps running, the same document at its own address.
    assert.ok(await run.waitFor(() => local.beats.some((b) => b.at > clicked + 300), 10000), 'the page still runs');
    const last = local.beats.at(-1);
    assert.equal(last.doc, String(ready.doc), 'the same document all along');
    assert.equal(last.href, OWN_PAGE);
    assert.deepEqual(commitsAfterPage(run), [], 'nothing took the page\'s place, not even for a moment');

    const opens = run.lines().filter((l) => l.startsWith('open ')).map((l) => l.slice(5));
    assert.deepEqual(opens, CONTROLS.map((c) => c[4]).filter(Boolean), 'each web address went to the system once, in order');
    assert.deepEqual(local.visits, [], 'no local page was asked for');
    assert.deepEqual(proxy.asked.filter((a) => /outside\.example|maps\.example/.test(a)), [], 'no outside page was asked for');
    const loads = run.lines().filter((l) => l.startsWith('load '));
    assert.ok(loads.every((l) => l.startsWith('load app://localhost/')), loads.join('\n'));
    assert.ok(!run.lines().some((l) => l.startsWith('ended ')), 'no engine process ended');
    assert.equal(run.evals().filter((e) => e.ready).length, 1, 'one document all along');
  } finally {
    await run.stop();
    await proxy.close();
    await local.close();
  }
});

// The Google view in the location card, as a user meets it: its "larger map"
// link (a link with target _blank inside the outside frame) opens the browser.
const LARGER = 'https://maps.google.com/maps?ll=52.0136,8.5281&z=18&t=k&hl=de&gl=DE&mapclient=embed';
const EMBED = `<!DOCTYPE html><meta charset="utf-8"><style>html,body{margin:0;height:100%}
a{position:absolute;inset:0;display:grid;place-items:center;background:#3b4a3a;color:#dfe;font:12px sans-serif}</style>
<a href="${LARGER}" target="_blank">Größere Karte ansehen</a>
<script>parent.postMessage({ embed: 'ready' }, '*');</script>`;
const SELECT = `
if (location.href !== ${JSON.stringify(OWN_PAGE)} || window.__viewed) return { href: location.href };
window.__viewed = 1;
${PAGE_WAIT}
const ready = new Promise((r) => addEventListener('message', (e) => { if (e.data && e.data.embed) r(); }));
document.getElementById('city').value = 'Bielefeld';
document.getElementById('goBtn').click();
await until(() => document.querySelectorAll('#list .item').length > 0 && document.querySelector('#loading').hidden);
document.querySelector('#list .item').click();
await until(() => document.querySelector('.gmini iframe'));
const f = document.querySelector('.gmini iframe');
f.scrollIntoView({ block: 'center' });
await ready;
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const r = f.getBoundingClientRect();
return { ready: true, href: location.href, src: f.src, frame: { x: r.left + r.width / 2, y: r.top + r.height / 2 }, ratio: devicePixelRatio };`;

test('the larger map of the Google view opens in the browser once', { timeout: 90000 }, async () => {
  const proxy = await startFixtureProxy({ ...searchRoutes(), 'maps.google.com/maps': { body: EMBED, contentType: 'text/html' } });
  const run = launch('google-view', { evalScript: SELECT, proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' } });
  try {
    const ready = await run.result((e) => e.ready, 60000);
    assert.match(ready.src, /^https:\/\/maps\.google\.com\/maps\?.*output=embed/);
    const win = await findWindow(run.child.pid);
    x('xdotool', 'mousemove', '--window', win, String(Math.round(ready.frame.x * ready.ratio)),
      String(Math.round(ready.frame.y * ready.ratio)), 'click', '1');
    assert.ok(await run.waitFor((r) => r.lines().some((l) => l.startsWith('new window ')), 15000), run.lines().join('\n'));
    assert.deepEqual(run.lines().filter((l) => l.startsWith('open ')), [`open ${LARGER}`]);
    assert.deepEqual(run.lines().filter((l) => l.startsWith('load ') && !l.startsWith('load app://localhost/')), []);
    assert.deepEqual(commitsAfterPage(run), [], 'nothing took the page\'s place');
    assert.equal(run.evals().filter((e) => e.ready).length, 1, 'one document all along');
  } finally {
    await run.stop();
    await proxy.close();
  }
});

// An outside frame whose server redirects it to a local file: the engine ends
// its web process on that redirect before any signal of the public interface
// (the engine module's request signal, a policy decision) is given, so the
// program cannot refuse it in time. Kept here so that an engine that offers the
// hook is noticed.
test('a frame redirected to a local file leaves the page running', {
  timeout: 60000, todo: 'the engine ends its web process before the program is asked',
}, async () => {
  const local = await localServer();
  const proxy = await startFixtureProxy({
    'frames.example/to-file': { status: 302, headers: { location: 'file:///etc/hosts' }, body: '', contentType: 'text/html' },
  });
  const run = launch('file-redirect', {
    evalScript: pageScript('https://frames.example/to-file', `http://127.0.0.1:${local.port}`, { frameReports: false }),
    proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1' },
  });
  try {
    const ended = () => run.lines().some((l) => l.startsWith('ended web'));
    // The frame's load ends either way; the page then goes on, or its process is gone.
    await run.waitFor(() => ended() || local.beats.some((b) => b.frame === 'loaded'), 40000);
    assert.ok(!ended(), 'the web process ended');
    const since = Date.now();
    assert.ok(await run.waitFor(() => ended() || local.beats.some((b) => b.at > since + 1000), 10000), 'the page still runs');
    assert.ok(!ended(), 'the web process ended');
  } finally {
    await run.stop();
    await proxy.close();
    await local.close();
  }
});
