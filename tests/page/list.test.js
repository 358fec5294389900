import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../web/src/core/state.js';
import { chipList, listOrder } from '../../web/src/screens/list.js';
import { kmText } from '../../web/src/rules/sphere.js';
import { visibleSpots } from '../../web/src/services/filter.js';

const spot = (id, cat, score, dist) => ({ id, cat, score, dist, lat: 52, lon: 8.5, name: id, tags: {} });
const pick = (n) => ({ n, lat: 52, lon: 8.5 });
const SPOTS = [
  spot('n1', 'aussicht', 5, 900),
  spot('n2', 'streetart', 4, 1200),
  spot('n3', 'streetart', 4, 300),
  spot('k4', 'architektur', 5, 100),
  spot('n5', 'natur', 3, 50),
];

beforeEach(() => {
  S.spots = SPOTS;
  S.filter = 'alle';
  for (const k of Object.keys(S.favs)) delete S.favs[k];
});

test('the filter chooses the shown spots, in source order', () => {
  S.favs.n3 = pick('n3');
  S.favs.n2 = { name: 'damaged entry, no pick' };
  S.favs.gone = pick('from another city');
  const cases = [
    ['alle', ['n1', 'n2', 'n3', 'k4', 'n5']],
    ['favs', ['n3']],
    ['streetart', ['n2', 'n3']],
    ['bruecken', []],
    ['toString', []],
  ];
  for (const [f, want] of cases) {
    S.filter = f;
    assert.deepEqual(visibleSpots().map((s) => s.id), want, f);
  }
});

test('chips: all, the picked ones when any, then each category with spots in table order', () => {
  const fmt = () => chipList().map((c) => `${c.f}:${c.n}`);
  assert.deepEqual(fmt(), ['alle:5', 'aussicht:1', 'architektur:1', 'streetart:2', 'natur:1']);
  S.favs.n1 = pick('n1');
  S.favs.n5 = pick('n5');
  S.favs.n2 = {};
  S.favs.elsewhere = pick('elsewhere');
  S.filter = 'natur'; // counts never depend on the filter
  assert.deepEqual(fmt(), ['alle:5', 'favs:2', 'aussicht:1', 'architektur:1', 'streetart:2', 'natur:1']);
  S.spots = [];
  assert.deepEqual(fmt(), []);
});

test('list order: ranking score, then nearest first', () => {
  assert.deepEqual(listOrder(SPOTS).map((s) => s.id), ['k4', 'n1', 'n3', 'n2', 'n5']);
  assert.deepEqual(SPOTS.map((s) => s.id), ['n1', 'n2', 'n3', 'k4', 'n5'], 'the spots stay in source order');
  // Spots already in list order, or out of it at one end only: always a new array in order.
  const ordered = listOrder(SPOTS);
  for (const spots of [ordered, [...ordered.slice(1), ordered[0]], [ordered.at(-1), ...ordered.slice(0, -1)]]) {
    const out = listOrder(spots);
    assert.notEqual(out, spots);
    assert.deepEqual(out.map((s) => s.id), ['k4', 'n1', 'n3', 'n2', 'n5'], spots.map((s) => s.id).join());
  }
});

test('distance texts: one decimal with a comma, halves upward', () => {
  const cases = [[1234, '1,2 km'], [1150, '1,2 km'], [1149.9, '1,1 km'], [49, '0,0 km'], [50, '0,1 km'], [12345.6, '12,3 km'], [0, '0,0 km']];
  for (const [m, want] of cases) assert.equal(kmText(m), want, String(m));
});
