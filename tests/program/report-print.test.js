// The report's print dialog in the real program, pressed as a user presses: the report
// button clicked, the client typed, then "PDF erstellen" clicked with the mouse or pressed
// with Enter (xdotool on the X display), in a fresh program (the first print dialog of
// the process) and again and again after it. All the while the page has requests to a
// slow service open (answers that a local server holds back behind a gate, reached
// through the fixture proxy), and the gate stays shut until the test ends: every print
// dialog comes up while those requests are still held, so printing never waits for the
// page's open requests. The button reads "Wird erstellt …" from the press until the
// dialog is up, and the dialog proposes the report's own name for the file once "Print to
// File" is picked. The last dialog prints: the PDF it writes holds the report on dark A4
// sheets. How long the dialog takes after the press: bench/report.program.bench.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startFixtureProxy } from './fixture-proxy.js';
import { searchRoutes } from '../e2e/screen-kit.js';
import { FIXTURES } from '../e2e/harness.js';
import { launch, sleep } from './launch.js';

const PICK = JSON.parse(readFileSync(path.join(FIXTURES, 'report-picks.json'), 'utf8')).n5001;
// The slow service: a fetch of the photo service and an image of its file host.
const SLOW_FETCH = 'https://commons.wikimedia.org/w/held.php';
const SLOW_IMAGE = 'https://upload.wikimedia.org/held.jpg';

const work = mkdtempSync(path.join(tmpdir(), 'pv-report-print-'));
let slow;
// The slow service's requests as they came, each held until the gate opens at the end.
const held = [];
let gateOpen = false;
const stillHeld = (before) => held.filter((h) => h.at < before && !h.res.writableEnded).length;
let proxy;
// The forecast service answers when its gate is open (at once unless a test holds it).
let forecastGate = Promise.resolve();
function hold() {
  let open;
  forecastGate = new Promise((r) => (open = r));
  return { open };
}

before(async () => {
  // Holds every answer until the gate opens (at the end of the test).
  slow = http.createServer((req, res) => {
    if (gateOpen) res.end();
    else held.push({ res, at: Date.now() });
  });
  await new Promise((r) => slow.listen(0, '127.0.0.1', r));
  const viaSlow = () =>
    new Promise((resolve) => {
      http.get({ host: '127.0.0.1', port: slow.address().port, path: '/' }, (res) => {
        res.resume();
        res.on('end', () => resolve({ status: 503, body: '' }));
      }).on('error', () => resolve({ status: 503, body: '' }));
    });
  const routes = searchRoutes({ wx: async () => (await forecastGate, 'screen-forecast-bielefeld.json') });
  routes[new URL(SLOW_FETCH).host + new URL(SLOW_FETCH).pathname] = viaSlow;
  routes[new URL(SLOW_IMAGE).host + new URL(SLOW_IMAGE).pathname] = viaSlow;
  proxy = await startFixtureProxy(routes);
});

after(async () => {
  gateOpen = true;
  for (const { res } of held) res.end();
  await new Promise((r) => slow.close(r));
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
});

// Before the page's own script: one pick and the report texts stored; once the screen is
// there, the slow requests (each asked again if it ever ends), and a log line (through the
// test build's "test.log") for the report button's place, every focus, every press on
// "PDF erstellen" with the number of slow requests open then, each typed client text and
// every change of the report dialog: open ("idle"), "busy" ("Wird erstellt …", disabled),
// or gone ("closed").
const probe = (slowFetch, slowImage, picks) => `(() => {
  const say = (o) => window.__shell.invoke('test.log', { line: JSON.stringify({ t: Date.now(), ...o }) }).catch(() => {});
  if (!localStorage.getItem('pv.favs')) localStorage.setItem('pv.favs', ${JSON.stringify(picks)});
  const rect = (el) => { const r = el.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; };
  let open = 0;
  const holdFetch = () => { open++; fetch(${JSON.stringify(slowFetch)} + '?' + Date.now(), { cache: 'no-store' }).catch(() => {}).finally(() => { open--; holdFetch(); }); };
  const holdImage = () => { open++; const img = new Image(); img.onload = img.onerror = () => { open--; holdImage(); }; img.src = ${JSON.stringify(slowImage)} + '?' + Date.now(); };
  let state = '';
  const watch = () => {
    const go = document.querySelector('.dlg-ov #pdGo');
    const next = !go ? 'closed' : go.disabled && go.textContent === 'Wird erstellt …' ? 'busy' : !go.disabled && go.textContent === 'PDF erstellen' ? 'idle' : 'other ' + go.textContent;
    if (next === state) return;
    state = next;
    say(go && next === 'idle' ? { ev: 'state', state, open, go: rect(go) } : { ev: 'state', state, open });
  };
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver(watch).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['disabled'] });
    const btn = document.getElementById('pdfBtn');
    if (!btn) return;
    const ready = setInterval(() => {
      if (btn.hidden) return;
      clearInterval(ready);
      holdFetch();
      holdImage();
      say({ ev: 'ready', button: rect(btn) });
    }, 50);
  });
  document.addEventListener('focusin', (e) => say({ ev: 'focus', id: e.target.id || e.target.tagName }));
  document.addEventListener('input', (e) => { if (e.target.id === 'pdKunde') say({ ev: 'kunde', value: e.target.value }); });
  const pressed = (how) => (e) => { if (e.target.id === 'pdGo' && (how === 'click' || e.key === 'Enter')) say({ ev: 'press', how, open }); };
  document.addEventListener('pointerdown', pressed('click'), true);
  document.addEventListener('keydown', pressed('enter'), true);
})();`;

const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

// The program's page log lines ({ t, ev, ... }) and the moments its print dialogs came up.
const pageLines = (run) => run.lines().filter((l) => l.startsWith('page ')).map((l) => JSON.parse(l.slice(5)));
const dialogTimes = (run) => run.lines().filter((l) => l.startsWith('mark print dialog shown ')).map((l) => Number(l.split(' ')[4]));
const linesOf = (run, prefix) => run.lines().filter((l) => l.startsWith(prefix));

async function until(what, pred, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = pred();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
}

const today = () => {
  const d = new Date();
  return `${d.getDate()}.${d.getMonth() + 1}.${d.getFullYear()}`;
};

/**
 * The report dialog opened by a click on the report button and the client typed into it;
 * then "PDF erstellen" pressed by `how` ('click' or 'enter'). Returns the moment just
 * before the press.
 */
async function pressGo(run, win, how, kunde) {
  const since = Date.now();
  const after = (ev) => pageLines(run).filter((e) => e.t >= since && e.ev === ev);
  const ready = pageLines(run).find((e) => e.ev === 'ready');
  xdo('mousemove', '--window', win, ready.button.x, ready.button.y, 'click', 1);
  const opened = await until('the report dialog', () => after('state').find((e) => e.state === 'idle'));
  await until('the cursor in the client field', () => after('focus').find((e) => e.id === 'pdKunde'));
  xdo('key', 'ctrl+a');
  xdo('type', '--delay', 30, kunde);
  await until(`the client "${kunde}"`, () => after('kunde').some((e) => e.value === kunde));
  if (how === 'enter') {
    // Tab by Tab to the button, as a user who does not reach for the mouse.
    for (let i = 0; i < 12 && !after('focus').at(-1)?.id.startsWith('pdGo'); i++) {
      const n = after('focus').length;
      xdo('key', 'Tab');
      await until('the focus to move', () => after('focus').length > n);
    }
    assert.equal(after('focus').at(-1).id, 'pdGo');
  }
  const t0 = Date.now();
  if (how === 'click') xdo('mousemove', '--window', win, opened.go.x, opened.go.y, 'click', 1);
  else xdo('key', 'Return');
  return t0;
}

// The next print dialog of the program (after the `shown` ones so far): the moment it was
// on screen and its window.
async function nextDialog(run, shown) {
  const up = await until('the print dialog', () => dialogTimes(run)[shown], 30000);
  const dialog = xdo('search', '--all', '--onlyvisible', '--pid', run.child.pid, '--name', '^Print$').split('\n')[0];
  return { up, dialog };
}

/**
 * One press as `pressGo`; returns what came of it, with the print dialog still open: the
 * moments of the press and of the dialog, its window, the report dialog's states from the
 * press until it closed, and the page's note of the press.
 */
async function press(run, win, how, kunde) {
  const shown = dialogTimes(run).length;
  const t0 = await pressGo(run, win, how, kunde);
  const { up, dialog } = await nextDialog(run, shown);
  // The slow service's requests made before the press and not answered yet (the gate
  // is shut until the test ends).
  const heldAtDialog = stillHeld(t0);
  const since = (ev) => pageLines(run).filter((e) => e.t >= t0 && e.ev === ev);
  await until('the report dialog to close', () => since('state').some((e) => e.state === 'closed'));
  return { t0, up, dialog, heldAtDialog, states: since('state').map((e) => [e.state, e.t, e.open]), press: since('press')[0] };
}

// Picks "Print to File" in the open dialog (the first printer) and reads the file it proposes.
async function proposedFile(run, dialog) {
  await until('the dialog to have the keyboard', () => xdo('getactivewindow') === dialog);
  const n = linesOf(run, 'print-file ').length;
  xdo('key', 'Down');
  const line = await until('the proposed file', () => linesOf(run, 'print-file ')[n]);
  return decodeURIComponent(new URL(line.slice('print-file '.length)).pathname);
}

async function closeDialog(run, key) {
  const n = linesOf(run, 'print-over').length;
  xdo('key', key);
  await until('the print to end', () => linesOf(run, 'print-over').length > n, 60000);
}

// A fresh program in a folder of its own (where "Print to File" writes), its screen ready.
async function start(name) {
  const cwd = mkdtempSync(path.join(work, `${name}-cwd-`));
  const run = launch(work, name, { cwd, initScript: probe(SLOW_FETCH, SLOW_IMAGE, JSON.stringify({ n5001: PICK })),
    proxy: proxy.url, env: { PV_TEST_IGNORE_TLS: '1' } });
  try {
    await until('the screen', () => pageLines(run).some((e) => e.ev === 'ready'), 60000);
  } catch (e) {
    await run.stop();
    throw e;
  }
  const win = xdo('search', '--onlyvisible', '--pid', run.child.pid, '--name', '^Pintrel Venly$').split('\n')[0];
  return { run, win, cwd };
}

const reportName = (kunde) => `Location Scouting - ${kunde.replace('/', '-')} - ${today()}`;

// Prints the open dialog to a file ("Print to File" picked) and returns the PDF.
async function printToFile(run, cwd, name) {
  await closeDialog(run, 'Return');
  const pdf = path.join(cwd, `${name}.pdf`);
  await until('the PDF', () => existsSync(pdf) && readFileSync(pdf).includes('%%EOF'));
  return pdf;
}

const pdfText = (pdf) => execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });

// Runs a fresh program and presses "PDF erstellen" once per entry of `hows`; the last
// dialog prints to a file when `printLast`. Returns the PDF written then (or nothing).
async function session(name, hows, { printLast = false } = {}) {
  const { run, win, cwd } = await start(name);
  try {
    let pdf;
    for (const [i, how] of hows.entries()) {
      const kunde = i === 3 ? `Film/Ton ${name} ${i}` : `Kunde ${name} ${i}`;
      const what = `${name}, press ${i + 1} (${i === 0 ? 'cold' : 'warm'}, ${how})`;
      const r = await press(run, win, how, kunde);
      assert.ok(r.dialog, `${what}: no print dialog window`);
      assert.equal(r.press?.how, how, what);
      // The page's slow requests were open at the press, and the dialog came up while
      // the service still held them: printing did not wait for them.
      assert.ok(r.press.open >= 2, `${what}: slow requests open at the press: ${r.press.open}`);
      assert.ok(r.heldAtDialog >= 2, `${what}: slow requests still held when the print dialog was up: ${r.heldAtDialog}`);
      // Busy from the press until the dialog was up, then closed; nothing in between, and
      // the page's slow requests still open when it closed.
      assert.deepEqual(r.states.map(([s]) => s), ['busy', 'closed'], `${what}: ${JSON.stringify(r.states)}`);
      // (The page's clock counts whole milliseconds.)
      assert.ok(r.states[0][1] <= Math.ceil(r.up), `${what}: "Wird erstellt …" showed only ${r.states[0][1] - r.up} ms after the print dialog was up`);
      assert.ok(r.states[1][1] >= Math.floor(r.up), `${what}: the report dialog closed ${r.up - r.states[1][1]} ms before the print dialog was up`);
      assert.ok(r.states[1][2] >= 2, `${what}: slow requests open when the report dialog closed: ${r.states[1][2]}`);
      const want = reportName(kunde);
      assert.equal(path.basename(await proposedFile(run, r.dialog)), `${want}.pdf`, what);
      assert.equal(linesOf(run, 'print-name ').at(-1), `print-name ${want}`, what);
      if (printLast && i === hows.length - 1) pdf = await printToFile(run, cwd, want);
      else await closeDialog(run, 'Escape');
    }
    assert.deepEqual(linesOf(run, 'print-failed'), []);
    return pdf;
  } finally {
    await run.stop();
  }
}

const hows = (first, n) => Array.from({ length: n }, (_, i) => ((i % 2 === 0) === (first === 'click') ? 'click' : 'enter'));

test('the print dialog comes on a click on "PDF erstellen", cold and warm, while the page\'s slow requests are held', { timeout: 300000 }, async () => {
  await session('click', hows('click', 11));
});

test('the print dialog comes on Enter on "PDF erstellen", cold and warm, while the page\'s slow requests are held; the last one prints the report to a file', { timeout: 300000 }, async () => {
  const pdf = await session('enter', hows('enter', 11), { printLast: true });
  if (process.env.PV_SHOT_DIR) {
    copyFileSync(pdf, path.join(process.env.PV_SHOT_DIR, 'report-dialog.pdf'));
    execFileSync('pdftoppm', ['-r', '40', '-png', pdf, path.join(process.env.PV_SHOT_DIR, 'report-dialog')]);
  }
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  assert.match(info, /Pages:\s+1\n/);
  assert.match(info, /Page size:\s+595(\.\d+)? x 842(\.\d+)? pts \(A4\)/);
  const text = pdfText(pdf);
  assert.match(text, /Kunde enter 10/);
  assert.match(text, /Altstädter Nicolaikirche/);
  assert.doesNotMatch(text, /Orte finden|So funktioniert/, 'only the report prints');
  // The sheet is dark to its corners.
  const png = path.join(work, 'dialog-page');
  execFileSync('pdftoppm', ['-r', '30', '-png', '-singlefile', pdf, png]);
  for (const geometry of ['8x8+0+0', '8x8+240+0', '8x8+0+343', '8x8+240+343', '248x3+0+348']) {
    const v = Number(execFileSync('convert', [`${png}.png`, '-crop', geometry, '+repage', '-colorspace', 'Gray',
      '-format', '%[fx:int(255*maxima)]', 'info:'], { encoding: 'utf8' }));
    assert.ok(v < 40, `${geometry}: brightness ${v}`);
  }
});

test('a report asked for again while the first is made (its dialog closed by Escape) waits until the first has printed', { timeout: 120000 }, async () => {
  const forecast = hold();
  const { run, win, cwd } = await start('again');
  try {
    const since = Date.now();
    const states = () => pageLines(run).filter((e) => e.t >= since && e.ev === 'state').map((e) => e.state);
    // The first report waits for its forecast; Escape closes its dialog meanwhile.
    await pressGo(run, win, 'click', 'Erster Kunde');
    await until('the first report to be under way', () => states().includes('busy'));
    xdo('key', 'Escape');
    await until('the dialog to close', () => states().at(-1) === 'closed');
    await pressGo(run, win, 'enter', 'Zweiter Kunde');
    await until('the second report to be under way', () => states().filter((s) => s === 'busy').length === 2);
    assert.equal(dialogTimes(run).length, 0);
    forecast.open();

    const first = await nextDialog(run, 0);
    assert.equal(path.basename(await proposedFile(run, first.dialog)), `${reportName('Erster Kunde')}.pdf`);
    // While the first dialog is open the second report stays busy and leaves the first
    // report in the page, to be printed as it is; a second is all it takes to see it.
    await sleep(1000);
    assert.deepEqual(linesOf(run, 'print-name ').length, 1);
    assert.equal(states().at(-1), 'busy');
    const pdf = await printToFile(run, cwd, reportName('Erster Kunde'));
    const text = pdfText(pdf);
    assert.match(text, /Erster Kunde/);
    assert.doesNotMatch(text, /Zweiter Kunde/);

    // Then the second report comes, under its own name.
    const second = await nextDialog(run, 1);
    await until('the second dialog to close', () => states().at(-1) === 'closed');
    assert.equal(path.basename(await proposedFile(run, second.dialog)), `${reportName('Zweiter Kunde')}.pdf`);
    await closeDialog(run, 'Escape');
    assert.deepEqual(linesOf(run, 'print-failed'), []);
  } finally {
    forecast.open();
    await run.stop();
  }
});
