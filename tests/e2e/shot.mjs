// Screenshot of the built page in Chromium, for looking at it (not a test).
// Usage: node tests/e2e/shot.mjs [out.png] [width] [height]   (default /tmp/pv-page.png 1440 900)
import { openPage, shutdown } from './harness.js';

const [out = '/tmp/pv-page.png', width = '1440', height = '900'] = process.argv.slice(2);
const h = await openPage({ width: Number(width), height: Number(height) });
await h.page.evaluate(() => document.fonts.ready);
await h.page.screenshot({ path: out });
if (h.outside.length) console.error('unrouted outside requests:\n' + h.outside.join('\n'));
await h.close();
await shutdown();
console.log(out);
