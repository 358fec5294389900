// Overlays in Node with a stand-in document: what waits for them to close.
import { test } from 'node:test';
import assert from 'node:assert/strict';

// The little of the DOM that openOverlay touches.
function fakeElement() {
  return { style: {}, addEventListener() {}, focus() {}, contains: () => false, remove() { this.removed = true; } };
}
globalThis.document = {
  activeElement: null,
  body: { append() {} },
  addEventListener() {},
  removeEventListener() {},
};
globalThis.window = { addEventListener() {}, removeEventListener() {} };

const { openOverlay, whenNoOverlay } = await import('../../web/src/core/overlay.js');

test('a message waits until the last open overlay has closed, and runs once', () => {
  const ran = [];
  whenNoOverlay(() => ran.push('none open'));
  assert.deepEqual(ran, ['none open']);

  const closeDialog = openOverlay(fakeElement());
  const closeViewer = openOverlay(fakeElement());
  whenNoOverlay(() => ran.push('after both'));
  closeViewer();
  closeViewer(); // a second close of the same overlay counts once
  assert.deepEqual(ran, ['none open']);
  closeDialog();
  assert.deepEqual(ran, ['none open', 'after both']);
  closeDialog();
  assert.deepEqual(ran, ['none open', 'after both']);

  whenNoOverlay(() => ran.push('again none open'));
  assert.deepEqual(ran, ['none open', 'after both', 'again none open']);
});
