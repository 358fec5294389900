// The engine's helper processes of a running program, the notices the window
// shows in place of or over its page, and the page's kept settings.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

// The pid of the program's engine process of the given kind ('Web' or 'Network').
export function engineProcess(pid, kind) {
  const rows = execFileSync('ps', ['-eo', 'pid=,ppid=,comm='], { encoding: 'utf8' }).trim().split('\n')
    .map((l) => l.trim().split(/\s+/));
  const row = rows.find(([, ppid, comm]) => Number(ppid) === pid && comm.startsWith(`WebKit${kind}`));
  return row ? Number(row[0]) : null;
}

// Waits for the program's process of that kind (other than `not`) and sends it `signal`.
export async function signalEngine(run, kind, signal, not = null) {
  let p = null;
  await run.waitFor(() => (p = engineProcess(run.child.pid, kind)) !== null && p !== not, 20000);
  assert.ok(p && p !== not, `a ${kind} process runs`);
  process.kill(p, signal);
  return p;
}

// Evaluated after each load: writes a setting once and reports every setting as
// it is, with `mark`; with `hang`, the page's script then runs for ever.
export const probe = (mark, { hang = false } = {}) => `
if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
if (!localStorage.getItem('pv.crashProbe')) localStorage.setItem('pv.crashProbe', 'kept-' + Date.now());
const all = {};
for (let i = 0; i < localStorage.length; i++) all[localStorage.key(i)] = localStorage.getItem(localStorage.key(i));
${hang ? 'setTimeout(() => { for (;;) {} }, 200);' : ''}
return { mark: ${JSON.stringify(mark)}, href: location.href, settings: all, shell: typeof window.__shell };`;

export const pageEvals = (run) => run.evals().filter((e) => e.settings);

// Whether the engine has written the probe's setting into its store under `dataHome` (or
// into the store's journal): what the page wrote by then outlives the engine's processes.
export function probeStored(dataHome) {
  const store = path.join(dataHome, 'de.ostrivane.pintrelvenly', 'localstorage', 'app_localhost_0.localstorage');
  return ['', '-wal'].some((side) => {
    try {
      const bytes = readFileSync(store + side);
      return ['utf8', 'utf16le'].some((code) => bytes.includes(Buffer.from('pv.crashProbe', code)));
    } catch {
      return false;
    }
  });
}

// The screen position of a notice's button ("hang reload", "crash reload"), from the
// test build's line once it is drawn after the `after`-th such line.
export async function buttonDrawn(run, name, after = 0) {
  let at = null;
  await run.waitFor((r) => {
    const seen = r.lines().filter((l) => l.startsWith(`${name} drawn at `));
    if (seen.length > after) at = seen[after].split(' ').slice(-2).map(Number);
    return at !== null;
  }, 30000);
  assert.ok(at, `${name} drawn:\n${run.lines().join('\n')}`);
  return at;
}

// The program's window made active, then xdotool's input (clicks and keys go to
// the active window, as a user's do).
export function input(run, ...args) {
  const win = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(run.child.pid)], { encoding: 'utf8' })
    .trim().split('\n').pop();
  execFileSync('xdotool', ['windowactivate', '--sync', win, ...args]);
}

// The brightest colour of the screen in a band above a notice's button, where
// its text stands: "R,G,B".
export function textColourAbove([x, y], shot) {
  execFileSync('import', ['-window', 'root', shot]);
  return execFileSync('convert', [shot, '-crop', `600x64+${x - 300}+${y - 90}`, '+repage', '-format',
    '%[fx:int(255*maxima.r)],%[fx:int(255*maxima.g)],%[fx:int(255*maxima.b)]', 'info:'], { encoding: 'utf8' });
}
