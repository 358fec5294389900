// bh_fetch under load in the real program: many calls at once, each answered
// with the largest body, all end while the program's own process stays small;
// and calls still waiting for their turn when their page goes away are let go
// without a transfer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch } from './launch.js';
import { PORTAL_ROOT, startTestPortal } from './portal-fixture.js';

const LARGEST = 64 * 1048576; // the most of an answer's body that bh_fetch reads
// Enough calls that the program would hold twice the limit below, were they not
// taken a few at a time (all at once, 12 took 1.1 GB, 8 took 0.9 GB) or did each
// leave its answer behind; most calls wait for their turn several times over.
// bench/fetch-memory.program.bench.mjs makes 200.
const CALLS = 12;
// A limit for faults only (each call holding its own answer took several GB);
// bench/fetch-memory.program.bench.mjs gives the figures.
const MEMORY_LIMIT_MB = 600;

let work, portal;
const received = [];
let holding = [];
const body = Buffer.alloc(LARGEST, 0x61);

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'pv-portal-load-'));
  portal = await startTestPortal(work, (req, res) => {
    received.push(req.url);
    const answer = () => { res.writeHead(200, { 'content-type': 'application/octet-stream' }); res.end(req.url.startsWith('/api/big') ? body : 'ok'); };
    if (req.url.startsWith('/api/hold')) holding.push(answer);
    else answer();
  });
});
after(async () => { await portal?.close(); rmSync(work, { recursive: true, force: true }); });

function kb(pid, key) {
  return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))[1]);
}
function pssKb(pid) {
  return Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]);
}

test(`${CALLS} calls at once with the largest answers all end, and the host stays small`, { timeout: 600000 }, async () => {
  const EVAL = `
    if (location.pathname !== '/pintrel-venly/index.html' || window.__loaded) return { href: location.href };
    window.__loaded = 1;
    const want = Math.ceil(${LARGEST} / 3) * 4;
    const ends = await Promise.all(Array.from({ length: ${CALLS} }, (_, i) =>
      window.__shell.invoke('bh_fetch', { url: ${JSON.stringify(PORTAL_ROOT)} + 'api/big?i=' + i, method: 'GET' })
        .then((a) => (a.status === 200 && a.body.length === want && a.body.startsWith('YWFh') ? 'ok' : 'wrong answer'),
          (e) => 'refused: ' + String(e && e.message))));
    const counts = {};
    for (const e of ends) counts[e] = (counts[e] || 0) + 1;
    return { counts };`;
  const run = launch(work, 'load', { evalScript: EVAL, env: portal.env });
  let peakPss = 0;
  const sample = () => { try { peakPss = Math.max(peakPss, pssKb(run.child.pid)); } catch { /* ended */ } };
  const timer = setInterval(sample, 100);
  try {
    const ended = run.exited.then(({ code, signal }) => { throw new Error(`the program ended (${code ?? signal}): ${run.stderr()}`); });
    const { counts } = await Promise.race([run.result((e) => e.counts, 540000), ended]);
    sample();
    const hwm = kb(run.child.pid, 'VmHWM');
    assert.deepEqual(counts, { ok: CALLS });
    assert.equal(received.filter((u) => u.startsWith('/api/big')).length, CALLS);
    assert.ok(hwm / 1024 < MEMORY_LIMIT_MB, `peak resident memory ${Math.round(hwm / 1024)} MB`);
    assert.ok(peakPss / 1024 < MEMORY_LIMIT_MB, `highest PSS ${Math.round(peakPss / 1024)} MB`);
  } finally {
    clearInterval(timer);
    await run.stop();
  }
});

test('calls waiting for their turn are let go when their page goes away', { timeout: 120000 }, async () => {
  received.length = 0;
  holding = [];
  // The first page starts 30 calls and goes at once; the portal holds the
  // answers of those that got a turn. The next page makes one call.
  const EVAL = `
    if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
    const root = ${JSON.stringify(PORTAL_ROOT)};
    if (!sessionStorage.getItem('started')) {
      sessionStorage.setItem('started', '1');
      for (let i = 0; i < 30; i++) window.__shell.invoke('bh_fetch', { url: root + 'api/hold?i=' + i, method: 'GET' }).catch(() => {});
      location.reload();
      return { reloading: true };
    }
    const a = await window.__shell.invoke('bh_fetch', { url: root + 'api/after', method: 'GET' });
    return { after: a.status };`;
  const run = launch(work, 'gone', { evalScript: EVAL, env: portal.env });
  try {
    const loads = () => run.lines().filter((l) => l === 'load app://localhost/pintrel-venly/index.html').length;
    assert.ok(await run.waitFor(() => loads() >= 2 && holding.length >= 2, 60000), 'the page reloaded while two answers were held');
    for (const answer of holding) answer();
    const { after } = await run.result((e) => e.after !== undefined, 60000);
    assert.equal(after, 200);
    // Only the calls that had a turn reached the portal before the new page's call.
    assert.equal(received.length, 3, received.join(' '));
    assert.deepEqual(received.slice(0, 2).map((u) => u.split('?')[0]), ['/api/hold', '/api/hold']);
    assert.equal(received[2], '/api/after');
    assert.equal(run.child.exitCode, null, 'still running');
  } finally {
    await run.stop();
  }
});
