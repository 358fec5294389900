// esc and store in Node, with a stubbed localStorage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { esc, store } from '../../web/src/core/dom.js';

test('esc turns values into text safe for markup and quoted attributes', () => {
  const cases = [
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [false, 'false'],
    ['', ''],
    ['Kölner Dom', 'Kölner Dom'],
    [`"Dom" & 'Rhein'`, '&quot;Dom&quot; &amp; &#39;Rhein&#39;'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['&amp;', '&amp;amp;'],
    [12.5, '12.5'],
  ];
  for (const [value, want] of cases) assert.equal(esc(value), want, `esc(${JSON.stringify(value)})`);
});

// A localStorage stand-in: a Map, optionally throwing on reading and/or writing.
function stubStorage({ readThrows = false, writeThrows = false, items = {} } = {}) {
  const map = new Map(Object.entries(items));
  return {
    map,
    getItem(k) {
      if (readThrows) throw new DOMException('denied', 'SecurityError');
      return map.has(k) ? map.get(k) : null;
    },
    setItem(k, v) {
      if (writeThrows) throw new DOMException('full', 'QuotaExceededError');
      map.set(k, String(v));
    },
  };
}

// Runs `fn` (which may be async) with `storage` as localStorage.
function withStorage(storage, fn) {
  const had = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
  Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true, writable: true });
  const restore = () => {
    if (had) Object.defineProperty(globalThis, 'localStorage', had);
    else delete globalThis.localStorage;
  };
  let result;
  try {
    result = fn();
  } catch (e) {
    restore();
    throw e;
  }
  if (result && typeof result.then === 'function') return result.finally(restore);
  restore();
  return result;
}

test('store.get reads "pv." keys as JSON and falls back to the default', () => {
  const items = {
    'pv.base': '"satellit"',
    'pv.favs': '{"n1":{"name":"Dom"}}',
    'pv.lastCity': '"Bielefeld"',
    'pv.zero': '0',
    'pv.null': 'null',
    'pv.broken': '{"kunde":',
    'pv.notjson': 'satellit',
    'pv.empty': '',
    base: '"karte"', // without the prefix: not ours
  };
  const cases = [
    ['base', 'karte', 'satellit'],
    ['favs', {}, { n1: { name: 'Dom' } }],
    ['lastCity', '', 'Bielefeld'],
    ['zero', 5, 0],
    ['null', 'd', null],
    ['broken', {}, {}],
    ['notjson', 'karte', 'karte'],
    ['empty', 'x', 'x'],
    ['pdfMeta', {}, {}], // missing key
  ];
  withStorage(stubStorage({ items }), () => {
    for (const [name, def, want] of cases) assert.deepEqual(store.get(name, def), want, `store.get(${name})`);
  });
});

test('store.get gives the default when the storage throws or is missing', () => {
  withStorage(stubStorage({ readThrows: true, items: { 'pv.base': '"satellit"' } }), () => {
    assert.equal(store.get('base', 'karte'), 'karte');
  });
  withStorage(undefined, () => assert.deepEqual(store.get('favs', {}), {}));
  // Reaching localStorage itself throws (storage disabled in the browser).
  const had = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
  Object.defineProperty(globalThis, 'localStorage', {
    configurable: true,
    get() {
      throw new DOMException('denied', 'SecurityError');
    },
  });
  try {
    assert.equal(store.get('lastCity', ''), '');
    assert.doesNotThrow(() => store.set('lastCity', 'Köln'));
  } finally {
    if (had) Object.defineProperty(globalThis, 'localStorage', had);
    else delete globalThis.localStorage;
  }
});

test('store.set writes JSON under "pv." and each get reads afresh', () => {
  const s = stubStorage();
  withStorage(s, () => {
    store.set('pdfMeta', { kunde: 'Müller & Söhne', projekt: 'Spot "A"', notiz: '' });
    assert.equal(s.map.get('pv.pdfMeta'), '{"kunde":"Müller & Söhne","projekt":"Spot \\"A\\"","notiz":""}');
    assert.deepEqual(store.get('pdfMeta', {}), { kunde: 'Müller & Söhne', projekt: 'Spot "A"', notiz: '' });
    s.map.set('pv.pdfMeta', '{"kunde":"X"}'); // changed behind the page's back
    assert.deepEqual(store.get('pdfMeta', {}), { kunde: 'X' });
    store.set('base', 'satellit');
    assert.equal(s.map.get('pv.base'), '"satellit"');
  });
});

test('store.set drops a failing write without throwing', () => {
  const s = stubStorage({ writeThrows: true, items: { 'pv.base': '"karte"' } });
  withStorage(s, () => {
    assert.doesNotThrow(() => store.set('base', 'satellit'));
    assert.equal(store.get('base', 'karte'), 'karte');
  });
  withStorage(undefined, () => assert.doesNotThrow(() => store.set('base', 'satellit')));
});

// Each case loads a fresh copy of the module: the messages are once per page load.
test('settings that are not kept bring one message for each reason per run', async () => {
  const { NOT_KEPT } = await import('../../web/src/core/messages.js');
  const quota = () => stubStorage({ writeThrows: true });
  const denied = () => ({ getItem: () => null, setItem() { throw new DOMException('denied', 'SecurityError'); } });
  // What the host answers about each write that reached the storage.
  const hostAnswers = (answer) => () => answer;
  const rejects = () => Promise.reject(new Error('refused'));
  const throws = () => { throw new Error('no bridge'); };
  const cases = [
    // name, what the host said at start, storage, the host's check of each write,
    // writes before and after the page listens, messages
    ['all well', undefined, () => stubStorage(), undefined, 1, 2, []],
    ['host: no space', 'space', () => stubStorage(), undefined, 0, 2, [NOT_KEPT.space]],
    ['host: read-only', 'access', () => stubStorage(), undefined, 0, 0, [NOT_KEPT.access]],
    ['host: copy shown', 'copy', () => stubStorage(), undefined, 0, 1, [NOT_KEPT.copy]],
    ['host: nothing restored, not kept', 'lost', () => stubStorage(), undefined, 0, 1, [NOT_KEPT.lost]],
    ['host: unknown word', 'x', () => stubStorage(), undefined, 0, 0, [NOT_KEPT.access]],
    // Damaged settings are told; a later write that is not kept is a second, other message.
    ['host: not restored, then a full storage', 'damaged', quota, undefined, 0, 3, [NOT_KEPT.damaged, NOT_KEPT.space]],
    ['full storage, before listening', undefined, quota, undefined, 2, 0, [NOT_KEPT.space]],
    ['full storage, after listening', undefined, quota, undefined, 0, 3, [NOT_KEPT.space]],
    ['storage refused', undefined, denied, undefined, 0, 2, [NOT_KEPT.access]],
    ['host: every write kept', undefined, () => stubStorage(), hostAnswers(Promise.resolve(null)), 1, 3, []],
    ['host: disk full during the run', undefined, () => stubStorage(), hostAnswers(Promise.resolve('space')), 0, 3,
      [NOT_KEPT.space]],
    ['host: disk full before listening', undefined, () => stubStorage(), hostAnswers(Promise.resolve('space')), 2, 0,
      [NOT_KEPT.space]],
    ['host: folder turned read-only', undefined, () => stubStorage(), hostAnswers('access'), 0, 1, [NOT_KEPT.access]],
    ['host: not restored, then the disk fills', 'damaged', () => stubStorage(), hostAnswers(Promise.resolve('space')),
      0, 2, [NOT_KEPT.damaged, NOT_KEPT.space]],
    ['host check refused', undefined, () => stubStorage(), rejects, 0, 2, []],
    ['host check throws', undefined, () => stubStorage(), throws, 0, 2, []],
  ];
  for (const [i, [name, hostSays, storage, written, before, afterwards, want]] of cases.entries()) {
    const { store: fresh } = await import(`../../web/src/core/dom.js?case=${i}`);
    const shown = [];
    const asked = [];
    if (hostSays !== undefined) globalThis.pvSettingsNotKept = hostSays;
    if (written) globalThis.pvSettingsWritten = (n, text) => { asked.push([n, text]); return written(); };
    const s = storage();
    try {
      await withStorage(s, async () => {
        for (let n = 0; n < before; n++) fresh.set('base', 'satellit');
        await new Promise((r) => setTimeout(r, 0));
        fresh.onNotKept((why) => shown.push(NOT_KEPT[why]));
        for (let n = 0; n < afterwards; n++) fresh.set('favs', { n1: { n: 'Dom' } });
        await new Promise((r) => setTimeout(r, 0));
      });
    } finally {
      delete globalThis.pvSettingsNotKept;
      delete globalThis.pvSettingsWritten;
    }
    assert.deepEqual(shown, want, name);
    // The host is asked about exactly the writes the storage took, with their text.
    if (written && s.map) {
      assert.equal(asked.length, before + afterwards, name);
      for (const [n, text] of asked) assert.equal(s.map.get('pv.' + n), text, name);
    }
  }
});
