// The navigation guard in the real program: every main-frame address the
// engine would load is judged, whatever the parser makes of it, and the window
// keeps the program's page. Needs DISPLAY and PV_TEST_PROGRAM (see launch.js).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch as start, PROGRAM } from './launch.js';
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
  ['href', 'http://localhost:8/x?y=1', 'http://localhost:8/x?y=1'],
  ['assign', 'http://Page.LocalHost:8/', 'http://page.localhost:8/'],
  ['href', 'http://127.0.0.1:8/', 'http://127.0.0.1:8/'],
  ['href', 'http://0x7f.1:8/', 'http://127.0.0.1:8/'],
  ['href', 'http://[::1]:8/', 'http://[::1]:8/'],
  ['click', 'http://localhost:8/linked', 'http://localhost:8/linked'],
  ['blank', 'http://localhost:8/blank', 'http://localhost:8/blank'],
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

// The two walks take no input: their programs run side by side.
describe('every way out of the window is judged', { concurrency: true }, () => {
  for (const [label, withProxy] of [['outside servers answer', true], ['outside servers unreachable', false]]) {
    test(`every way out of the window is judged (${label})`, { timeout: 90000 }, async () => {
      const proxy = withProxy ? await startFixtureProxy({}) : null;
      const run = launch(`walk-${withProxy}`, { evalScript: WALK, ...(proxy ? { proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' } } : {}) });
      try {
        const r = await run.result((e) => e.seen, 60000);
        assert.deepEqual(r.seen, CASES.map(() => 'app://localhost/pintrel-venly/index.html'), 'the window kept its page');
        assert.equal(r.shell, 'object');
        const wanted = CASES.map((c) => c[2]).filter(Boolean);
        const opens = () => run.lines().filter((l) => l.startsWith('open ')).map((l) => l.slice(5));
        await run.waitFor(() => opens().length >= wanted.length, 10000);
        assert.deepEqual(opens(), wanted, 'each address went to the system once');
        // Outside addresses were judged before any request went out.
        if (proxy) assert.deepEqual(proxy.asked.filter((a) => /(outside|host|other)\.example/.test(a)), []);
        const loads = run.lines().filter((l) => l.startsWith('load '));
        assert.ok(loads.every((l) => l.startsWith('load app://localhost/')), loads.join('\n'));
        assert.equal(run.evals().filter((e) => e.seen).length, 1, 'one document all along');
      } finally {
        await run.stop();
        await proxy?.close();
      }
    });
  }
});

// Documents the window would not show are stopped before their request is sent:
// a form's data never reaches an outside server nor a local one (so no server
// gets to redirect the window either), while frames (the mini map's embed among
// them) load as before.
const EARLY_CASES = [
  ['form', 'https://outside.example/post?a=1', 'https://outside.example/post?a=1'],
  ['form', 'http://outside.example/plain', 'http://outside.example/plain'],
  ['href', 'https://outside.example/direct', 'https://outside.example/direct'],
  ['href', 'LOCAL/302?to=https://outside.example/landed', 'LOCAL/302?to=https://outside.example/landed'],
  ['form', 'LOCAL/307?to=https://outside.example/posted', 'LOCAL/307?to=https://outside.example/posted'],
  ['href', 'LOCAL/302?to=mailto:crew@example.org', 'LOCAL/302?to=mailto:crew@example.org'],
];
const EARLY_FRAMES = ['https://maps.google.com/maps?q=52.5,13.4&output=embed', 'http://frames.example/plain'];

// Loads the frames, then leaves the page each way of `cases`.
const early = (cases, frames) => `
if (location.href !== "app://localhost/pintrel-venly/index.html" || window.__walked) return { href: location.href };
window.__walked = 1;
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const frames = [];
for (const src of ${JSON.stringify(frames)}) {
  const f = document.createElement('iframe');
  const loaded = new Promise((r) => { f.onload = () => r(true); });
  f.src = src;
  document.body.appendChild(f);
  frames.push(await Promise.race([loaded, wait(8000).then(() => false)]));
}
const seen = [];
for (const [how, to] of ${JSON.stringify(cases)}) {
  if (how === 'href') location.href = to;
  else {
    const f = document.createElement('form');
    f.method = 'post'; f.action = to;
    const i = document.createElement('input');
    i.name = 'secret'; i.value = 'crew-notes';
    f.appendChild(i);
    document.body.appendChild(f); f.submit(); f.remove();
  }
  await wait(1000);
  seen.push(location.href);
}
return { href: location.href, seen, frames, shell: typeof window.__shell };`;

test('outside documents are stopped before their request is sent; frames still load', { timeout: 90000 }, async () => {
  const local = [];
  const server = http.createServer((req, res) => {
    local.push(`${req.method} ${req.url}`);
    const to = new URL(req.url, 'http://x').searchParams.get('to');
    const status = Number(req.url.slice(1, 4));
    if (to && [301, 302, 307].includes(status)) res.writeHead(status, { location: to });
    else res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://redirect.localhost:${server.address().port}`;
  const cases = EARLY_CASES.map((c) => c.map((part) => part.replaceAll('LOCAL', origin)));
  const proxy = await startFixtureProxy({
    'maps.google.com/maps': { body: '<p>map</p>', contentType: 'text/html' },
    'frames.example/plain': { body: '<p>frame</p>', contentType: 'text/html' },
  });
  const run = launch('early', {
    evalScript: early(cases, EARLY_FRAMES), proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1', no_proxy: 'localhost,127.0.0.1,.localhost' },
  });
  try {
    const r = await run.result((e) => e.seen, 70000);
    assert.deepEqual(r.seen, cases.map(() => 'app://localhost/pintrel-venly/index.html'), 'the window kept its page');
    assert.equal(r.shell, 'object');
    assert.deepEqual(r.frames, EARLY_FRAMES.map(() => true), 'every frame loaded');
    const asked = proxy.asked.filter((a) => !/\.(arcgisonline|openstreetmap)\./.test(a));
    assert.ok(asked.some((a) => a.startsWith('GET https://maps.google.com/maps?')), asked.join('\n'));
    assert.ok(asked.some((a) => a.startsWith('GET http://frames.example/plain')), asked.join('\n'));
    assert.deepEqual(asked.filter((a) => /outside\.example|host\.example/.test(a)), [], 'no outside server was asked');
    const wanted = cases.map((c) => c[2]).filter(Boolean);
    const opens = () => run.lines().filter((l) => l.startsWith('open ')).map((l) => l.slice(5));
    await run.waitFor(() => opens().length >= wanted.length, 10000);
    assert.deepEqual(opens(), wanted, 'each address went to the system once');
    assert.deepEqual(local, [], 'no local server was asked');
    // A stopped document fails to load: nothing is shown in the page's place.
    const commits = run.lines().filter((l) => l.startsWith('mark load committed ')).map((l) => l.split(' ')[3]);
    assert.deepEqual(commits.slice(commits.indexOf('app://localhost/pintrel-venly/index.html') + 1), [], commits.join('\n'));
    assert.equal(run.evals().filter((e) => e.seen).length, 1, 'one document all along');
  } finally {
    await run.stop();
    await proxy.close();
    server.close();
  }
});

// A stopped document leaves the window naming the stopped address until its
// next load. A request of the page for that address afterwards (a fetch, not a
// navigation) is the page's own: it goes out, and the window does not take it
// for the page leaving again. Plain http, for which the engine does not say what
// a request is for.
test('the page may fetch an address the window was just kept from', { timeout: 60000 }, async () => {
  const target = 'http://outside.example/again';
  const proxy = await startFixtureProxy({ 'outside.example/again': { body: 'answer', contentType: 'text/plain' } });
  // Run after each load of the page: first it leaves for the address; after that
  // load has failed (the page's load ends once more) it fetches the address.
  const script = `
if (location.href !== "app://localhost/pintrel-venly/index.html" || window.__fetched) return { href: location.href };
if (!window.__left) { window.__left = 1; setTimeout(() => { location.href = ${JSON.stringify(target)}; }); return { left: true }; }
window.__fetched = 1;
return { fetched: await fetch(${JSON.stringify(target)}).then((r) => r.text(), (e) => 'failed: ' + e) };`;
  const run = launch('fetch-again', { evalScript: script, proxy: proxy.url });
  try {
    const r = await run.result((e) => e.fetched !== undefined, 40000);
    assert.equal(r.fetched, 'answer');
    assert.deepEqual(proxy.asked, [`GET ${target}`], 'the fetch went out, the navigation did not');
    assert.deepEqual(run.lines().filter((l) => l.startsWith('stopped ')), [`stopped ${target}`]);
    assert.deepEqual(run.lines().filter((l) => l.startsWith('open ')), [`open ${target}`], 'the system was asked once');
  } finally {
    await run.stop();
    await proxy.close();
  }
});

// Without the engine module (a copy of the program with no "web-extensions"
// folder beside it) outside documents are still judged, on their answer: the
// window keeps its page and each address reaches the system once.
test('without the engine module the window is still guarded', { timeout: 60000 }, async () => {
  const bare = path.join(work, 'bare');
  mkdirSync(bare);
  const program = path.join(bare, path.basename(PROGRAM));
  copyFileSync(PROGRAM, program);
  chmodSync(program, 0o755);
  const cases = [
    ['form', 'https://outside.example/post?a=1', 'https://outside.example/post?a=1'],
    ['href', 'http://outside.example/plain', 'http://outside.example/plain'],
  ];
  const proxy = await startFixtureProxy({});
  const run = launch('bare', {
    wrap: ['sh', '-c', `shift; exec "${program}" "$@"`, 'sh'],
    evalScript: early(cases, []),
    proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' },
  });
  try {
    const r = await run.result((e) => e.seen, 40000);
    assert.deepEqual(r.seen, cases.map(() => 'app://localhost/pintrel-venly/index.html'), 'the window kept its page');
    assert.deepEqual(run.lines().filter((l) => l.startsWith('stopped ')), [], 'no module stopped anything');
    const opens = () => run.lines().filter((l) => l.startsWith('open ')).map((l) => l.slice(5));
    await run.waitFor(() => opens().length >= cases.length, 10000);
    assert.deepEqual(opens(), cases.map((c) => c[2]), 'each address went to the system once');
    assert.ok(proxy.asked.some((a) => a.startsWith('POST https://outside.example/post?a=1')), proxy.asked.join('\n'));
  } finally {
    await run.stop();
    await proxy.close();
  }
});
