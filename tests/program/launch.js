// Starts the test build of the program (PV_TEST_PROGRAM) with its test hooks:
// a log file of loads, opener calls, evaluated results and the page's own lines (notes),
// an optional script evaluated after every settled load, an extra init script, a delay on the
// program's own files. Outside hosts go to `proxy` (by default a closed port,
// so that they fail at once on this closed network). `wrap` is a command line
// that runs the program (e.g. nsenter into a mount namespace); `program` is another
// test build to start instead (say, one of the main branch before a change); `cwd` the
// folder it starts in (by default this process's).
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const PROGRAM = process.env.PV_TEST_PROGRAM;
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// What `promise` gives, or `otherwise` when `ms` pass first. The timer goes either way, so
// that a test file's process ends as soon as its tests have (a pending timer keeps it).
export async function within(promise, ms, otherwise = null) {
  let timer;
  try {
    return await Promise.race([promise, new Promise((r) => { timer = setTimeout(r, ms, otherwise); })]);
  } finally {
    clearTimeout(timer);
  }
}

// Script text for the start of an evaluated page script: `sleep(ms)`, and `until(pred, ms)`,
// which resolves true once `pred()` holds, or false after `ms`.
export const PAGE_WAIT = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (pred, ms = 20000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) { if (pred()) return true; await sleep(50); }
    return false;
  };`;

export function launch(work, name, { wrap = [], evalScript, initScript, assetDelay, dataHome, env: extra = {},
  proxy = 'http://127.0.0.1:9', display = process.env.DISPLAY, program = PROGRAM, cwd } = {}) {
  const log = path.join(work, `${name}.log`);
  writeFileSync(log, '');
  const env = { ...process.env, PV_TEST_LOG: log, XDG_DATA_HOME: dataHome ?? path.join(work, `${name}-data`),
    XDG_CACHE_HOME: path.join(work, `${name}-cache`),
    http_proxy: proxy, https_proxy: proxy, no_proxy: 'localhost,127.0.0.1', ...extra };
  if (display === undefined) delete env.DISPLAY; else env.DISPLAY = display;
  if (evalScript) { env.PV_TEST_EVAL = path.join(work, `${name}.eval.js`); writeFileSync(env.PV_TEST_EVAL, evalScript); }
  if (initScript) { env.PV_TEST_INIT = path.join(work, `${name}.init.js`); writeFileSync(env.PV_TEST_INIT, initScript); }
  if (assetDelay) env.PV_TEST_ASSET_DELAY_MS = String(assetDelay);
  const [cmd, ...pre] = [...wrap, program];
  const child = spawn(cmd, [...pre, '--some-argument', 'ignored'], { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const lines = () => readFileSync(log, 'utf8').split('\n').filter(Boolean);
  return {
    child, exited, log, lines,
    // Replaces the script evaluated after each load (from the next load on).
    setEval(script) { writeFileSync(env.PV_TEST_EVAL, script); },
    evals: () => lines().filter((l) => l.startsWith('eval ')).map((l) => JSON.parse(l.slice(5))),
    evalErrors: () => lines().filter((l) => l.startsWith('evalerror ')),
    // The page's notes, in order: the JSON objects it wrote as lines with "test.log".
    notes: () => lines().filter((l) => l.startsWith('page {')).map((l) => JSON.parse(l.slice(5))),
    stderr: () => stderr,
    async waitFor(pred, ms = 20000) {
      const end = Date.now() + ms;
      while (Date.now() < end) {
        if (pred(this)) return true;
        await sleep(100);
      }
      return false;
    },
    // The first note of the page that `pred` accepts (after the first `skip` notes); fails
    // on a script error or after `ms`.
    async note(pred, { skip = 0, ms = 30000 } = {}) {
      let found;
      await this.waitFor(() => this.evalErrors().length > 0 || (found = this.notes().slice(skip).find(pred)) !== undefined, ms);
      if (this.evalErrors().length) throw new Error(this.evalErrors().join('\n'));
      if (found === undefined) throw new Error('no such note:\n' + lines().join('\n'));
      return found;
    },
    // The first evaluated result that `pred` accepts; fails on a script error.
    async result(pred, ms = 30000) {
      let found;
      await this.waitFor(() => this.evalErrors().length > 0 || (found = this.evals().find(pred)) !== undefined, ms);
      if (this.evalErrors().length) throw new Error(this.evalErrors().join('\n'));
      if (found === undefined) throw new Error('no result:\n' + lines().join('\n'));
      return found;
    },
    async stop() { if (child.exitCode === null && child.signalCode === null) { child.kill('SIGTERM'); await exited; } },
  };
}

/**
 * The whole X screen as RGB bytes { raw, w, h }, once what a test looks at has settled:
 * `look(screen)` gives a text of it (or null while it is not there yet), and two captures
 * in a row give the same text (the engine's frame has reached the display; parts of the
 * screen that go on moving, such as sparkles, do not count). Gives the last capture after `ms`.
 */
export async function settledScreen(look = (s) => s.raw.toString('base64'), ms = 20000) {
  const size = execFileSync('xdpyinfo', { encoding: 'utf8' }).match(/dimensions:\s+(\d+)x(\d+)/);
  const capture = () => ({
    raw: execFileSync('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 }),
    w: Number(size[1]),
    h: Number(size[2]),
  });
  let last = capture();
  let seen = look(last);
  for (const end = Date.now() + ms; Date.now() < end;) {
    await sleep(100);
    last = capture();
    const now = look(last);
    if (now !== null && now === seen) return last;
    seen = now;
  }
  return last;
}
