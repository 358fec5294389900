// The real program under X with a window manager: window, page, init scripts,
// storage across restarts, the navigation guard and the start-up failure.
// Needs DISPLAY (an Xvfb with openbox) and the test-hook build in PV_TEST_PROGRAM.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch as start, PROGRAM, sleep } from './launch.js';

const SHIPPED = process.env.PV_PROGRAM;

let work;
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-program-')); });
after(() => { rmSync(work, { recursive: true, force: true }); });
const launch = (name, opts) => start(work, name, opts);

function x(cmd, ...args) {
  return execFileSync(cmd, args, { encoding: 'utf8', env: process.env }).trim();
}

// The program's visible window, once it is mapped (xdotool waits for it).
function findWindow(pid, ms = 20000) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8', timeout: ms },
      (err, out) => (err ? reject(new Error('no window: ' + err.message)) : resolve(out.trim().split('\n').pop())));
  });
}

// Calls commands through the shell's bridge and records how each ends.
const PROBE = `async function probeBridge() {
  const call = (cmd, args) => window.__shell.invoke(cmd, args).then((v) => ({ ok: v }), (e) => ({ err: String(e && e.message) }));
  const out = {};
  for (const [name, cmd, args] of [
    ['title', 'window.title'], ['version', 'app.version'], ['name', 'app.name'],
    ['maximized', 'window.is_maximized'], ['setTitle', 'window.set_title', { title: 'x' }],
    ['exit', 'app.exit'], ['openPath', 'opener.open_path', { path: '/etc' }],
    ['openFile', 'opener.open_url', { url: 'file:///etc/passwd' }],
    ['openMail', 'opener.open_url', { url: 'mailto:crew@example.org' }],
    ['openUnreadable', 'opener.open_url', { url: 'https:no host' }],
    ['openLone', 'opener.open_url', { url: 'https://example.org/\\uD800' }],
    ['theme', 'window.theme'], ['unknown', 'no_such_command'], ['multipleWindows', 'app.supports_multiple_windows'],
    ['bhOutside', 'bh_fetch', { url: 'https://example.org/', method: 'GET' }],
  ]) out[name] = await call(cmd, args);
  // A caller without the bridge's key (as any frame could be) is refused.
  out.forged = await window.webkit.messageHandlers.shellInvoke.postMessage({ key: 'guess', cmd: 'app.name', args: {} })
    .then((v) => ({ ok: v }), (e) => ({ err: String(e && e.message) }));
  return out;
}`;

// Walks the page through reloads, a frame, storage and an outside navigation;
// every step logs what it saw.
const WALK = `return (async () => {
  const step = Number(sessionStorage.getItem('t.step') || 0);
  const obs = { step, href: location.href, initRuns: window.__initRuns, addon: window.__pintrelWin,
    stored: localStorage.getItem('pv.probe'), frameRuns: sessionStorage.getItem('t.frame'), title: document.title, lang: navigator.language };
  if (location.pathname !== '/pintrel-venly/index.html') return obs;
  const next = (n, fn, ms = 300) => { sessionStorage.setItem('t.step', String(n)); setTimeout(fn, ms); };
  if (step === 0) {
    obs.bridge = await probeBridge();
    if (!localStorage.getItem('pv.probe')) localStorage.setItem('pv.probe', 'kept-' + Date.now());
    next(1, () => location.reload());
  } else if (step === 1) {
    const f = document.createElement('iframe');
    f.srcdoc = '<p>frame</p>';
    f.onload = () => { sessionStorage.setItem('t.frame', String(f.contentWindow.__initRuns)); next(2, () => location.reload(), 50); };
    document.body.appendChild(f);
  } else if (step === 2) {
    next(3, () => { location.href = 'https://outside.example/path?q=1#frag'; setTimeout(() => location.reload(), 2500); });
  }
  return obs;
})();
${PROBE}`;

const COUNT_INIT = 'window.__initRuns = (window.__initRuns || 0) + 1;';

test('window, page, init scripts, frames, storage and the guard', { timeout: 120000 }, async () => {
  const dataHome = path.join(work, 'shared-data');
  const run = launch('first', { evalScript: WALK, initScript: COUNT_INIT, dataHome });
  try {
    const win = await findWindow(run.child.pid);
    assert.equal(x('xdotool', 'getwindowname', win), 'Pintrel Venly');

    assert.ok(await run.waitFor((r) => r.evals().some((e) => e.step === 3)), 'the walk reached its last step:\n' + run.lines().join('\n'));
    const loads = run.lines().filter((l) => l.startsWith('load '));
    assert.deepEqual(loads.slice(0, 2), ['load app://localhost/', 'load app://localhost/pintrel-venly/index.html'],
      'the window opens the origin root, whose forwarder sends it on to the page');

    const ev = run.evals().filter((e) => e.href.endsWith('/pintrel-venly/index.html'));
    for (const e of ev) {
      assert.equal(e.initRuns, 1, 'the init script ran once in this document');
      assert.equal(e.addon, 1, 'the add-on ran');
      assert.equal(e.title, 'Pintrel Venly – Ostrivane');
    }
    assert.deepEqual(ev.slice(0, 4).map((e) => e.step), [0, 1, 2, 3]);
    assert.equal(ev.find((e) => e.step === 3).frameRuns, 'undefined', 'no init script in frames');

    assert.equal(ev[0].lang, 'de-DE', 'the German page gets German controls (date field) on any system');
    const b = ev[0].bridge;
    assert.deepEqual(b.title, { ok: 'Pintrel Venly' });
    assert.deepEqual(b.version, { ok: '1.0.0' });
    assert.deepEqual(b.name, { ok: 'Pintrel Venly' });
    assert.deepEqual(b.maximized, { ok: true });
    assert.match(b.setTitle.err, /not allowed/);
    assert.match(b.exit.err, /not allowed/);
    assert.match(b.openPath.err, /not allowed/);
    assert.match(b.openFile.err, /not allowed/);
    assert.deepEqual(b.openMail, { ok: null });
    assert.match(b.openUnreadable.err, /not allowed/);
    assert.match(b.openLone.err, /^invalid args `url` for command `opener.open_url`: not valid Unicode/);
    assert.match(b.theme.err, /not available/);
    assert.match(b.unknown.err, /not found/);
    assert.deepEqual(b.multipleWindows, { ok: false }, 'one window, and closing it ends the program');
    assert.deepEqual(b.bhOutside, { err: 'nicht erlaubt' });
    assert.match(b.forged.err, /refused/);

    // The outside address goes to the opener once; the window stays and reloads its page.
    assert.ok(await run.waitFor((r) => r.evals().filter((e) => e.step === 3).length >= 2, 10000), run.lines().join('\n'));
    const opens = run.lines().filter((l) => l.startsWith('open '));
    assert.deepEqual(opens, ['open mailto:crew@example.org', 'open https://outside.example/path?q=1#frag']);
    assert.ok(!run.lines().some((l) => l.startsWith('load https://outside')), 'never shown in the window');

    // Maximized by the window manager, with a minimum size of 960 x 600.
    const state = x('xprop', '-id', win, '_NET_WM_STATE');
    assert.match(state, /_NET_WM_STATE_MAXIMIZED_VERT/);
    assert.match(state, /_NET_WM_STATE_MAXIMIZED_HORZ/);
    const hints = x('xprop', '-id', win, 'WM_NORMAL_HINTS');
    assert.match(hints, /minimum size: 960 by 600/);
    const geo = x('xdotool', 'getwindowgeometry', win);
    const [, w, h] = geo.match(/Geometry: (\d+)x(\d+)/);
    assert.ok(Number(w) >= 1800 && Number(h) >= 900, `fills the screen: ${geo}`);
    x('xdotool', 'windowsize', win, '400', '300');
    await sleep(500);
    const [, w2, h2] = x('xdotool', 'getwindowgeometry', win).match(/Geometry: (\d+)x(\d+)/);
    assert.ok(Number(w2) >= 960 && Number(h2) >= 600, `not smaller than 960x600: ${w2}x${h2}`);

    const stored = ev[0].stored;
    await run.stop();

    // Local storage survives a restart.
    const again = launch('second', { evalScript: WALK, dataHome });
    try {
      assert.ok(await again.waitFor((r) => r.evals().some((e) => e.step === 0)));
      const first = again.evals().find((e) => e.step === 0);
      assert.ok(first.stored && first.stored.startsWith('kept-'));
      assert.equal(first.stored, stored ?? first.stored);
    } finally {
      await again.stop();
    }
  } finally {
    await run.stop();
  }
});

test('the window shows its dark background before the page paints', { timeout: 60000 }, async () => {
  const run = launch('dark', { assetDelay: 4000 });
  try {
    const win = await findWindow(run.child.pid);
    const shot = path.join(work, 'dark.png');
    const middle = () => {
      x('import', '-window', win, shot);
      return x('convert', shot, '-gravity', 'center', '-crop', '200x200+0+0', '+repage', '-format', '%[fx:int(255*mean.r)],%[fx:int(255*mean.g)],%[fx:int(255*mean.b)]', 'info:');
    };
    // Once painted (a new window's content is black until then) and alike in two looks.
    let out = middle();
    for (const end = Date.now() + 20000; Date.now() < end;) {
      await sleep(100);
      const again = middle();
      if (again === out && out !== '0,0,0') break;
      out = again;
    }
    assert.equal(out, '28,28,30', 'the middle of the window is #1C1C1E');
  } finally {
    await run.stop();
  }
});

test('without a display the program ends abnormally with its start-up message', { timeout: 30000 }, async () => {
  for (const program of [PROGRAM, SHIPPED].filter(Boolean)) {
    const child = spawn(program, [], { env: { PATH: process.env.PATH, HOME: work }, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const { code, signal } = await new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
    assert.ok(signal === 'SIGABRT' || (code !== 0 && code !== null), `abnormal end: ${code} ${signal}`);
    assert.match(err, /Pintrel App konnte nicht gestartet werden: \S/);
  }
});

// The test build steers the program through PV_TEST_* variables (tests and
// benchmarks rely on each of these); the shipped program knows none of them.
test('the test hooks are in the test build alone', { skip: !SHIPPED && 'PV_PROGRAM not set' }, () => {
  const hooks = ['PV_TEST_LOG', 'PV_TEST_EVAL', 'PV_TEST_INIT', 'PV_TEST_PRINT_PDF', 'PV_TEST_ASSET_DELAY_MS',
    'PV_TEST_IGNORE_TLS', 'PV_TEST_CACHE_MODEL', 'PV_TEST_MEMORY_LIMIT', 'PV_TEST_HW_ACCEL',
    'PV_TEST_PORTAL_CA', 'PV_TEST_PORTAL_CONNECT'];
  const testBuild = readFileSync(PROGRAM, 'latin1');
  for (const name of hooks) assert.ok(testBuild.includes(name + '\0'), `the test build reads ${name}`);
  assert.ok(!readFileSync(SHIPPED, 'latin1').includes('PV_TEST_'), 'the shipped program names no test hook');
});
