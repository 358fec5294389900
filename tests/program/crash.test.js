// An engine process that ends (a crash, or killed) in the real program: the
// window loads its page again and keeps the user's settings. Only a web process
// that ends again soon after such a reload brings up the crash notice in place
// of the page, whose reload (pointer or keyboard) shows the page again; nothing
// loads behind the notice. The network process's ends always reload quietly.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch as start, sleep } from './launch.js';
import { buttonDrawn, input, pageEvals, probe, probeStored, signalEngine, textColourAbove } from './engine.js';

let work;
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-crash-')); });
after(() => { rmSync(work, { recursive: true, force: true }); });
const launch = (name, opts) => start(work, name, opts);

const kill = (run, kind, not) => signalEngine(run, kind, 'SIGKILL', not);
// Waits until the engine has written the probe's setting of the run `name` to disk.
const stored = async (run, name) => assert.ok(await run.waitFor(() => probeStored(path.join(work, `${name}-data`)), 20000),
  'the setting is stored');
const count = (run, line) => run.lines().filter((l) => l === line).length;

test('web process ends: one reload, then the crash notice, whose reload shows the page again', { timeout: 120000 },
  async () => {
    const run = launch('web', { evalScript: probe('page') });
    try {
      assert.ok(await run.waitFor((r) => pageEvals(r).length === 1));
      await stored(run, 'web');
      let web = await kill(run, 'Web');
      assert.ok(await run.waitFor((r) => pageEvals(r).length === 2), run.lines().join('\n'));
      const [first, second] = pageEvals(run);
      assert.deepEqual(second.settings, first.settings, 'the settings are untouched');
      assert.equal(second.shell, 'object', 'the bridge is back');
      assert.deepEqual(run.lines().filter((l) => l.startsWith('ended ')), ['ended web']);

      // Again at once: no loop, the notice in place of the page.
      web = await kill(run, 'Web', web);
      assert.ok(await run.waitFor((r) => r.lines().includes('crash notice shown'), 20000), run.lines().join('\n'));
      let button = await buttonDrawn(run, 'crash reload');
      assert.equal(textColourAbove(button, path.join(work, 'crash-notice.png')), '229,229,234',
        'the notice is readable on the dark window');

      // An end of the network process behind the notice loads nothing.
      const before = run.lines().length;
      await kill(run, 'Network');
      assert.ok(await run.waitFor((r) => r.lines().includes('ended network'), 20000), run.lines().join('\n'));
      await sleep(1500); // a reload would have begun by now
      assert.ok(!run.lines().slice(before).some((l) => l.startsWith('load') || l.startsWith('reload ')),
        'nothing loads behind the notice');

      // The notice's reload with the pointer shows the page again.
      run.setEval(probe('clicked'));
      input(run, 'mousemove', String(button[0]), String(button[1]), 'click', '1');
      const clicked = await run.result((e) => e.mark === 'clicked');
      assert.deepEqual(clicked.settings, first.settings);
      assert.ok(run.lines().indexOf('page shown') < run.lines().indexOf('reload asked'));

      // A crash soon after the user's reload brings the notice back at once; its
      // button has the focus, so the keyboard reloads too.
      await kill(run, 'Web', web);
      assert.ok(await run.waitFor((r) => count(r, 'crash notice shown') === 2, 20000), run.lines().join('\n'));
      button = await buttonDrawn(run, 'crash reload', 1);
      run.setEval(probe('keyed'));
      input(run, 'key', 'Return');
      const keyed = await run.result((e) => e.mark === 'keyed');
      assert.deepEqual(keyed.settings, first.settings);
      assert.equal(count(run, 'page shown'), 2);
      assert.ok(!run.lines().includes('page loaded out of sight'), 'the page never loads behind the notice');
      assert.ok(!run.lines().includes('hang notice shown'));
      assert.equal(run.child.exitCode, null, 'the program runs on');
    } finally {
      await run.stop();
    }
  });

for (const [label, assetDelay] of [['while the page loads', 2500], ['with the page shown', 0]]) {
  test(`an ended network process reloads the page (${label})`, { timeout: 90000 }, async () => {
    const run = launch(`net-${assetDelay}`, { evalScript: probe('page'), assetDelay });
    try {
      // Settings written just before the end may be lost with the process that
      // stores them; those it has written to its store are kept. While the page loads:
      // its first file has been asked for and is held back.
      if (!assetDelay) {
        assert.ok(await run.waitFor((r) => pageEvals(r).length === 1));
        await stored(run, `net-${assetDelay}`);
      } else {
        assert.ok(await run.waitFor((r) => r.lines().some((l) => l.startsWith('mark asked for /')), 20000), run.lines().join('\n'));
      }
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

test('two ends of the network process a few seconds apart reload quietly, with no notice', { timeout: 90000 },
  async () => {
    const run = launch('net-twice', { evalScript: probe('page') });
    try {
      assert.ok(await run.waitFor((r) => pageEvals(r).length === 1));
      await stored(run, 'net-twice');
      const net = await kill(run, 'Network');
      const firstEnd = Date.now();
      assert.ok(await run.waitFor((r) => pageEvals(r).length === 2, 30000), run.lines().join('\n'));
      await kill(run, 'Network', net);
      const apart = Date.now() - firstEnd;
      assert.ok(await run.waitFor((r) => pageEvals(r).length === 3, 30000), run.lines().join('\n'));
      assert.deepEqual(run.lines().filter((l) => l.startsWith('ended ') || l.startsWith('reload ')),
        ['ended network', 'reload after network end', 'ended network', 'reload after network end'],
        `ends ${apart} ms apart`);
      assert.ok(!run.lines().includes('crash notice shown'));
      const evals = pageEvals(run);
      assert.deepEqual(evals[2].settings, evals[0].settings);
      assert.equal(evals[2].shell, 'object');
    } finally {
      await run.stop();
    }
  });
