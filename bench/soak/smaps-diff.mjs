// Where a process's memory grew between two readings of the soak (PV_SOAK_SMAPS): the
// mappings of two smaps files summed by kind, and the anonymous mappings that grew most.
//   node bench/soak/smaps-diff.mjs before.smaps after.smaps [key=Anonymous]
// Kinds: [heap] (the C library's main arena), [stack], a mapped file by its name
// (the engine's disk-cache files as one kind), and unnamed anonymous mappings by size:
// C library arenas and large blocks, the engine's own allocator and its script heap
// all live in those.
import { readFileSync } from 'node:fs';

const [a, b, key = 'Anonymous'] = process.argv.slice(2);
if (!a || !b) throw new Error('usage: smaps-diff.mjs before.smaps after.smaps [key]');

function parse(file) {
  const maps = [];
  let cur = null;
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const m = line.match(/^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/);
    if (m) {
      cur = { start: parseInt(m[1], 16), end: parseInt(m[2], 16), perm: m[3], name: m[4] || '' };
      maps.push(cur);
      continue;
    }
    const f = line.match(/^(\w+):\s+(\d+) kB/);
    if (f && cur) cur[f[1]] = Number(f[2]);
  }
  return maps;
}

function kind(m) {
  if (m.name.includes('/WebKitCache/')) return 'disk-cache files';
  if (m.name) return m.name.replace(/^.*\//, '');
  const kb = (m.end - m.start) / 1024;
  return kb <= 64 ? 'anon ≤64 kB' : kb < 1024 ? 'anon <1 MB' : kb < 16384 ? 'anon 1-16 MB' : 'anon ≥16 MB';
}

function byKind(maps) {
  const out = new Map();
  for (const m of maps) {
    const k = kind(m);
    const e = out.get(k) ?? { kb: 0, n: 0 };
    e.kb += m[key] ?? 0;
    e.n++;
    out.set(k, e);
  }
  return out;
}

const [ma, mb] = [parse(a), parse(b)];
const [ka, kb] = [byKind(ma), byKind(mb)];
const mib = (x) => (x / 1024).toFixed(1);
const total = (maps) => maps.reduce((s, m) => s + (m[key] ?? 0), 0);
console.log(`${key}: ${mib(total(ma))} → ${mib(total(mb))} MiB`);
const rows = [...new Set([...ka.keys(), ...kb.keys()])]
  .map((k) => ({ k, from: ka.get(k) ?? { kb: 0, n: 0 }, to: kb.get(k) ?? { kb: 0, n: 0 } }))
  .map((r) => ({ ...r, d: r.to.kb - r.from.kb }))
  .filter((r) => r.d !== 0)
  .sort((x, y) => Math.abs(y.d) - Math.abs(x.d));
for (const r of rows.slice(0, 15)) {
  console.log(`${(r.d >= 0 ? '+' : '') + mib(r.d)} MiB  ${r.k}  (${mib(r.from.kb)} in ${r.from.n} → ${mib(r.to.kb)} in ${r.to.n})`);
}
const before = new Map(ma.map((m) => [m.start, m]));
const grown = mb.filter((m) => !m.name)
  .map((m) => ({ m, d: (m[key] ?? 0) - (before.get(m.start)?.[key] ?? 0), fresh: !before.has(m.start) }))
  .sort((x, y) => y.d - x.d).slice(0, 10);
console.log('anonymous mappings that grew most:');
for (const { m, d, fresh } of grown) {
  console.log(`  +${mib(d)} MiB  ${m.start.toString(16)} ${m.perm} ${mib((m.end - m.start) / 1024)} MiB${fresh ? ' (new)' : ''}`);
}
