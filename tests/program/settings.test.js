// Kept settings of the real program through faults of the data folder: a read-only
// data folder, a data folder replaced by a file, a file system full at start and one
// that fills during a run. In each, the page says what happened (once) and the next
// start keeps what the message promised: the picks kept before a fault are there again
// once it is gone, and a change the disk could not take is there only when space
// returned during the run. Read-only and full file systems are made in private mount
// namespaces (unshare), which needs root; those cases are skipped where that is not
// allowed. A damaged or missing store, or one replaced by a folder:
// settings-damaged.test.js.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, readFileSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, within, PAGE_WAIT } from './launch.js';
import { NOT_KEPT } from '../../web/src/core/messages.js';
import { COPY, KEPT, PICKS, STORE, closeWindow, dataOf, namespace, session, storedPicks, untilStored, windowOf }
  from './settings-kit.js';

let work;
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-settings-')); });
after(() => { rmSync(work, { recursive: true, force: true }); });

test('a data folder replaced by a file is left alone, and the picks return with the folder', { timeout: 90000 }, async () => {
  const home = path.join(work, 'file');
  await session(work, 'file-1', { dataHome: home, write: PICKS });
  renameSync(dataOf(home), dataOf(home) + '.aside');
  writeFileSync(dataOf(home), 'someone else\'s file');
  const during = await session(work, 'file-2', { dataHome: home });
  assert.equal(during.notice, NOT_KEPT.access);
  assert.deepEqual(during.favs, []);
  assert.equal(readFileSync(dataOf(home), 'utf8'), 'someone else\'s file');
  rmSync(dataOf(home));
  renameSync(dataOf(home) + '.aside', dataOf(home));
  const back = await session(work, 'file-3', { dataHome: home });
  assert.deepEqual(back.favs, KEPT);
  assert.equal(back.notice, null);
});

test('a read-only data folder still shows the kept picks', { timeout: 90000 }, async (t) => {
  const home = path.join(work, 'ro');
  await session(work, 'ro-1', { dataHome: home, write: PICKS });
  const ns = await namespace(`mount --bind '${home}' '${home}'\nmount -o remount,bind,ro '${home}'`);
  if (!ns) { t.skip('no private mount namespace here'); return; }
  try {
    const during = await session(work, 'ro-2', { dataHome: home, wrap: ns.wrap });
    assert.deepEqual(during.favs, KEPT);
    assert.equal(during.notice, NOT_KEPT.access);
  } finally {
    ns.close();
  }
  const back = await session(work, 'ro-3', { dataHome: home });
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
    await session(work, 'disk-1', { ...opts, write: PICKS });
    ns.sh(`dd if=/dev/zero of='${disk}/filler' bs=16k 2>/dev/null || true`);
    const full = await session(work, 'disk-2', opts);
    assert.deepEqual(full.favs, KEPT, 'the kept picks show while the disk is full');
    assert.equal(full.notice, NOT_KEPT.space);
    ns.sh(`rm '${disk}/filler'`);
    const back = await session(work, 'disk-3', opts);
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
      const step = posted.shift() ?? await within(new Promise((r) => takers.push(r)), ms);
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
    await session(work, 'fills-1', { ...opts, write: PICKS });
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
      const next = await session(work, `fills-${freedInRun}-next`, opts);
      assert.deepEqual(next.favs, freedInRun ? after : before, `${name}: the next start`);
      assert.equal(next.notice, null, `${name}: the next start`);
    }
  } finally {
    ns.close();
  }
});
