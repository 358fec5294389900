// Thousands of generated addresses through the engine's own address parser and
// the window's navigation handler (a test-build command): every outside web
// address reaches the "outside" answer, and nothing else is let through.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch } from './launch.js';

let work;
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-fuzz-')); });
after(() => { rmSync(work, { recursive: true, force: true }); });

// Runs in the page: builds addresses from parts that parsers disagree about,
// and reads each as the engine's URL parser does.
function generate(count, seed) {
  /* global location */
  let s = seed >>> 0;
  const rnd = () => { s = (s + 0x6D2B79F5) >>> 0; let t = s; t = Math.imul(t ^ (t >>> 15), t | 1); t ^= t + Math.imul(t ^ (t >>> 7), t | 61); return ((t ^ (t >>> 14)) >>> 0) / 4294967296; };
  const pick = (a) => a[Math.floor(rnd() * a.length)];
  const schemes = ['http://', 'https://', 'HTTP://', 'hTTpS://', 'https:', 'http:/', 'https:\\\\', ' https://', '//', 'app://',
    'APP://', 'mailto:', 'tel:', 'ftp://', 'file://', 'ws://', 'data:text/html,', 'about:', 'blob:https://', 'blob:app://', 'sms:', 'javascript:'];
  const users = ['', '', '', 'user@', 'u:p@', 'a%zz@', '%@', 'localhost@', 'x:%@'];
  const hosts = ['example.com', 'Outside.EXAMPLE', 'localhost', 'LOCALHOST', 'a.localhost', 'localhost.', 'xlocalhost', 'x.localhost.',
    '127.0.0.1', '[::1]', '0x7f.1', '2130706433', 'bücher.de', 'xn--bcher-kva.de', '%6c%6f%63%61%6c%68%6f%73%74', 'ex%41mple.com',
    'exa\tmple.com', 'host.example.', 'a.b.c.d.example', 'LocalHost', 'localhost%2e', 'evil.com%2flocalhost', 'ＥＸＡＭＰＬＥ.com'];
  const ports = ['', '', ':80', ':443', ':8080', ':0', ':65535', ':'];
  const paths = ['/', '', '/a b', '/%', '/%zz', '/%%', '/ü', '/../..', '/a?q=100%', '/#%', '?%', '/%41%4', '/x?y=%E0%A4%A#z%',
    '/\\\\back', '/a%2F..%2F', '/?q=%00', '/%C0%AF', '/é?ü#ö'];
  const out = [];
  for (let i = 0; i < count; i++) {
    const raw = pick(schemes) + pick(users) + pick(hosts) + pick(ports) + pick(paths);
    let u = null;
    try { u = new URL(raw, location.href); } catch { /* the engine would not go there */ }
    if (u) out.push({ raw, href: u.href, protocol: u.protocol, hostname: u.hostname, port: u.port });
  }
  return out;
}

const EVAL = `
if (location.pathname !== '/pintrel-venly/index.html' || window.__fuzzed) return { href: location.href };
window.__fuzzed = 1;
const items = (${generate.toString()})(6000, 20261213);
const judged = [];
for (let i = 0; i < items.length; i += 500) {
  const batch = items.slice(i, i + 500);
  const answers = await window.__shell.invoke('test.judge_addresses', { addresses: batch.map((x) => x.href) });
  batch.forEach((x, k) => judged.push({ ...x, ...answers[k] }));
}
return { judged };`;

// What the window must do with an address, from the page's own reading of it.
function expected({ href, protocol, hostname, port }) {
  // Every web address opens in the browser, local servers and loopback included.
  if (protocol === 'http:' || protocol === 'https:') return ['open', href];
  if (protocol === 'app:') {
    if (hostname === 'localhost' && port === '') return ['allow'];
    return hostname && hostname.toLowerCase() !== 'localhost' ? ['open', 'https' + href.slice(3)] : ['refuse'];
  }
  if (protocol === 'mailto:' || protocol === 'tel:') return ['open', href];
  return ['refuse'];
}

test('generated addresses: the engine parses, the guard judges', { timeout: 60000 }, async (t) => {
  const run = launch(work, 'fuzz', { evalScript: EVAL });
  try {
    const { judged } = await run.result((e) => e.judged, 45000);
    assert.ok(judged.length > 3000, `enough addresses were parsed: ${judged.length}`);
    const opens = new Map();
    for (const l of run.lines()) if (l.startsWith('open ')) opens.set(l.slice(5), (opens.get(l.slice(5)) || 0) + 1);
    const wanted = new Map();
    const wrong = [];
    let outside = 0;
    for (const j of judged) {
      if (j.uri !== j.href) wrong.push(`engine parsers differ: ${j.href} / ${j.uri}`);
      const [want, opened] = expected(j);
      if (!j.parsed) wrong.push(`unparsed: ${j.href}`);
      if (j.allowed !== (want === 'allow')) wrong.push(`${want} expected, allowed=${j.allowed}: ${j.href}`);
      if (want === 'open') wanted.set(opened, (wanted.get(opened) || 0) + 1);
      if (want === 'open' && /^https?:/.test(j.href)) outside++;
    }
    t.diagnostic(`${judged.length} addresses parsed by the engine, ${outside} of them outside web addresses`);
    assert.deepEqual(wrong, []);
    assert.ok(outside > 1000, `many outside web addresses: ${outside}`);
    assert.deepEqual([...opens.entries()].sort(), [...wanted.entries()].sort(), 'each address went to the system as often as it was judged outside');
  } finally {
    await run.stop();
  }
});
