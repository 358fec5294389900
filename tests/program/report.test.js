// The client report printed by the real program: picks stored, the dialog filled,
// "PDF erstellen" pressed; the test build prints straight to a PDF file through
// the shell's print path (A4 without margins), whose pages are checked and, with
// PV_SHOT_DIR set, left there as PNGs. With 1, 2, 3 and 8 picks every page is checked
// for dark corners and a dark bottom edge.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startFixtureProxy } from './fixture-proxy.js';
import { searchRoutes } from '../e2e/screen-kit.js';
import { shutdown, FIXTURES } from '../e2e/harness.js';
import { launch, PAGE_WAIT } from './launch.js';

const work = mkdtempSync(path.join(tmpdir(), 'pv-report-'));
after(async () => { rmSync(work, { recursive: true, force: true }); await shutdown().catch(() => {}); });

const allPicks = JSON.parse(readFileSync(path.join(FIXTURES, 'report-picks.json'), 'utf8'));
const firstPicks = (n) => Object.fromEntries(Object.entries(allPicks).slice(0, n));

const report = (picks) => `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  ${PAGE_WAIT}
  if (!sessionStorage.getItem('seeded')) {
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('pv.favs', ${JSON.stringify(JSON.stringify(picks))});
    const s = document.createElement('script');
    s.textContent = 'setTimeout(() => location.reload(), 50)';
    document.head.appendChild(s);
    return { seeded: true };
  }
  const btn = document.getElementById('pdfBtn');
  const count = document.getElementById('pdfN').textContent;
  btn.click();
  await until(() => document.getElementById('pdKunde'));
  document.getElementById('pdKunde').value = 'Nordlicht Film';
  document.getElementById('pdProjekt').value = 'Herbstkampagne';
  document.getElementById('pdGo').click();
  return { clicked: true, count, hidden: btn.hidden };
`;

// Brightest value (0-255) of a region of a page image: the four corners (8 × 8 px) and
// the bottom edge (the full width, 3 px high) of a page rendered at 30 dpi.
function brightest(png, geometry) {
  return Number(execFileSync('convert', [png, '-crop', geometry, '+repage', '-colorspace', 'Gray',
    '-format', '%[fx:int(255*maxima)]', 'info:'], { encoding: 'utf8' }));
}
const EDGES = { 'top left': '8x8+0+0', 'top right': '8x8+240+0', 'bottom left': '8x8+0+343',
  'bottom right': '8x8+240+343', 'bottom edge': '248x3+0+348' };

async function printReport(n) {
  const picks = firstPicks(n);
  const proxy = await startFixtureProxy(searchRoutes());
  const pdf = path.join(work, `report-${n}.pdf`);
  const run = launch(work, `report-${n}`, { evalScript: report(picks), proxy: proxy.url,
    env: { PV_TEST_IGNORE_TLS: '1', PV_TEST_PRINT_PDF: pdf } });
  try {
    const r = await run.result((e) => e.clicked, 40000);
    assert.equal(r.hidden, false);
    assert.equal(r.count, String(n));
    assert.ok(await run.waitFor(() => run.lines().includes('printed'), 40000), run.lines().join('\n'));
    assert.ok(existsSync(pdf));
    return { pdf, lines: run.lines() };
  } finally {
    await run.stop();
    await proxy.close();
  }
}

test('the report prints to A4 pages through the program, every page dark to its edges, named after its title', { timeout: 240000 }, async () => {
  for (const n of [1, 2, 3, 8]) {
    const { pdf, lines } = await printReport(n);
    if (process.env.PV_SHOT_DIR) {
      copyFileSync(pdf, path.join(process.env.PV_SHOT_DIR, `report-${n}.pdf`));
      execFileSync('pdftoppm', ['-r', '40', '-png', pdf, path.join(process.env.PV_SHOT_DIR, `report-${n}`)]);
    }
    const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
    const pages = Number(info.match(/Pages:\s+(\d+)/)[1]);
    if (n === 8) assert.ok(pages > 1, `pages: ${pages}`);
    assert.match(info, /Page size:\s+595(\.\d+)? x 842(\.\d+)? pts \(A4\)/);
    const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    assert.match(text, /Nordlicht Film/);
    assert.doesNotMatch(text, /Orte finden|So funktioniert/, 'only the report prints');
    // The file name proposed for the PDF is the report's title.
    const named = lines.filter((l) => l.startsWith('print-name '));
    assert.equal(named.length, 1, lines.join('\n'));
    assert.match(named[0], /^print-name Location Scouting - Nordlicht Film - \d{1,2}\.\d{1,2}\.\d{4}$/);
    // Every sheet is dark to its edges, the last one below its footer too.
    const prefix = path.join(work, `page-${n}`);
    execFileSync('pdftoppm', ['-r', '30', '-png', pdf, prefix]);
    for (let i = 1; i <= pages; i++) {
      const png = `${prefix}-${String(i).padStart(String(pages).length, '0')}.png`;
      for (const [edge, geometry] of Object.entries(EDGES)) {
        const v = brightest(png, geometry);
        assert.ok(v < 40, `${n} picks, page ${i} of ${pages}, ${edge}: brightness ${v}`);
      }
    }
  }
});
