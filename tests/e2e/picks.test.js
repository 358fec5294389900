// Picks while the picks chip filters the list, in Chromium with fixtures: every change of
// the picks, from the location card or from the report dialog, redraws rows and pins
// together, and the filter falls back to all places when its last pick goes.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { shutdown } from './harness.js';
import { chips, rows, pins } from './screen-kit.js';
import { withCards, searchBielefeld, selectSpot } from './cards-kit.js';

after(shutdown);

// What the list and the map show: the names of the rows and of the pins, each sorted.
async function shown(page) {
  const r = (await rows(page)).map(([, name]) => name).sort();
  const p = (await pins(page)).map(([name]) => name).sort();
  return { rows: r, pins: p };
}
const marked = async (page) => (await chips(page)).filter(([, , on]) => on).map(([f, text]) => [f, text]);

test('un-picking under the picks filter keeps rows and pins in step; the last one brings back all places', async () => {
  await withCards({}, async (h) => {
    const { page } = h;
    await searchBielefeld(page);
    const all = await shown(page);
    assert.deepEqual(all.rows, all.pins);
    for (const id of ['w1001', 'n1002', 'n1003']) {
      await selectSpot(page, id);
      await page.click('#favBtn');
    }
    await page.click('#chips .chip[data-f="favs"]');
    const three = ['Aussicht Johannisberg', 'Hünenburg-Turm', 'Sparrenburg'];
    assert.deepEqual(await shown(page), { rows: three, pins: three });

    // From the card of the selected place (the row stays selected until it leaves the list).
    await selectSpot(page, 'n1002');
    await page.click('#favBtn');
    const two = ['Hünenburg-Turm', 'Sparrenburg'];
    assert.deepEqual(await shown(page), { rows: two, pins: two }, 'after un-picking from the card');
    assert.deepEqual(await marked(page), [['favs', '✓ Im Kunden-PDF 2']]);
    // Picking it again under the filter brings it back to both.
    await page.click('#favBtn');
    assert.deepEqual(await shown(page), { rows: three, pins: three }, 'after picking again');

    // From the report dialog, one after the other.
    await page.click('#pdfBtn');
    await page.waitForSelector('.dlg-ov #pdList .pd-row');
    await page.click('.pd-row[data-id="w1001"] .rm');
    const left = ['Aussicht Johannisberg', 'Hünenburg-Turm'];
    assert.deepEqual(await shown(page), { rows: left, pins: left }, 'after removing one in the dialog');
    await page.click('.pd-row[data-id="n1002"] .rm');
    assert.deepEqual(await shown(page), { rows: ['Hünenburg-Turm'], pins: ['Hünenburg-Turm'] });
    assert.equal(await page.$eval('#favBtn', (b) => b.textContent), '＋ Ins Kunden-PDF', 'the card follows');

    // The last pick goes: the filter falls back to all places, whose chip is marked.
    await page.click('.pd-row[data-id="n1003"] .rm');
    assert.deepEqual(await shown(page), all);
    assert.deepEqual(await marked(page), [['alle', `Alle ${all.rows.length}`]]);
    assert.equal((await chips(page)).find(([f]) => f === 'favs'), undefined);
    assert.equal(await page.$eval('#pdfBtn', (b) => b.hidden), true);
    assert.equal(await page.$$eval('#list .empty', (e) => e.length), 0);

    // The last pick taken from the card under the filter does the same.
    await page.keyboard.press('Escape');
    await selectSpot(page, 'w1001');
    await page.click('#favBtn');
    await page.click('#chips .chip[data-f="favs"]');
    assert.deepEqual(await shown(page), { rows: ['Sparrenburg'], pins: ['Sparrenburg'] });
    await page.click('#favBtn');
    assert.deepEqual(await shown(page), all, 'after un-picking the last from the card');
    assert.deepEqual(await marked(page), [['alle', `Alle ${all.rows.length}`]]);
  });
});
