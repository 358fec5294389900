// A page whose web process does not answer, in the real program: a script that
// never ends, or a stopped process. A notice over the page says so after a few
// seconds and offers a reload, pressed with the pointer or the keyboard; the
// kept settings stay; a process that answers again takes the notice away.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch as start, sleep } from './launch.js';
import { buttonDrawn, engineProcess, input, pageEvals, probe, textColourAbove } from './engine.js';

let work;
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-hang-')); });
after(() => { rmSync(work, { recursive: true, force: true }); });
const launch = (name, opts) => start(work, name, opts);

const NOTICE_TEXT = '229,229,234'; // the notices' light grey (#E5E5EA)
const count = (run, line) => run.lines().filter((l) => l === line).length;

test('a script that never ends: the notice comes, and its reload brings the page back', { timeout: 150000 },
  async () => {
    const run = launch('endless', { evalScript: probe('first', { hang: true }) });
    try {
      const first = await run.result((e) => e.mark === 'first');
      assert.ok(await run.waitFor((r) => count(r, 'hang notice shown') === 1, 40000), run.lines().join('\n'));
      assert.equal(run.child.exitCode, null, 'the program runs on');
      let button = await buttonDrawn(run, 'hang reload');
      assert.equal(textColourAbove(button, path.join(work, 'hang-notice.png')), NOTICE_TEXT, 'the notice is readable');

      // The pointer: the page comes back (and runs into the endless script once more).
      run.setEval(probe('clicked', { hang: true }));
      input(run, 'mousemove', String(button[0]), String(button[1]), 'click', '1');
      const clicked = await run.result((e) => e.mark === 'clicked');
      assert.equal(clicked.shell, 'object', 'the bridge is back');
      assert.deepEqual(clicked.settings, first.settings, 'the settings are untouched');
      assert.ok(run.lines().includes('web process ended by the shell'), 'the hung process was ended for the reload');
      assert.ok(run.lines().indexOf('hang notice hidden') < run.lines().indexOf('reload asked'));

      // The keyboard: Alt and the button's access key.
      assert.ok(await run.waitFor((r) => count(r, 'hang notice shown') === 2, 40000), run.lines().join('\n'));
      button = await buttonDrawn(run, 'hang reload', 1);
      run.setEval(probe('keyed'));
      input(run, 'key', 'alt+n');
      const keyed = await run.result((e) => e.mark === 'keyed');
      assert.deepEqual(keyed.settings, first.settings);
      assert.equal(count(run, 'hang notice hidden'), 2);
      assert.equal(count(run, 'reload asked'), 2);
      assert.ok(!run.lines().some((l) => l.startsWith('ended ') || l === 'crash notice shown'),
        'the shell\'s own end of a process is no crash');
      assert.ok(!run.lines().includes('page loaded out of sight'));
    } finally {
      await run.stop();
    }
  });

test('a stopped web process: the notice comes, and goes when the process runs again', { timeout: 90000 }, async () => {
  const run = launch('stopped', { evalScript: probe('loaded') });
  let web = null;
  try {
    await run.result((e) => e.mark === 'loaded');
    web = engineProcess(run.child.pid, 'Web');
    assert.ok(web, 'a web process runs');
    process.kill(web, 'SIGSTOP');
    // A user moves to the page and clicks on it; the engine sends no further
    // mouse event to a process that left the movement unanswered.
    input(run, 'mousemove', '900', '600', 'click', '1');
    assert.ok(await run.waitFor((r) => r.lines().includes('hang notice shown'), 40000), run.lines().join('\n'));
    const button = await buttonDrawn(run, 'hang reload');
    assert.equal(textColourAbove(button, path.join(work, 'stopped-notice.png')), NOTICE_TEXT);
    const loads = run.lines().filter((l) => l.startsWith('load ')).length;

    process.kill(web, 'SIGCONT');
    assert.ok(await run.waitFor((r) => r.lines().includes('hang notice hidden'), 20000), run.lines().join('\n'));
    assert.ok(run.lines().includes('web process answers'));
    assert.equal(run.lines().filter((l) => l.startsWith('load ')).length, loads, 'no reload');
    assert.ok(!run.lines().some((l) => l.startsWith('reload') || l.startsWith('ended ')));
    assert.equal(engineProcess(run.child.pid, 'Web'), web, 'the same web process runs on');
    assert.equal(pageEvals(run).length, 1);
  } finally {
    if (web) try { process.kill(web, 'SIGCONT'); } catch { /* gone */ }
    await run.stop();
  }
});

test('a page that waits for the print dialog is not taken for a hung one', { timeout: 90000 }, async () => {
  const run = launch('print', { evalScript: `if (location.pathname !== '/pintrel-venly/index.html') return {};
    setTimeout(() => window.print(), 300);
    return { mark: 'printing' };` });
  try {
    await run.result((e) => e.mark === 'printing');
    assert.ok(await run.waitFor((r) => r.lines().some((l) => l.startsWith('print-name ')), 30000), run.lines().join('\n'));
    // The page's script waits while the dialog is open; the notice would have
    // come within six seconds.
    await sleep(9000);
    assert.ok(!run.lines().includes('web process does not answer'), run.lines().join('\n'));
    assert.ok(!run.lines().includes('hang notice shown'));
  } finally {
    await run.stop();
  }
});
