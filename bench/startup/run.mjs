// Start-up benchmark: process start to the page's load event, and resident memory
// of all the program's processes after load; median of N runs. Compares the
// program (software rendering, and the engine's default policy) with Debian's
// MiniBrowser opening the same page file.
//   node bench/startup/run.mjs [build dir] [runs]
// Needs DISPLAY (e.g. Xvfb) and the test-hook build (PV_TESTS=ON).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, existsSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const build = path.resolve(process.argv[2] || 'build');
const runs = Number(process.argv[3] || 7);
const program = path.join(build, 'src/main/pintrel-venly-test');
const mini = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const page = path.resolve('dist/pintrel-venly/index.html');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      const kids = execFileSync('ps', ['--ppid', String(all[i]), '-o', 'pid='], { encoding: 'utf8' })
        .split('\n').map((s) => Number(s.trim())).filter(Boolean);
      all.push(...kids);
    } catch { /* none */ }
  }
  return all;
}
function rssMB(pid) {
  let kb = 0;
  for (const p of tree(pid)) {
    try { kb += Number(readFileSync(`/proc/${p}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]); } catch { /* gone */ }
  }
  return kb / 1024;
}

async function runProgram(accel) {
  const dir = mkdtempSync(path.join(tmpdir(), 'pv-bench-'));
  const log = path.join(dir, 'log');
  writeFileSync(log, '');
  const env = { ...process.env, PV_TEST_LOG: log, XDG_DATA_HOME: dir, XDG_CACHE_HOME: dir, PV_TEST_HW_ACCEL: accel };
  const t0 = performance.now();
  const child = spawn(program, [], { env, stdio: 'ignore' });
  let t = null;
  while (performance.now() - t0 < 20000) {
    if (readFileSync(log, 'utf8').includes('load app://localhost/pintrel-venly/index.html')) { t = performance.now() - t0; break; }
    await sleep(5);
  }
  await sleep(1500);
  const mem = rssMB(child.pid);
  child.kill('SIGKILL');
  return { t, mem };
}

async function runMini() {
  const dir = mkdtempSync(path.join(tmpdir(), 'pv-bench-mini-'));
  const copy = path.join(dir, 'index.html');
  const tag = 'LOADED' + Date.now();
  writeFileSync(copy, readFileSync(page, 'utf8').replace('</body>', `<script>addEventListener('load',()=>{document.title='${tag}'})</script></body>`));
  const t0 = performance.now();
  const child = spawn(mini, ['file://' + copy], { env: { ...process.env, XDG_DATA_HOME: dir, XDG_CACHE_HOME: dir }, stdio: 'ignore' });
  let t = null;
  while (performance.now() - t0 < 20000) {
    try { execFileSync('xdotool', ['search', '--name', tag], { stdio: 'ignore' }); t = performance.now() - t0; break; } catch { await sleep(5); }
  }
  await sleep(1500);
  const mem = rssMB(child.pid);
  child.kill('SIGKILL');
  return { t, mem };
}

const results = {};
for (const [name, fn] of [['program (software rendering)', () => runProgram('never')],
                          ['program (engine default)', () => runProgram('default')],
                          ...(existsSync(mini) ? [['MiniBrowser, same page file', runMini]] : [])]) {
  const ts = [], ms = [];
  await fn(); // warm-up
  for (let i = 0; i < runs; i++) { const r = await fn(); if (r.t != null) ts.push(r.t); ms.push(r.mem); await sleep(300); }
  results[name] = { 'start→load ms (median)': Math.round(median(ts)), 'RSS all processes MB (median)': Math.round(median(ms)), runs: ts.length };
}
console.table(results);
