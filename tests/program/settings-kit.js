// What the tests of kept settings share: picks to keep, the engine's store and its copy
// in the data folder, runs of the real program that show and change them, and private
// mount namespaces for read-only and full file systems.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, sleep, within } from './launch.js';

export const FOLDER = 'de.ostrivane.pintrelvenly';
export const STORE = 'localstorage/app_localhost_0.localstorage';
export const COPY = 'settings-copy.localstorage';
const picks = (names, from) => Object.fromEntries(names.map((n, i) => [
  `n${from + i}`, { n, lat: 52.01 + i / 100, lon: 8.52, c: 'architektur', city: 'Bielefeld', region: 'NRW', wd: '', wp: '' }]));
export const PICKS = picks(['Sparrenburg', 'Kunsthalle', 'Obersee', 'Ravensberger Spinnerei'], 1001);
export const OTHER = picks(['Johannisberg', 'Tierpark Olderdissen'], 2001);
export const KEPT = Object.keys(PICKS).sort();
export const OTHER_KEPT = Object.keys(OTHER).sort();

export const dataOf = (home) => path.join(home, FOLDER);
export const localSh = (script) => execFileSync('sh', ['-c', script], { encoding: 'utf8' });

// The ids of the picks a store file holds; null when it holds none or cannot be read.
// `sh` runs a shell line where the file can be seen (inside a mount namespace).
export function storedPicks(file, sh = localSh) {
  const hex = sh(`sqlite3 'file:${file}?mode=ro' "SELECT hex(value) FROM ItemTable WHERE key = 'pv.favs'" 2>/dev/null || true`).trim();
  if (!hex) return null;
  try {
    return Object.keys(JSON.parse(Buffer.from(hex, 'hex').toString('utf16le'))).sort();
  } catch {
    return null;
  }
}

// Waits until the store file holds exactly the picks `want`.
export async function untilStored(file, want, sh = localSh, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (JSON.stringify(storedPicks(file, sh)) === JSON.stringify(want)) return true;
    await sleep(100);
  }
  return false;
}

// The store of the private folder that the run `pid` gave the engine.
export function privateStore(pid) {
  const dir = readdirSync(tmpdir()).find((n) => n.startsWith(`pintrel-venly-${pid}-`));
  return dir ? path.join(tmpdir(), dir, STORE) : '';
}

// Processes whose parent is `pid` (the engine's), and a wait until they have ended.
export const childrenOf = (pid) => execFileSync('ps', ['-eo', 'pid=,ppid='], { encoding: 'utf8' }).trim().split('\n')
  .map((l) => l.trim().split(/\s+/).map(Number)).filter(([, ppid]) => ppid === pid).map(([p]) => p);
async function untilGone(pids, ms = 15000) {
  const end = Date.now() + ms;
  const alive = (p) => {
    try { return !/^Z/.test(execFileSync('ps', ['-o', 'stat=', '-p', String(p)], { encoding: 'utf8' }).trim()); } catch { return false; }
  };
  while (Date.now() < end && pids.some(alive)) await sleep(100);
}

export function windowOf(run) {
  return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(run.child.pid)], { encoding: 'utf8' })
    .trim().split('\n').pop();
}

// Closes the window as a user does (the window manager's close) and waits until the
// program has ended cleanly and the engine's processes after it.
export async function closeWindow(run, name) {
  const engine = childrenOf(run.child.pid);
  execFileSync('xdotool', ['windowactivate', '--sync', windowOf(run), 'key', 'alt+F4']);
  const end = await within(run.exited, 10000);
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

// One run of the program (its files in `work`): reports what the page showed at start. A run that writes
// picks ends once the engine's store holds them (`storeOf` names that store: by
// default the one in the data folder).
export async function session(work, name, { dataHome, cacheHome, wrap = [], write = null, storeOf = null, sh = localSh }) {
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
export async function namespace(setup) {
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
