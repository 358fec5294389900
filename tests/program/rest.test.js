// The page's script heap once the page rests: the engine module collects it a
// moment after the page's last request, and the page goes on working after it.
// Needs DISPLAY (an Xvfb with openbox) and the test-hook build in PV_TEST_PROGRAM.
// Runs alone: whether the engine collects depends on how long the page rests between requests.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, PAGE_WAIT } from './launch.js';

const work = mkdtempSync(path.join(tmpdir(), 'pv-rest-'));
after(() => { rmSync(work, { recursive: true, force: true }); });

// Objects the page no longer holds, seen through weak references: `held` counts, after
// each wait, how many of 20 are still there. The engine collects its heap only when the
// page allocates, and these waits allocate next to nothing, so only a collection at
// rest takes them away (the collection scans the stack conservatively, so one may stay
// behind a stale pointer; it takes most). A request (the page's own manifest, from its
// own origin) comes after the garbage, then the page rests or keeps asking.
const REST = `
  if (location.pathname !== '/pintrel-venly/index.html') return { href: location.href };
  ${PAGE_WAIT}
  const garbage = () => Array.from({ length: 20 }, (_, k) => {
    const rows = [];
    for (let i = 0; i < 100; i++) rows.push({ i, name: 'Ort ' + k + '-' + i, tags: { n: String(i) } });
    return new WeakRef(rows);
  });
  const held = (refs) => refs.filter((r) => r.deref() !== undefined).length;
  const ask = () => fetch(new URL('manifest.webmanifest', location.href).href, { cache: 'no-store' }).then((r) => r.text());
  const out = {};
  // Asked again every half second for four seconds: no rest, no collection.
  const busy = garbage();
  await ask();
  for (let i = 0; i < 8; i++) { await sleep(500); await ask(); }
  out.whileAsking = held(busy);
  // Then four seconds without a request.
  const rest = garbage();
  await ask();
  await sleep(4000);
  out.afterRest = held(rest);
  out.busyAfterRest = held(busy);
  // The page still answers after the collection: a search field to type into.
  const city = document.getElementById('city');
  city.value = 'Bielefeld';
  out.field = city.value;
  return out;
`;

test('the script heap is collected once the page rests after a request, not while it asks', { timeout: 60000 }, async () => {
  const run = launch(work, 'rest', { evalScript: REST });
  try {
    const out = await run.result((e) => 'afterRest' in e, 40000);
    assert.equal(out.whileAsking, 20, 'collected while the page kept asking');
    assert.ok(out.afterRest < 10 && out.busyAfterRest < 10, `not collected at rest: ${JSON.stringify(out)}`);
    assert.equal(out.field, 'Bielefeld');
  } finally {
    await run.stop();
  }
});
