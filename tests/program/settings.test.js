// Kept settings of the real program through faults: a damaged or missing store or
// copy, a store replaced by a folder, a read-only data folder, a data folder replaced
// by a file, a file system full at start and one that fills during a run. In each,
// the page says what happened (once) and the next start keeps what the message
// promised: the picks kept before a fault are there again once it is gone, and a
// change the disk could not take is there only when space returned during the run.
// Read-only and full file systems are made in private mount namespaces (unshare),
// which needs root; those cases are skipped where that is not allowed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, readFileSync, renameSync, openSync, writeSync,
  closeSync, truncateSync, statSync, cpSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, sleep, PAGE_WAIT } from './launch.js';
import { NOT_KEPT } from '../../web/src/core/messages.js';

const FOLDER = 'de.ostrivane.pintrelvenly';
const STORE = 'localstorage/app_localhost_0.localstorage';
const COPY = 'settings-copy.localstorage';
const picks = (names, from) => Object.fromEntries(names.map((n, i) => [
  `n${from + i}`, { n, lat: 52.01 + i / 100, lon: 8.52, c: 'architektur', city: 'Bielefeld', region: 'NRW', wd: '', wp: '' }]));
const PICKS = picks(['Sparrenburg', 'Kunsthalle', 'Obersee', 'Ravensberger Spinnerei'], 1001);
const OTHER = picks(['Johannisberg', 'Tierpark Olderdissen'], 2001);
const KEPT = Object.keys(PICKS).sort();
const OTHER_KEPT = Object.keys(OTHER).sort();

let work;
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-settings-')); });
after(() => { rmSync(work, { recursive: true, force: true }); });

const dataOf = (home) => path.join(home, FOLDER);
const localSh = (script) => execFileSync('sh', ['-c', script], { encoding: 'utf8' });

// The ids of the picks a store file holds; null when it holds none or cannot be read.
// `sh` runs a shell line where the file can be seen (inside a mount namespace).
function storedPicks(file, sh = localSh) {
  const hex = sh(`sqlite3 'file:${file}?mode=ro' "SELECT hex(value) FROM ItemTable WHERE key = 'pv.favs'" 2>/dev/null || true`).trim();
  if (!hex) return null;
  try {
    return Object.keys(JSON.parse(Buffer.from(hex, 'hex').toString('utf16le'))).sort();
  } catch {
    return null;
  }
}

// Waits until the store file holds exactly the picks `want`.
async function untilStored(file, want, sh = localSh, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (JSON.stringify(storedPicks(file, sh)) === JSON.stringify(want)) return true;
    await sleep(100);
  }
  return false;
}

// The store of the private folder that the run `pid` gave the engine.
function privateStore(pid) {
  const dir = readdirSync(tmpdir()).find((n) => n.startsWith(`pintrel-venly-${pid}-`));
  return dir ? path.join(tmpdir(), dir, STORE) : '';
}

// Processes whose parent is `pid` (the engine's), and a wait until they have ended.
const childrenOf = (pid) => execFileSync('ps', ['-eo', 'pid=,ppid='], { encoding: 'utf8' }).trim().split('\n')
  .map((l) => l.trim().split(/\s+/).map(Number)).filter(([, ppid]) => ppid === pid).map(([p]) => p);
async function untilGone(pids, ms = 15000) {
  const end = Date.now() + ms;
  const alive = (p) => {
    try { return !/^Z/.test(execFileSync('ps', ['-o', 'stat=', '-p', String(p)], { encoding: 'utf8' }).trim()); } catch { return false; }
  };
  while (Date.now() < end && pids.some(alive)) await sleep(100);
}

function windowOf(run) {
  return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(run.child.pid)], { encoding: 'utf8' })
    .trim().split('\n').pop();
}

// Closes the window as a user does (the window manager's close) and waits until the
// program has ended cleanly and the engine's processes after it.
async function closeWindow(run, name) {
  const engine = childrenOf(run.child.pid);
  execFileSync('xdotool', ['windowactivate', '--sync', windowOf(run), 'key', 'alt+F4']);
  const end = await Promise.race([run.exited, sleep(10000).then(() => null)]);
  assert.ok(end, `${name}: the program did not end when its window was closed`);
  assert.equal(end.code, 0, `${name}: ${run.stderr()}`);
  await untilGone(engine);
}

// On the program's page: what it shows at start (picks, their count, the message),
// then, when asked, a change of the picks written as the page would.
const SCRIPT = (write) => `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  const toast = document.getElementById('toast');
  const seen = { favs: Object.keys(JSON.parse(localStorage.getItem('pv.favs') || '{}')).sort(),
    count: document.getElementById('pdfN').textContent, notice: toast.hidden ? null : toast.textContent };
  ${write ? `localStorage.setItem('pv.favs', ${JSON.stringify(JSON.stringify(write))});` : ''}
  return seen;
`;

// One run of the program: reports what the page showed at start. A run that writes
// picks ends once the engine's store holds them (`storeOf` names that store: by
// default the one in the data folder).
async function session(name, { dataHome, cacheHome, wrap = [], write = null, storeOf = null, sh = localSh }) {
  const run = launch(work, name, { evalScript: SCRIPT(write), dataHome, wrap,
    env: cacheHome ? { XDG_CACHE_HOME: cacheHome } : {} });
  try {
    const seen = await run.result((e) => 'favs' in e, 30000);
    if (write) {
      const file = storeOf ? storeOf(run.child.pid) : path.join(dataOf(dataHome), STORE);
      assert.ok(await untilStored(file, Object.keys(write).sort(), sh), `${name}: the engine's store never held the picks`);
    }
    await closeWindow(run, name);
    return seen;
  } finally {
    await run.stop();
  }
}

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

test('a damaged or missing store comes back from the copy; without a whole copy the page says so', { timeout: 300000 }, async () => {
  const first = path.join(work, 'damaged-first');
  assert.deepEqual((await session('damaged-first', { dataHome: first, write: PICKS })).favs, []);
  await untilStored(path.join(dataOf(first), COPY), KEPT);
  assert.deepEqual(storedPicks(path.join(dataOf(first), COPY)), KEPT, 'a copy is kept next to the store');

  const page = (f) => { const fd = openSync(f, 'r+'); writeSync(fd, Buffer.alloc(4096, 0xa5), 0, 4096, 4096); closeSync(fd); };
  const half = (f) => truncateSync(f, Math.floor(statSync(f).size / 2));
  const cases = [
    // name, damage (of the store, in the data folder), picks at the next start, message
    ['one page overwritten', page, KEPT, null],
    ['cut to half', half, KEPT, null],
    ['garbage', (f) => writeFileSync(f, Buffer.from(Array.from({ length: 12288 }, (_, i) => (i * 7919) & 0xff))), KEPT, null],
    ['store dropped', (f) => rmSync(f), KEPT, null],
    ['garbage and no copy', (f, data) => { rmSync(path.join(data, COPY)); writeFileSync(f, 'not a database'.repeat(900)); },
      [], NOT_KEPT.damaged],
    ['store dropped and the copy damaged', (f, data) => { rmSync(f); half(path.join(data, COPY)); }, [], NOT_KEPT.damaged],
  ];
  for (const [i, [name, damage, favs, notice]] of cases.entries()) {
    const home = path.join(work, `damaged-${i}`);
    cpSync(first, home, { recursive: true });
    // The engine's journal beside the store would mend or mask the damage: it goes too.
    for (const side of ['-wal', '-shm']) rmSync(path.join(dataOf(home), STORE + side), { force: true });
    damage(path.join(dataOf(home), STORE), dataOf(home));
    // The run after the damage shows what could be put back and changes the picks;
    // the message promises nothing about them, so the next start has the change.
    const seen = await session(`damaged-${i}`, { dataHome: home, write: OTHER });
    assert.deepEqual(seen.favs, favs, name);
    assert.equal(seen.count, String(favs.length), name);
    assert.equal(seen.notice, notice, name);
    const next = await session(`damaged-${i}-next`, { dataHome: home });
    assert.deepEqual(next.favs, OTHER_KEPT, `${name}: the next start`);
    assert.equal(next.notice, null, `${name}: the next start`);
  }
});

test('a store replaced by a folder: the copy shows, this run\'s changes are not kept, the folder is left alone', { timeout: 120000 }, async () => {
  const home = path.join(work, 'folder');
  await session('folder-1', { dataHome: home, write: PICKS });
  const store = path.join(dataOf(home), STORE);
  for (const side of ['', '-wal', '-shm']) rmSync(store + side, { force: true });
  mkdirSync(store);
  writeFileSync(path.join(store, 'notes.txt'), 'someone else\'s notes');
  // Twice: the change made in the first of these runs is not there in the second.
  for (const name of ['folder-2', 'folder-3']) {
    const during = await session(name, { dataHome: home, write: OTHER, storeOf: privateStore });
    assert.deepEqual(during.favs, KEPT, name);
    assert.equal(during.notice, NOT_KEPT.copy, name);
    assert.equal(readFileSync(path.join(store, 'notes.txt'), 'utf8'), 'someone else\'s notes');
    assert.deepEqual(storedPicks(path.join(dataOf(home), COPY)), KEPT, `${name}: the copy is as it was`);
  }
  rmSync(store, { recursive: true });
  const back = await session('folder-4', { dataHome: home });
  assert.deepEqual(back.favs, KEPT);
  assert.equal(back.notice, null);
});

test('a data folder replaced by a file is left alone, and the picks return with the folder', { timeout: 90000 }, async () => {
  const home = path.join(work, 'file');
  await session('file-1', { dataHome: home, write: PICKS });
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
  await session('ro-1', { dataHome: home, write: PICKS });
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
  const opts = { dataHome: home, cacheHome: path.join(disk, 'cache'), wrap: ns.wrap, sh: ns.sh };
  try {
    await session('disk-1', { ...opts, write: PICKS });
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

// A line between the test and the page's evaluated script: the page posts each step
// with what it sees, and its post is answered once the test has done its part.
async function stepLine() {
  const posted = [];
  const takers = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const step = { name: req.url.slice(1), data: JSON.parse(body || 'null'), go: () => {
        res.writeHead(200, { 'access-control-allow-origin': '*', 'content-type': 'text/plain' });
        res.end('go');
      } };
      if (takers.length) takers.shift()(step);
      else posted.push(step);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    async next(name, ms = 30000) {
      const step = posted.shift() ?? await Promise.race([new Promise((r) => takers.push(r)), sleep(ms).then(() => null)]);
      assert.ok(step, `the page did not reach the step "${name}"`);
      assert.equal(step.name, name);
      return step;
    },
    close: () => { server.closeAllConnections(); server.close(); },
  };
}

// The page's side of a run in which the disk fills: it reports the report button, then
// the first pick's remove button in the report dialog, that the pick is gone, and
// the message it shows once the dialog is closed.
const FILL = (url) => `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  ${PAGE_WAIT}
  const step = async (name, data) => (await fetch('${url}/' + name, { method: 'POST', body: JSON.stringify(data) })).text();
  const at = (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; };
  const favs = () => Object.keys(JSON.parse(localStorage.getItem('pv.favs') || '{}')).sort();
  const toast = document.getElementById('toast');
  const notice = () => (toast.hidden ? null : toast.textContent);
  await step('started', { favs: favs(), notice: notice(), button: at(document.getElementById('pdfBtn')) });
  if (!(await until(() => document.querySelector('#pdList .pd-row .rm')))) return { error: 'the report dialog did not open' };
  const row = document.querySelector('#pdList .pd-row');
  await step('dialog', { id: row.dataset.id, remove: at(row.querySelector('.rm')) });
  if (!(await until(() => !document.querySelector('#pdList [data-id="' + row.dataset.id + '"]')))) return { error: 'the pick stayed' };
  await step('removed', {});
  if (!(await until(() => !document.querySelector('.dlg-ov') && !toast.hidden))) return { error: 'no message' };
  await step('told', { favs: favs(), notice: notice() });
  return { done: true };
`;

test('a disk that fills during a run: the change is told as not kept, nothing kept before is lost, and the change is kept once space returns in the run', { timeout: 240000 }, async (t) => {
  const disk = path.join(work, 'fills');
  mkdirSync(disk);
  const ns = await namespace(`mount -t tmpfs -o size=3m tmpfs '${disk}'`);
  if (!ns) { t.skip('no private mount namespace here'); return; }
  const home = path.join(disk, 'data');
  const store = path.join(dataOf(home), STORE);
  const copy = path.join(dataOf(home), COPY);
  const opts = { dataHome: home, cacheHome: path.join(disk, 'cache'), wrap: ns.wrap, sh: ns.sh };
  const x = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });
  try {
    await session('fills-1', { ...opts, write: PICKS });
    // name, whether space returns before the window is closed
    for (const [name, freedInRun] of [['space returns during the run', true], ['space returns after the run', false]]) {
      const line = await stepLine();
      const run = launch(work, `fills-${freedInRun}`, { evalScript: FILL(line.url), dataHome: home, wrap: ns.wrap,
        env: { XDG_CACHE_HOME: opts.cacheHome } });
      let before;
      let after;
      try {
        const started = await line.next('started');
        before = started.data.favs;
        assert.ok(before.length > 0, name);
        assert.equal(started.data.notice, null, name);
        ns.sh(`dd if=/dev/zero of='${disk}/filler' bs=16k 2>/dev/null || true`);
        started.go();
        const win = windowOf(run);
        x('mousemove', '--window', win, ...started.data.button, 'click', 1);
        const dialog = await line.next('dialog');
        dialog.go();
        x('mousemove', '--window', win, ...dialog.data.remove, 'click', 1);
        const removed = await line.next('removed');
        // The host finds that the store did not take the change; the message waits
        // under the dialog until it is closed.
        assert.ok(await run.waitFor(() => run.lines().some((l) => l.startsWith('mark settings change not kept'))),
          `${name}: the host did not notice\n${run.lines().join('\n')}`);
        removed.go();
        x('windowactivate', '--sync', win, 'key', 'Escape');
        const told = await line.next('told');
        if (process.env.PV_SHOT_DIR) execFileSync('import', ['-window', 'root', path.join(process.env.PV_SHOT_DIR, `settings-fills-${freedInRun}.png`)]);
        after = before.filter((id) => id !== dialog.data.id);
        assert.equal(told.data.notice, NOT_KEPT.space, name);
        assert.deepEqual(told.data.favs, after, name);
        // Nothing kept before is lost: the store and the copy hold the picks of the start.
        assert.deepEqual(storedPicks(store, ns.sh), before, name);
        assert.deepEqual(storedPicks(copy, ns.sh), before, name);
        if (freedInRun) {
          ns.sh(`rm '${disk}/filler'`);
          assert.ok(await untilStored(store, after, ns.sh), `${name}: the change was not written when space returned`);
          assert.ok(await untilStored(copy, after, ns.sh), `${name}: the copy did not follow`);
        }
        told.go();
        assert.deepEqual(await run.result((e) => 'done' in e || 'error' in e), { done: true }, name);
        await closeWindow(run, name);
      } finally {
        await run.stop();
        line.close();
      }
      if (!freedInRun) ns.sh(`rm '${disk}/filler'`);
      const next = await session(`fills-${freedInRun}-next`, opts);
      assert.deepEqual(next.favs, freedInRun ? after : before, `${name}: the next start`);
      assert.equal(next.notice, null, `${name}: the next start`);
    }
  } finally {
    ns.close();
  }
});
