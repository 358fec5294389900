// Shared pieces of the real-program benchmarks: the processes of a running program
// and their memory from /proc/PID/smaps_rollup. Start the program with
// tests/program/launch.js and answer its outside services with
// tests/program/fixture-proxy.js.
import { readFileSync, readdirSync } from 'node:fs';

/** The process `pid` and all its descendants (the engine's web and network processes). */
export function processTree(pid) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The parent is the fourth field, after the command name in parentheses.
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) for (const [p, pp] of parent) if (pp === all[i]) all.push(p);
  return all;
}

/** The process's short command name, e.g. "WebKitWebProces". */
export function processName(pid) {
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}

/** Rss, Pss and Anonymous of one process in KiB (from smaps_rollup), or null once it is gone. */
export function smapsRollup(pid) {
  let text;
  try { text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'); } catch { return null; }
  const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) ?? [0, 0])[1]);
  return { rss: field('Rss'), pss: field('Pss'), anon: field('Anonymous') };
}

/** Memory of every process of the program in MiB: per process by name, and the total. */
export function programMemory(pid) {
  const per = {};
  const total = { rss: 0, pss: 0, anon: 0 };
  for (const p of processTree(pid)) {
    const m = smapsRollup(p);
    if (!m) continue;
    const mib = { rss: m.rss / 1024, pss: m.pss / 1024, anon: m.anon / 1024 };
    const name = processName(p);
    const prev = per[name] ?? { rss: 0, pss: 0, anon: 0 };
    per[name] = { rss: prev.rss + mib.rss, pss: prev.pss + mib.pss, anon: prev.anon + mib.anon };
    for (const k of Object.keys(total)) total[k] += mib[k];
  }
  return { per, total };
}
