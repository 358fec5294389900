// An engine process that ends (a crash, or killed) in the real program: the
// window loads its page again once, keeps the user's settings, and shows a
// short message instead of reloading for ever when the page crashes again at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch as start, sleep } from './launch.js';

let work;
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-crash-')); });
after(() => { rmSync(work, { recursive: true, force: true }); });
const launch = (name, opts) => start(work, name, opts);

// The engine's helper process of the given kind (Web or Network) of a program.
function helper(pid, kind) {
  const rows = execFileSync('ps', ['-eo', 'pid=,ppid=,comm='], { encoding: 'utf8' }).trim().split('\n')
    .map((l) => l.trim().split(/\s+/));
  const row = rows.find(([, ppid, comm]) => Number(ppid) === pid && comm.startsWith(`WebKit${kind}`));
  return row ? Number(row[0]) : null;
}

async function kill(run, kind) {
  let p = null;
  await run.waitFor(() => (p = helper(run.child.pid, kind)) !== null, 10000);
  assert.ok(p, `a ${kind} process runs`);
  process.kill(p, 'SIGKILL');
  return p;
}

// Writes a setting once and reports every document's settings as they are.
const SETTINGS = `
if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
if (!localStorage.getItem('pv.crashProbe')) localStorage.setItem('pv.crashProbe', 'kept-' + Date.now());
const all = {};
for (let i = 0; i < localStorage.length; i++) all[localStorage.key(i)] = localStorage.getItem(localStorage.key(i));
return { href: location.href, settings: all, shell: typeof window.__shell };`;

const pageEvals = (run) => run.evals().filter((e) => e.settings);

test('an ended web process reloads the page once, then shows a message', { timeout: 90000 }, async () => {
  const run = launch('web', { evalScript: SETTINGS });
  try {
    assert.ok(await run.waitFor((r) => pageEvals(r).length === 1));
    await sleep(1000);
    await kill(run, 'Web');
    assert.ok(await run.waitFor((r) => pageEvals(r).length === 2), run.lines().join('\n'));
    const [before, after] = pageEvals(run);
    assert.deepEqual(after.settings, before.settings, 'the settings are untouched');
    assert.equal(after.shell, 'object', 'the bridge is back');
    assert.deepEqual(run.lines().filter((l) => l.startsWith('ended ')), ['ended web']);

    // Again at once: no loop, a message in the window.
    await kill(run, 'Web');
    assert.ok(await run.waitFor((r) => r.lines().includes('notice shown'), 10000), run.lines().join('\n'));
    await sleep(1500);
    assert.equal(pageEvals(run).length, 2, 'no further reload');
    const shot = path.join(work, 'crash-notice.png');
    execFileSync('import', ['-window', 'root', shot]);
    // The message is drawn in light grey (#E5E5EA) across the middle of the dark window.
    const brightest = execFileSync('convert', [shot, '-gravity', 'center', '-crop', '900x80+0+0', '+repage', '-format',
      '%[fx:int(255*maxima.r)],%[fx:int(255*maxima.g)],%[fx:int(255*maxima.b)]', 'info:'], { encoding: 'utf8' });
    assert.equal(brightest, '229,229,234', 'the message is readable on the dark window');
    assert.equal(run.child.exitCode, null, 'the program runs on');
  } finally {
    await run.stop();
  }
});

for (const [label, assetDelay] of [['while the page loads', 2500], ['with the page shown', 0]]) {
  test(`an ended network process reloads the page (${label})`, { timeout: 90000 }, async () => {
    const run = launch(`net-${assetDelay}`, { evalScript: SETTINGS, assetDelay });
    try {
      // Settings written just before the end may be lost with the process that
      // stores them; those written a moment earlier are kept.
      if (!assetDelay) { assert.ok(await run.waitFor((r) => pageEvals(r).length === 1)); await sleep(2500); }
      else await sleep(1200);
      await kill(run, 'Network');
      assert.ok(await run.waitFor((r) => pageEvals(r).length === (assetDelay ? 1 : 2), 30000), run.lines().join('\n'));
      assert.ok(run.lines().includes('ended network'));
      const last = pageEvals(run).at(-1);
      assert.equal(last.shell, 'object');
      if (!assetDelay) assert.deepEqual(last.settings, pageEvals(run)[0].settings);
    } finally {
      await run.stop();
    }
  });
}
