import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RAD, distM, destPoint } from '../../web/src/rules/sphere.js';

const close = (a, b, eps, msg) => assert.ok(Math.abs(a - b) < eps, `${msg}: ${a} vs ${b}`);

test('RAD is radians per degree', () => {
  assert.equal(RAD, Math.PI / 180);
});

test('distM', () => {
  const cases = [
    [[52, 8, 52.01, 8], 1111.95],
    [[0, 0, 0, 1], 111194.93],
    [[52, 8, 52, 8.001], 68.46],
    [[52, 8, 52, 8], 0],
  ];
  for (const [args, m] of cases) close(distM(...args), m, 0.005, args.join());
});

test('destPoint', () => {
  const cases = [
    [[52, 8, 90, 1000], [51.9999991, 8.0146074]],
    [[52, 8, 0, 1000], [52.0089932, 8]],
    [[0, 179.99, 90, 10000], [0, 180.0799322]],
  ];
  for (const [args, [lat, lon]] of cases) {
    const [la, lo] = destPoint(...args);
    close(la, lat, 1e-7, 'lat ' + args.join());
    close(lo, lon, 1e-7, 'lon ' + args.join());
  }
});
