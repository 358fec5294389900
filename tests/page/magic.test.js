import { test } from 'node:test';
import assert from 'node:assert/strict';
import { risingSpark, burstSpark, stepSparks } from '../../web/src/core/magic.js';

test('new sparks start where and how they should', () => {
  for (let i = 0; i < 500; i++) {
    const r = risingSpark(200, 86);
    assert.ok(r.x >= 30 && r.x < 170 && r.y === 42 && r.vy >= -0.8 && r.vy < -0.25 && r.l === 1, JSON.stringify(r));
    assert.ok(Math.abs(r.vx) <= 0.125 && r.d >= 0.006 && r.d < 0.016 && r.r >= 0.6 && r.r < 1.8);
    const b = burstSpark(200, 86);
    const speed = Math.hypot(b.vx, b.vy + 1);
    assert.ok(b.x === 100 && b.y === 43 && speed >= 1.5 - 1e-9 && speed < 5 && b.d >= 0.018 && b.d < 0.038 && b.r >= 1 && b.r < 2.8);
  }
});

test('a frame moves every spark, lets large ones fall back and drops spent ones', () => {
  const big = { x: 0, y: 0, vx: 1, vy: -1, l: 1, d: 0.1, r: 2 };
  const small = { x: 0, y: 0, vx: 0, vy: -1, l: 1, d: 0.1, r: 1 };
  const spent = { x: 0, y: 0, vx: 0, vy: 0, l: 0.05, d: 0.1, r: 1 };
  const sparks = [big, spent, small];
  const drawn = [];
  stepSparks(sparks, (p) => drawn.push(p));
  assert.deepEqual(sparks, [big, small]);
  assert.deepEqual(drawn, [small, big], 'drawn from the last to the first');
  assert.deepEqual([big.x, big.y, big.vy], [1, -1, -0.97]);
  assert.deepEqual([small.y, small.vy], [-1, -1]);
  assert.ok(Math.abs(big.l - 0.9) < 1e-12);
});
