// Kept settings of the real program through faults: a damaged store, a read-only
// data folder, a data folder replaced by a file and a full file system. In each,
// the picks kept before the fault are there again at the next start once the fault
// is gone, and while it lasts the page says once that settings cannot be kept.
// Read-only and full file systems are made in private mount namespaces (unshare),
// which needs root; those cases are skipped where that is not allowed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, readFileSync, renameSync, openSync, writeSync,
  closeSync, truncateSync, statSync, cpSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, sleep } from './launch.js';
import { NOT_KEPT } from '../../web/src/core/messages.js';

const FOLDER = 'de.ostrivane.pintrelvenly';
const STORE = 'localstorage/app_localhost_0.localstorage';
const COPY = 'settings-copy.localstorage';
const PICKS = Object.fromEntries(['Sparrenburg', 'Kunsthalle', 'Obersee', 'Ravensberger Spinnerei'].map((n, i) => [
  `n${1001 + i}`, { n, lat: 52.01 + i / 100, lon: 8.52, c: 'architektur', city: 'Bielefeld', region: 'NRW', wd: '', wp: '' }]));

let work;
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-settings-')); });
after(() => { rmSync(work, { recursive: true, force: true }); });

// On the program's page: optionally keep the picks, then report what the page shows.
const SCRIPT = (pick) => `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  ${pick ? `localStorage.setItem('pv.favs', ${JSON.stringify(JSON.stringify(PICKS))});` : ''}
  await new Promise((r) => setTimeout(r, 1200)); // the engine writes its store within half a second
  const toast = document.getElementById('toast');
  return { favs: Object.keys(JSON.parse(localStorage.getItem('pv.favs') || '{}')).sort(),
    count: document.getElementById('pdfN').textContent, notice: toast.hidden ? null : toast.textContent };
`;

// One run of the program: waits for the page's report, then closes the window as a
// user does (the window manager's close), so that the program ends cleanly.
async function session(name, { dataHome, cacheHome, wrap = [], pick = false }) {
  const run = launch(work, name, { evalScript: SCRIPT(pick), dataHome, wrap,
    env: cacheHome ? { XDG_CACHE_HOME: cacheHome } : {} });
  try {
    const seen = await run.result((e) => 'favs' in e, 30000);
    const win = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(run.child.pid)], { encoding: 'utf8' })
      .trim().split('\n').pop();
    execFileSync('xdotool', ['windowactivate', '--sync', win, 'key', 'alt+F4']);
    const end = await Promise.race([run.exited, sleep(10000).then(() => null)]);
    assert.ok(end, `${name}: the program did not end when its window was closed`);
    assert.equal(end.code, 0, `${name}: ${run.stderr()}`);
    await sleep(700); // the engine's processes follow
    return seen;
  } finally {
    await run.stop();
  }
}

const KEPT = Object.keys(PICKS).sort();
const dataOf = (home) => path.join(home, FOLDER);

// A private mount namespace kept open by a sleeping process; programs and commands
// enter it with nsenter. Null where namespaces cannot be made.
async function namespace(setup) {
  const child = spawn('unshare', ['-m', '--propagation', 'private', 'sh', '-ec', `${setup}\necho ready\nexec sleep 900`],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const ready = await new Promise((resolve) => {
    child.stdout.on('data', (d) => { if (String(d).includes('ready')) resolve(true); });
    child.on('exit', () => resolve(false));
    child.on('error', () => resolve(false));
  });
  if (!ready) return null;
  const wrap = ['nsenter', '-t', String(child.pid), '-m', '--'];
  return {
    wrap,
    sh: (script) => execFileSync(wrap[0], [...wrap.slice(1), 'sh', '-c', script], { encoding: 'utf8' }),
    close: () => child.kill('SIGKILL'),
  };
}

test('a damaged store comes back from the copy the program keeps', { timeout: 120000 }, async () => {
  const first = path.join(work, 'damaged-first');
  assert.deepEqual((await session('damaged-first', { dataHome: first, pick: true })).favs, KEPT);
  assert.ok(existsSync(path.join(dataOf(first), COPY)), 'a copy is kept next to the store');

  const page = (f) => { const fd = openSync(f, 'r+'); writeSync(fd, Buffer.alloc(4096, 0xa5), 0, 4096, 4096); closeSync(fd); };
  const cases = [
    // name, damage, picks at the next start, message
    ['one page overwritten', page, KEPT, null],
    ['cut to half', (f) => truncateSync(f, Math.floor(statSync(f).size / 2)), KEPT, null],
    ['garbage', (f) => writeFileSync(f, Buffer.from(Array.from({ length: 12288 }, (_, i) => (i * 7919) & 0xff))), KEPT, null],
    ['store dropped', (f) => rmSync(f), KEPT, null],
    ['garbage and no copy', (f, data) => { rmSync(path.join(data, COPY)); writeFileSync(f, 'not a database'.repeat(900)); },
      [], NOT_KEPT.damaged],
  ];
  for (const [i, [name, damage, favs, notice]] of cases.entries()) {
    const home = path.join(work, `damaged-${i}`);
    cpSync(first, home, { recursive: true });
    // The engine's journal beside the store would mend or mask the damage: it goes too.
    for (const side of ['-wal', '-shm']) rmSync(path.join(dataOf(home), STORE + side), { force: true });
    damage(path.join(dataOf(home), STORE), dataOf(home));
    const seen = await session(`damaged-${i}`, { dataHome: home });
    assert.deepEqual(seen.favs, favs, name);
    assert.equal(seen.count, String(favs.length), name);
    assert.equal(seen.notice, notice, name);
  }
});

test('a data folder replaced by a file is left alone, and the picks return with the folder', { timeout: 90000 }, async () => {
  const home = path.join(work, 'file');
  await session('file-1', { dataHome: home, pick: true });
  renameSync(dataOf(home), dataOf(home) + '.aside');
  writeFileSync(dataOf(home), 'someone else\'s file');
  const during = await session('file-2', { dataHome: home });
  assert.equal(during.notice, NOT_KEPT.access);
  assert.deepEqual(during.favs, []);
  assert.equal(readFileSync(dataOf(home), 'utf8'), 'someone else\'s file');
  rmSync(dataOf(home));
  renameSync(dataOf(home) + '.aside', dataOf(home));
  const back = await session('file-3', { dataHome: home });
  assert.deepEqual(back.favs, KEPT);
  assert.equal(back.notice, null);
});

test('a read-only data folder still shows the kept picks', { timeout: 90000 }, async (t) => {
  const home = path.join(work, 'ro');
  await session('ro-1', { dataHome: home, pick: true });
  const ns = await namespace(`mount --bind '${home}' '${home}'\nmount -o remount,bind,ro '${home}'`);
  if (!ns) { t.skip('no private mount namespace here'); return; }
  try {
    const during = await session('ro-2', { dataHome: home, wrap: ns.wrap });
    assert.deepEqual(during.favs, KEPT);
    assert.equal(during.notice, NOT_KEPT.access);
  } finally {
    ns.close();
  }
  const back = await session('ro-3', { dataHome: home });
  assert.deepEqual(back.favs, KEPT);
  assert.equal(back.notice, null);
});

test('a start on a full file system loses nothing', { timeout: 120000 }, async (t) => {
  const disk = path.join(work, 'disk');
  mkdirSync(disk);
  const ns = await namespace(`mount -t tmpfs -o size=3m tmpfs '${disk}'`);
  if (!ns) { t.skip('no private mount namespace here'); return; }
  const home = path.join(disk, 'data');
  const opts = { dataHome: home, cacheHome: path.join(disk, 'cache'), wrap: ns.wrap };
  try {
    assert.deepEqual((await session('disk-1', { ...opts, pick: true })).favs, KEPT);
    ns.sh(`dd if=/dev/zero of='${disk}/filler' bs=16k 2>/dev/null || true`);
    const full = await session('disk-2', opts);
    assert.deepEqual(full.favs, KEPT, 'the kept picks show while the disk is full');
    assert.equal(full.notice, NOT_KEPT.space);
    ns.sh(`rm '${disk}/filler'`);
    const back = await session('disk-3', opts);
    assert.deepEqual(back.favs, KEPT);
    assert.equal(back.notice, null);
  } finally {
    ns.close();
  }
});
