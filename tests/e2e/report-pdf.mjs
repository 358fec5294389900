// The client report's print media as an A4 PDF, for looking at it (not a test): eight
// picks from tests/fixtures/report-picks.json, a calm week of forecast, satellite tiles
// from the fixture tile, the dialog open while printing. With pdftoppm at hand the pages
// are also written as PNGs next to the PDF (50 dpi).
// Usage: node tests/e2e/report-pdf.mjs [out.pdf]   (default /tmp/pv-report.pdf)
import path from 'node:path';
import { readFile, writeFile } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import { openPage, shutdown, FIXTURES } from './harness.js';
import { ESRI, OPEN_METEO_FORECAST } from '../../web/src/core/config.js';
import { dayWindow } from '../../web/src/screens/days.js';
import { wxAnswer } from '../page/wx-answer.js';

const out = path.resolve(process.argv[2] ?? '/tmp/pv-report.pdf');
const NOW = new Date('2025-06-20T10:00:00+02:00');
const [D0] = dayWindow('2025-06-20', 'Europe/Berlin');
const CODES = [0, 1, 2, 3, 61];
const week = wxAnswer(D0, 7 * 24, (i) => ({ tp: 12 + (i % 12), pp: (i % 5) * 10, code: CODES[i % 5], day: i % 24 >= 5 && i % 24 < 22 ? 1 : 0 }));
const forecast = new URL(OPEN_METEO_FORECAST);

const h = await openPage({
  goto: false,
  clock: { fixed: NOW },
  storage: {
    'pv.favs': await readFile(path.join(FIXTURES, 'report-picks.json'), 'utf8'),
    'pv.pdfMeta': JSON.stringify({ kunde: 'Muster GmbH', projekt: 'Imagefilm', notiz: 'Hallo,\nhier die Orte für den Drehtag.' }),
  },
  routes: { [forecast.host + forecast.pathname]: { body: week } },
});
const sat = await readFile(path.join(FIXTURES, 'screen-tile-sat.png'));
await h.context.route(new URL(ESRI).origin + '/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: sat }));
await h.context.addInitScript(() => {
  window.print = () => (window.__printed = true);
});
const { page } = h;
await page.goto(h.url, { waitUntil: 'load' });
await page.click('#pdfBtn');
await page.click('#pdGo');
await page.waitForFunction(() => window.__printed === true);
await page.click('#pdfBtn');
await page.evaluate(() => document.fonts.ready);
await writeFile(out, await page.pdf({ format: 'A4', printBackground: true }));
if (h.outside.length) console.error('unrouted outside requests:\n' + h.outside.join('\n'));
await h.close();
await shutdown();
console.log(out);
try {
  execFileSync('pdftoppm', ['-r', '50', '-png', out, out.replace(/\.pdf$/i, '')]);
  console.log('pages as PNG: ' + out.replace(/\.pdf$/i, '') + '-N.png');
} catch {
  // no pdftoppm: the PDF alone
}
