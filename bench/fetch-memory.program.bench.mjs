// Many large bh_fetch answers at once in the real program: the page starts CALLS
// calls together, each answered with BODY MiB from a loopback test portal, and
// waits for them all. Prints how they ended, how long they took, and the memory
// of the program's own process (the host; the engine's processes are shown
// apart): its peak resident size (VmHWM), and the highest PSS and resident size
// seen while sampling every 100 ms.
//   node bench/fetch-memory.program.bench.mjs [CALLS=200] [BODY=64] [RUNS=1]
//   PV_TEST_PROGRAM=path  the test build to measure (default: this tree's build)
// Needs DISPLAY (Xvfb with a window manager) and openssl.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, load, memoryOf } from './program-kit.mjs';
import { PORTAL_ROOT, startTestPortal } from '../tests/program/portal-fixture.js';

const CALLS = Number(process.argv[2] || 200);
const BODY = Number(process.argv[3] || 64) * 1048576;
const RUNS = Number(process.argv[4] || 1);

const work = mkdtempSync(path.join(tmpdir(), 'pv-fetch-memory-'));
const body = Buffer.alloc(BODY, 0x61);
const portal = await startTestPortal(work, (req, res) => {
  res.writeHead(200, { 'content-type': 'application/octet-stream' });
  res.end(body);
});

const EVAL = `
if (location.pathname !== '/pintrel-venly/index.html' || window.__bench) return { href: location.href };
window.__bench = 1;
const want = Math.ceil(${BODY} / 3) * 4;
const t = performance.now();
const ends = await Promise.all(Array.from({ length: ${CALLS} }, (_, i) =>
  window.__shell.invoke('bh_fetch', { url: ${JSON.stringify(PORTAL_ROOT)} + 'api/big?i=' + i, method: 'GET' })
    .then((a) => (a.status === 200 && a.body.length === want ? 'ok' : 'wrong answer'), (e) => String(e && e.message))));
const counts = {};
for (const e of ends) counts[e] = (counts[e] || 0) + 1;
return { counts, seconds: (performance.now() - t) / 1000 };`;

const kb = (pid, key) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))[1]);
const mb = (x) => `${x.toFixed(0)} MB`;

console.log(`load average ${load()}; ${CALLS} calls of ${BODY / 1048576} MiB at once`);
for (let run = 0; run < RUNS; run++) {
  const r = launch(work, `r${run}`, { evalScript: EVAL, env: portal.env });
  let peak = { pss: 0, rss: 0, engine: 0 };
  const sample = () => {
    try {
      const m = memoryOf(r.child.pid);
      const host = m.procs.find((p) => p.pid === r.child.pid);
      peak = { pss: Math.max(peak.pss, host.pss), rss: Math.max(peak.rss, host.rss),
        engine: Math.max(peak.engine, m.pss - host.pss) };
    } catch { /* ended */ }
  };
  const timer = setInterval(sample, 100);
  try {
    const ended = r.exited.then(({ code, signal }) => { throw new Error(`the program ended (${code ?? signal}):\n${r.stderr()}`); });
    const { counts, seconds } = await Promise.race([r.result((e) => e.counts, 3600000), ended]);
    sample();
    const hwm = kb(r.child.pid, 'VmHWM') / 1024;
    const end = memoryOf(r.child.pid).procs.find((p) => p.pid === r.child.pid);
    console.log(`run ${run + 1}: ${JSON.stringify(counts)} in ${seconds.toFixed(1)} s; host process: VmHWM ${mb(hwm)}, ` +
      `highest PSS ${mb(peak.pss)}, highest RSS ${mb(peak.rss)}, PSS at the end ${mb(end.pss)}; ` +
      `engine processes: highest PSS ${mb(peak.engine)}`);
  } finally {
    clearInterval(timer);
    await r.stop();
  }
}
await portal.close();
rmSync(work, { recursive: true, force: true });
