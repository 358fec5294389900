// One program per data folder, in the real program under Xvfb. A second start on a
// folder in use never opens a page on it: over a session bus it hands over (the
// first window comes to the front) and ends; without one, or on another bus, it
// says in a message dialog that the program is already open and ends when the
// user closes that. The first program works on and keeps its picks. Programs on
// different folders run side by side on one display and one bus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { launch as start, within } from './launch.js';

const run = promisify(execFile);

let work;
const buses = [];
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-single-')); });
after(() => {
  for (const bus of buses) bus.kill();
  rmSync(work, { recursive: true, force: true, maxRetries: 10 }); // engine processes may still be ending
});

// A private session bus with nothing on it and no services it could start.
async function sessionBus(name) {
  const conf = path.join(work, `${name}.conf`);
  writeFileSync(conf, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${path.join(work, `${name}.socket`)}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`);
  const child = spawn('dbus-daemon', [`--config-file=${conf}`, '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  buses.push(child);
  const address = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(out.split('\n')[0]); });
    child.on('exit', () => reject(new Error('the session bus did not start')));
  });
  return address;
}

// The environment of a program without a session bus: no address, and no socket in
// the runtime folder where one is looked for when the address is not set.
function noBus() {
  const runtime = path.join(work, `runtime-${Math.random().toString(36).slice(2)}`);
  mkdirSync(runtime, { mode: 0o700 });
  return { DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: runtime };
}
const onBus = (address) => ({ DBUS_SESSION_BUS_ADDRESS: address });
// An address at which no bus answers: a stale one.
const staleBus = () => ({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(work, 'no-bus.socket')}` });
// Where the address is not set, GLib starts a bus for the X display when it finds
// dbus-launch; then programs on that display share one.
const autolaunch = (() => {
  try { execFileSync('sh', ['-c', 'command -v dbus-launch'], { stdio: 'ignore' }); return true; } catch { return false; }
})();

const PICK = (n, i) => ({ n, lat: 52.01 + i / 100, lon: 8.52, c: 'architektur', city: 'Bielefeld', region: 'NRW', wd: '', wp: '' });
const FIRST = { n2001: PICK('Sparrenburg', 0) };
const BOTH = { ...FIRST, n2002: PICK('Obersee', 1) };

// The first program's page: keeps one pick, then (reloaded, so that the page holds it)
// reports; on F9 it keeps a second pick and reports again after a reload. It loads
// again on F8, which the test presses once the engine's store on disk holds the change.
const FIRST_PAGE = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  const step = Number(sessionStorage.getItem('t.step') || 0);
  addEventListener('keydown', (e) => {
    if (e.key !== 'F8') return;
    sessionStorage.setItem('t.step', String(step + 1));
    location.reload();
  }, true);
  if (step === 0) {
    localStorage.setItem('pv.favs', ${JSON.stringify(JSON.stringify(FIRST))});
    return { step };
  }
  if (step === 1) addEventListener('keydown', (e) => {
    if (e.key === 'F9') localStorage.setItem('pv.favs', ${JSON.stringify(JSON.stringify(BOTH))});
  }, true);
  return { step, favs: Object.keys(JSON.parse(localStorage.getItem('pv.favs') || '{}')).sort(),
    count: document.getElementById('pdfN').textContent };
`;
const READ_PAGE = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  return { favs: Object.keys(JSON.parse(localStorage.getItem('pv.favs') || '{}')).sort() };
`;

const launch = (name, opts) => start(work, name, { ...opts, env: { NO_AT_BRIDGE: '1', ...opts.env } });
const instanceLines = (p) => p.lines().filter((l) => l.startsWith('instance '));
const openedPage = (p) => p.lines().some((l) => l.startsWith('load ') || l.startsWith('mark web context made'));

// The visible top-level window of process `pid`, once it is mapped.
async function windowOf(pid) {
  const { stdout } = await run('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(pid)], { timeout: 30000 });
  return stdout.trim().split('\n').pop();
}
const xdo = (...args) => run('xdotool', args, { timeout: 15000 });
// Presses `key` in window `win` once it has the keyboard.
async function pressIn(win, key) {
  await xdo('windowactivate', '--sync', win);
  await until(async () => (await xdo('getwindowfocus')).stdout.trim() === win, 15000, `window ${win} has the keyboard`);
  await xdo('key', key);
}
async function until(pred, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await pred()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out: ${what}`);
}
async function ended(p, what) {
  const end = await within(p.exited, 30000);
  assert.ok(end, `${what} ended`);
  return end;
}

// The engine's processes of program `pid` (they outlive it by a moment).
function helpersOf(pid) {
  return execFileSync('ps', ['-eo', 'pid=,ppid='], { encoding: 'utf8' }).trim().split('\n')
    .map((l) => l.trim().split(/\s+/).map(Number)).filter(([, ppid]) => ppid === pid).map(([p]) => p);
}
const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

// The picks that the engine's store in `dataHome` holds (null while it holds none).
async function storedPicks(dataHome) {
  const store = path.join(dataHome, 'de.ostrivane.pintrelvenly/localstorage/app_localhost_0.localstorage');
  const { stdout } = await run('sh', ['-c',
    `sqlite3 'file:${store}?mode=ro' "SELECT hex(value) FROM ItemTable WHERE key = 'pv.favs'" 2>/dev/null || true`]);
  try {
    return Object.keys(JSON.parse(Buffer.from(stdout.trim(), 'hex').toString('utf16le'))).sort();
  } catch {
    return null;
  }
}
const untilStored = (dataHome, picks) => until(async () => JSON.stringify(await storedPicks(dataHome)) ===
  JSON.stringify(Object.keys(picks).sort()), 20000, 'the engine wrote the picks to its store');

// Starts the first program on `dataHome` and waits until its page holds the first pick.
async function first(name, dataHome, { env, bus }) {
  const p = launch(name, { dataHome, env, evalScript: FIRST_PAGE });
  await p.result((e) => e.step === 0, 60000);
  const win = await windowOf(p.child.pid);
  await untilStored(dataHome, FIRST);
  await xdo('windowactivate', '--sync', win, 'key', 'F8');
  const shown = await p.result((e) => e.step === 1, 60000);
  assert.deepEqual(shown.favs, Object.keys(FIRST));
  assert.equal(shown.count, '1');
  assert.deepEqual(instanceLines(p), [`instance first, ${bus ? 'on the bus' : 'no bus'}, folder locked`]);
  return { p, win };
}

// The first program takes a second pick (real input), closes as a user closes it,
// and a later start on the folder finds both picks.
async function worksOn({ p, win }, dataHome) {
  await xdo('windowactivate', '--sync', win, 'key', 'F9');
  await untilStored(dataHome, BOTH);
  await xdo('windowactivate', '--sync', win, 'key', 'F8');
  const again = await p.result((e) => e.step === 2, 30000);
  assert.deepEqual(again.favs, Object.keys(BOTH).sort());
  assert.equal(again.count, '2');
  const helpers = helpersOf(p.child.pid);
  await xdo('windowactivate', '--sync', win, 'key', 'alt+F4');
  assert.equal((await ended(p, 'the first program')).code, 0, p.stderr());
  await until(() => helpers.every((h) => !alive(h)), 15000, 'the engine of the first program ended');
  const later = launch(`${path.basename(dataHome)}-later`, { dataHome, env: noBus(), evalScript: READ_PAGE });
  try {
    assert.deepEqual((await later.result((e) => 'favs' in e)).favs, Object.keys(BOTH).sort());
  } finally {
    await later.stop();
  }
}

// The bus that dbus-launch starts for the X display, as GLib does where no address
// is set; started here first, so that the test knows its process and ends it.
async function autolaunchedBus() {
  const home = path.join(work, 'autolaunch-home');
  mkdirSync(home, { recursive: true });
  const machine = ['/var/lib/dbus/machine-id', '/etc/machine-id'].map((f) => { try { return readFileSync(f, 'utf8').trim(); } catch { return ''; } })
    .find(Boolean);
  const { stdout } = await run('dbus-launch', [`--autolaunch=${machine}`, '--sh-syntax'], { env: { ...process.env, HOME: home }, timeout: 15000 });
  const pid = Number(/DBUS_SESSION_BUS_PID=(\d+)/.exec(stdout)[1]);
  // dbus-launch stays, holding the display's bus address, until it is ended too.
  const launchers = () => readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'dbus-launch' &&
        readFileSync(`/proc/${p}/environ`, 'utf8').split('\0').includes(`HOME=${home}`);
    } catch { return false; }
  }).map(Number);
  buses.push({ kill: () => { for (const p of [pid, ...launchers()]) try { process.kill(p, 'SIGTERM'); } catch { /* gone */ } } });
  return { ...noBus(), HOME: home };
}

const HANDOVER = [
  ['a session bus', async () => onBus(await sessionBus('bus')), {}],
  ['the bus started for the display where no address is set', autolaunchedBus,
    { skip: !autolaunch && 'no dbus-launch here: no bus is started for the display' }],
];
for (const [i, [label, busEnv, opts]] of HANDOVER.entries()) {
  test(`over ${label}, a second start on the folder brings the first window to the front and ends`, { timeout: 180000, ...opts }, async () => {
    const bus = await busEnv();
    const dataHome = path.join(work, `bus-${i}`);
    const a = await first(`bus-${i}-first`, dataHome, { env: bus, bus: true });
    try {
      await xdo('windowminimize', '--sync', a.win);
      const b = launch(`bus-${i}-second`, { dataHome, env: bus });
      const end = await ended(b, 'the second start');
      assert.equal(end.code, 0, b.stderr());
      assert.deepEqual(instanceLines(b), ['instance handed over']);
      assert.ok(!openedPage(b), 'the second start made no web context and loaded no page:\n' + b.lines().join('\n'));

      assert.ok(await a.p.waitFor((p) => p.lines().includes('instance activated')), a.p.lines().join('\n'));
      await until(async () => (await xdo('getactivewindow')).stdout.trim() === a.win &&
        !(await run('xprop', ['-id', a.win, '_NET_WM_STATE'])).stdout.includes('HIDDEN'), 15000,
      'the first window is shown and active');
      await worksOn(a, dataHome);
    } finally {
      await a.p.stop();
    }
  });
}

// Second starts that cannot reach the first: the folder's lock tells them.
// Each side: no bus, a stale address, or the test's bus ('bus').
const UNREACHABLE = [
  ['no session bus (no address set)', noBus, noBus, { skip: autolaunch && 'dbus-launch would start a bus for the display' }],
  ['a stale bus address', staleBus, staleBus, {}],
  ['the first on a bus, the second without', 'bus', noBus, {}],
  ['the first without a bus, the second on one', noBus, 'bus', {}],
];
for (const [i, [label, firstEnv, secondEnv, opts]] of UNREACHABLE.entries()) {
  test(`${label}: a second start on the folder says the program is open, and ends`, { timeout: 180000, ...opts }, async () => {
    const address = firstEnv === 'bus' || secondEnv === 'bus' ? await sessionBus(`open-${i}`) : null;
    const envOf = (e) => (e === 'bus' ? onBus(address) : e());
    const dataHome = path.join(work, `open-${i}`);
    const a = await first(`open-${i}-first`, dataHome, { env: envOf(firstEnv), bus: firstEnv === 'bus' });
    try {
      const b = launch(`open-${i}-second`, { dataHome, env: envOf(secondEnv) });
      const dialog = await windowOf(b.child.pid);
      assert.equal((await xdo('getwindowname', dialog)).stdout.trim(), 'Pintrel Venly');
      assert.deepEqual(instanceLines(b).filter((l) => !l.startsWith('instance not registered')),
        ['instance already open: Pintrel Venly ist bereits geöffnet. | Bitte wechseln Sie zum Fenster des Programms.']);
      assert.match(b.stderr(), /Pintrel Venly ist bereits geöffnet\./);
      await pressIn(dialog, 'Return');
      assert.equal((await ended(b, 'the second start')).code, 1);
      assert.ok(!openedPage(b), 'the second start made no web context and loaded no page:\n' + b.lines().join('\n'));
      assert.ok(!a.p.lines().includes('instance activated'));
      await worksOn(a, dataHome);
    } finally {
      await a.p.stop();
    }
  });
}

test('two starts on one folder at the same moment open one page', { timeout: 180000 }, async () => {
  for (const [label, env] of [['one bus', onBus(await sessionBus('race'))], ['no bus', noBus()]]) {
    const name = `race-${label.replace(' ', '-')}`;
    const dataHome = path.join(work, name);
    const both = [1, 2].map((i) => launch(`${name}-${i}`, { dataHome, env }));
    try {
      await until(() => both.every((p) => instanceLines(p).some((l) => !l.startsWith('instance not registered'))),
        60000, `${label}: both starts decided`);
      const firsts = both.filter((p) => instanceLines(p).some((l) => l.startsWith('instance first')));
      assert.equal(firsts.length, 1, `${label}: one first program`);
      const second = both.find((p) => p !== firsts[0]);
      if (instanceLines(second).some((l) => l.startsWith('instance already open'))) {
        // The first program's window, mapped after the message, would take the keyboard
        // from it: the key goes once both are up.
        await windowOf(firsts[0].child.pid);
        await pressIn(await windowOf(second.child.pid), 'Return');
      }
      await ended(second, `${label}: the second start`);
      assert.ok(await firsts[0].waitFor((p) => p.lines().includes('load app://localhost/pintrel-venly/index.html'), 60000));
      assert.ok(!openedPage(second), `${label}: the second start loaded no page`);
    } finally {
      for (const p of both) await p.stop();
    }
  }
});

test('programs on different folders run side by side, on one bus and without one', { timeout: 180000 }, async () => {
  const address = await sessionBus('side');
  for (const [label, env] of [['one bus', () => onBus(address)], ['no bus', noBus]]) {
    const name = `side-${label.replace(' ', '-')}`;
    const both = [1, 2].map((i) => launch(`${name}-${i}`, { dataHome: path.join(work, `${name}-${i}`), env: env() }));
    try {
      for (const p of both) {
        assert.ok(await p.waitFor((q) => q.lines().includes('load app://localhost/pintrel-venly/index.html'), 60000),
          `${label}: both pages load:\n${p.lines().join('\n')}`);
        assert.equal(instanceLines(p)[0], `instance first, ${label === 'one bus' ? 'on the bus' : 'no bus'}, folder locked`);
        await windowOf(p.child.pid);
      }
    } finally {
      for (const p of both) await p.stop();
    }
  }
});
