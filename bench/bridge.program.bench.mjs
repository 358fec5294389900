// Large bh_fetch answers through the bridge of the real program: the time from
// the page's call to the answer object in the page, for answer bodies of a few
// sizes, and the CPU time the program's main process spends on them.
//   node bench/bridge.program.bench.mjs [ROUNDS]
//   PV_TEST_PROGRAM=path  the test build to measure (default: this tree's build)
//   PV_PEER_PROGRAM=path  a second test build, run interleaved with the first
// Needs DISPLAY (Xvfb with a window manager) and openssl.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch } from './program-kit.mjs';
import { fmt, median } from './lib.mjs';

const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const PORTAL_ROOT = JSON.parse(readFileSync(path.join(ROOT, 'config/addresses.json'), 'utf8')).portalRoot;
const PORTAL_HOST = new URL(PORTAL_ROOT).host;
const ROUNDS = Number(process.argv[2] || 5);
const SIZES = [1 << 20, 8 << 20, 32 << 20];
const CALLS = 5;

const work = mkdtempSync(path.join(tmpdir(), 'pv-bridge-bench-'));
const o = (...a) => execFileSync('openssl', a, { cwd: work, stdio: 'ignore' });
o('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Bench CA');
o('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'p.key', '-out', 'p.csr', '-subj', `/CN=${PORTAL_HOST}`);
writeFileSync(path.join(work, 'ext.cnf'), `subjectAltName=DNS:${PORTAL_HOST}\n`);
o('x509', '-req', '-in', 'p.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'p.pem', '-days', '2', '-extfile', 'ext.cnf');
const bodies = new Map(SIZES.map((n) => [n, Buffer.alloc(n, 0x61)]));
const server = createServer({ key: readFileSync(path.join(work, 'p.key')), cert: readFileSync(path.join(work, 'p.pem')) }, (req, res) => {
  const n = Number(new URL(req.url, 'https://x').searchParams.get('n'));
  res.writeHead(200, { 'content-type': 'application/octet-stream' });
  res.end(bodies.get(n));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));

const EVAL = `
if (location.pathname !== '/pintrel-venly/index.html' || window.__bench) return { href: location.href };
window.__bench = 1;
const out = {};
for (const n of ${JSON.stringify(SIZES)}) {
  const ms = [];
  for (let i = 0; i < ${CALLS}; i++) {
    const t = performance.now();
    const a = await window.__shell.invoke('bh_fetch', { url: ${JSON.stringify(PORTAL_ROOT)} + 'api/b?n=' + n + '&i=' + i, method: 'GET' });
    ms.push(performance.now() - t);
    if (a.body.length !== Math.ceil(n / 3) * 4) throw new Error('short answer');
  }
  out[n] = ms;
}
return { out };`;

function cpuMs(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = f.slice(f.lastIndexOf(')') + 2).split(' ');
  return (Number(rest[11]) + Number(rest[12])) * 10; // utime + stime, 100 ticks a second
}

const programs = [['this build', process.env.PV_TEST_PROGRAM]];
if (process.env.PV_PEER_PROGRAM) programs.push(['peer', process.env.PV_PEER_PROGRAM]);
const results = Object.fromEntries(programs.map(([name]) => [name, { calls: {}, cpu: [] }]));
for (let round = 0; round < ROUNDS; round++) {
  for (const [name, program] of round % 2 ? [...programs].reverse() : programs) {
    process.env.PV_TEST_PROGRAM = program;
    const run = launch(work, `r${round}`, { evalScript: EVAL, env: {
      PV_TEST_PORTAL_CA: path.join(work, 'ca.pem'), PV_TEST_PORTAL_CONNECT: `${PORTAL_HOST}:443:127.0.0.1:${server.address().port}`,
    } });
    try {
      // The calls start a quarter second after the page has loaded.
      await run.waitFor((r) => r.lines().includes('load app://localhost/pintrel-venly/index.html'), 30000);
      const before = cpuMs(run.child.pid);
      const { out } = await run.result((e) => e.out, 300000);
      results[name].cpu.push(cpuMs(run.child.pid) - before);
      for (const [n, ms] of Object.entries(out)) (results[name].calls[n] ||= []).push(median(ms));
    } finally {
      await run.stop();
    }
  }
}
server.close();
rmSync(work, { recursive: true, force: true });
console.log(`load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}; ${ROUNDS} runs each, interleaved; each figure is the median of ${CALLS} calls in one run`);
for (const [name, r] of Object.entries(results)) {
  for (const [n, xs] of Object.entries(r.calls)) console.log(`${name}: answer body ${n / 1048576} MiB: ${fmt(xs, 1)}`);
  console.log(`${name}: main process CPU for all calls: ${fmt(r.cpu, 0)}`);
}
