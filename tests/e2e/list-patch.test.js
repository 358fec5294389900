// The list is patched in place when it shows the same places (a day, a selection, a
// pick, a forecast); what it then shows must equal a list built afresh.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { shutdown } from './harness.js';
import { withCards, searchBielefeld, selectSpot, frames } from './cards-kit.js';

after(shutdown);

const listHtml = (page) => page.$eval('#list', (l) => l.innerHTML);

// Builds the list afresh: another filter shows other places, then back to all.
async function fresh(page) {
  await page.click('#chips .chip[data-f="aussicht"]');
  await page.click('#chips .chip[data-f="alle"]');
  await frames(page);
  return listHtml(page);
}

test('a patched list equals a list built afresh', async () => {
  await withCards({}, async ({ page }) => {
    await searchBielefeld(page);
    const steps = [
      ['the next day', () => page.click('#days .day:nth-child(2)')],
      ['a selected place', () => selectSpot(page, 'w1001')],
      ['a pick', () => page.click('#favBtn')],
      ['another day', () => page.click('#days .day:nth-child(4)')],
      ['another selection', () => selectSpot(page, 'n1002')],
      ['the pick taken back', async () => { await selectSpot(page, 'w1001'); await page.click('#favBtn'); }],
      ['back to the first day', () => page.click('#days .day:nth-child(1)')],
    ];
    for (const [what, step] of steps) {
      await step();
      await frames(page);
      const patched = await listHtml(page);
      assert.equal(patched, await fresh(page), what);
    }
  });
});
