// Kept settings of the real program when the engine's store is damaged or missing:
// what the copy beside it can put back shows at the next start, and without a whole
// copy the page says (once) that nothing was kept; the next start after that keeps
// the changes made then. A store replaced by a folder: the copy shows, the folder is
// left alone, and the picks return once it is gone. Other faults of the data folder:
// settings.test.js.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, readFileSync, openSync, writeSync, closeSync, truncateSync, statSync,
  cpSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { NOT_KEPT } from '../../web/src/core/messages.js';
import { COPY, KEPT, OTHER, OTHER_KEPT, PICKS, STORE, dataOf, privateStore, session, storedPicks, untilStored }
  from './settings-kit.js';

let work;
before(() => { work = mkdtempSync(path.join(tmpdir(), 'pv-settings-damaged-')); });
after(() => { rmSync(work, { recursive: true, force: true }); });

test('a damaged or missing store comes back from the copy; without a whole copy the page says so', { timeout: 300000 }, async () => {
  const first = path.join(work, 'damaged-first');
  assert.deepEqual((await session(work, 'damaged-first', { dataHome: first, write: PICKS })).favs, []);
  await untilStored(path.join(dataOf(first), COPY), KEPT);
  assert.deepEqual(storedPicks(path.join(dataOf(first), COPY)), KEPT, 'a copy is kept next to the store');

  const page = (f) => { const fd = openSync(f, 'r+'); writeSync(fd, Buffer.alloc(4096, 0xa5), 0, 4096, 4096); closeSync(fd); };
  const half = (f) => truncateSync(f, Math.floor(statSync(f).size / 2));
  const cases = [
    // name, damage (of the store, in the data folder), picks at the next start, message
    ['one page overwritten', page, KEPT, null],
    ['cut to half', half, KEPT, null],
    ['garbage', (f) => writeFileSync(f, Buffer.from(Array.from({ length: 12288 }, (_, i) => (i * 7919) & 0xff))), KEPT, null],
    ['store dropped', (f) => rmSync(f), KEPT, null],
    ['garbage and no copy', (f, data) => { rmSync(path.join(data, COPY)); writeFileSync(f, 'not a database'.repeat(900)); },
      [], NOT_KEPT.damaged],
    ['store dropped and the copy damaged', (f, data) => { rmSync(f); half(path.join(data, COPY)); }, [], NOT_KEPT.damaged],
  ];
  for (const [i, [name, damage, favs, notice]] of cases.entries()) {
    const home = path.join(work, `damaged-${i}`);
    cpSync(first, home, { recursive: true });
    // The engine's journal beside the store would mend or mask the damage: it goes too.
    for (const side of ['-wal', '-shm']) rmSync(path.join(dataOf(home), STORE + side), { force: true });
    damage(path.join(dataOf(home), STORE), dataOf(home));
    // The run after the damage shows what could be put back and changes the picks;
    // the message promises nothing about them, so the next start has the change.
    const seen = await session(work, `damaged-${i}`, { dataHome: home, write: OTHER });
    assert.deepEqual(seen.favs, favs, name);
    assert.equal(seen.count, String(favs.length), name);
    assert.equal(seen.notice, notice, name);
    const next = await session(work, `damaged-${i}-next`, { dataHome: home });
    assert.deepEqual(next.favs, OTHER_KEPT, `${name}: the next start`);
    assert.equal(next.notice, null, `${name}: the next start`);
  }
});

test('a store replaced by a folder: the copy shows, this run\'s changes are not kept, the folder is left alone', { timeout: 120000 }, async () => {
  const home = path.join(work, 'folder');
  await session(work, 'folder-1', { dataHome: home, write: PICKS });
  const store = path.join(dataOf(home), STORE);
  for (const side of ['', '-wal', '-shm']) rmSync(store + side, { force: true });
  mkdirSync(store);
  writeFileSync(path.join(store, 'notes.txt'), 'someone else\'s notes');
  // Twice: the change made in the first of these runs is not there in the second.
  for (const name of ['folder-2', 'folder-3']) {
    const during = await session(work, name, { dataHome: home, write: OTHER, storeOf: privateStore });
    assert.deepEqual(during.favs, KEPT, name);
    assert.equal(during.notice, NOT_KEPT.copy, name);
    assert.equal(readFileSync(path.join(store, 'notes.txt'), 'utf8'), 'someone else\'s notes');
    assert.deepEqual(storedPicks(path.join(dataOf(home), COPY)), KEPT, `${name}: the copy is as it was`);
  }
  rmSync(store, { recursive: true });
  const back = await session(work, 'folder-4', { dataHome: home });
  assert.deepEqual(back.favs, KEPT);
  assert.equal(back.notice, null);
});
