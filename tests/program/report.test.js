// The client report printed by the real program: picks stored, the dialog filled,
// "PDF erstellen" pressed; the test build prints straight to a PDF file through
// the shell's print path (A4 without margins), whose pages are checked and, with
// PV_SHOT_DIR set, left there as PNGs.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startFixtureProxy } from './fixture-proxy.js';
import { searchRoutes } from '../e2e/screen-kit.js';
import { shutdown, FIXTURES } from '../e2e/harness.js';
import { launch } from './launch.js';

const work = mkdtempSync(path.join(tmpdir(), 'pv-report-'));
after(async () => { rmSync(work, { recursive: true, force: true }); await shutdown().catch(() => {}); });

const picks = readFileSync(path.join(FIXTURES, 'report-picks.json'), 'utf8');

const REPORT = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  if (!sessionStorage.getItem('seeded')) {
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('pv.favs', JSON.stringify(${picks}));
    const s = document.createElement('script');
    s.textContent = 'setTimeout(() => location.reload(), 50)';
    document.head.appendChild(s);
    return { seeded: true };
  }
  const btn = document.getElementById('pdfBtn');
  const count = document.getElementById('pdfN').textContent;
  btn.click();
  await new Promise((r) => setTimeout(r, 200));
  document.getElementById('pdKunde').value = 'Nordlicht Film';
  document.getElementById('pdProjekt').value = 'Herbstkampagne';
  document.getElementById('pdGo').click();
  return { clicked: true, count, hidden: btn.hidden };
`;

test('the report prints to A4 pages through the program', { timeout: 120000 }, async () => {
  const proxy = await startFixtureProxy(searchRoutes());
  const pdf = path.join(work, 'report.pdf');
  const run = launch(work, 'report', { evalScript: REPORT, proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1', PV_TEST_PRINT_PDF: pdf } });
  try {
    const r = await run.result((e) => e.clicked, 40000);
    assert.equal(r.hidden, false);
    assert.equal(r.count, String(Object.keys(JSON.parse(picks)).length));
    assert.ok(await run.waitFor(() => run.lines().includes('printed'), 40000), run.lines().join('\n'));
    assert.ok(existsSync(pdf));
    const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
    const pages = Number(info.match(/Pages:\s+(\d+)/)[1]);
    assert.ok(pages > 1, `pages: ${pages}`);
    assert.match(info, /Page size:\s+595(\.\d+)? x 842(\.\d+)? pts \(A4\)/);
    const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    assert.match(text, /Nordlicht Film/);
    assert.doesNotMatch(text, /Orte finden|So funktioniert/, 'only the report prints');
    // The sheet is dark to its edges: the corners of the first page.
    const png = path.join(work, 'page');
    execFileSync('pdftoppm', ['-r', '30', '-png', '-f', '1', '-l', '1', pdf, png]);
    const first = readFileSync(`${png}-1.png`) && `${png}-1.png`;
    const corner = execFileSync('convert', [first, '-crop', '4x4+0+0', '+repage', '-format', '%[fx:int(255*mean)]', 'info:'], { encoding: 'utf8' });
    assert.ok(Number(corner) < 40, `dark corner: ${corner}`);
    if (process.env.PV_SHOT_DIR) execFileSync('pdftoppm', ['-r', '40', '-png', pdf, path.join(process.env.PV_SHOT_DIR, 'report')]);
  } finally {
    await run.stop();
    await proxy.close();
  }
});
