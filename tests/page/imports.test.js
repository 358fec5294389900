// The page's modules depend on each other one way: no module reaches itself again through
// the modules it imports, directly or around a circle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = fileURLToPath(new URL('../../web/src/', import.meta.url));

/** The relative modules a source text imports (static and re-exports), as paths from its folder. */
export function importsOf(text) {
  const out = [];
  const re = /(?:^|;|\n)\s*(?:import|export)\s+(?:[^'";]*?\sfrom\s+)?['"](\.{1,2}\/[^'"]+)['"]/g;
  for (const m of text.matchAll(re)) out.push(m[1]);
  return out;
}

/** A circle of modules in `graph` (name -> names it imports) as a list ending where it began; null without one. */
export function findCycle(graph) {
  const state = new Map(); // name -> 1 while on the path, 2 when done
  const path = [];
  const visit = (n) => {
    state.set(n, 1);
    path.push(n);
    for (const m of graph.get(n) || []) {
      if (state.get(m) === 1) return [...path.slice(path.indexOf(m)), m];
      if (!state.has(m)) {
        const c = visit(m);
        if (c) return c;
      }
    }
    path.pop();
    state.set(n, 2);
    return null;
  };
  for (const n of graph.keys()) {
    if (!state.has(n)) {
      const c = visit(n);
      if (c) return c;
    }
  }
  return null;
}

test('reads the relative imports of a module, whatever their form', () => {
  const text = [
    "import { a, b } from './a.js';",
    "import './side.js';",
    'import * as all from "../up.js";',
    "import {\n  c,\n  d,\n} from './multi.js';",
    "export { e } from './again.js';",
    "import { decodeHTML } from 'entities/decode';",
    "const s = 'import x from \"./not-at-line-start.js\"';",
  ].join('\n');
  assert.deepEqual(importsOf(text), ['./a.js', './side.js', '../up.js', './multi.js', './again.js']);
});

test('finds a circle of modules, and none in a one-way graph', () => {
  const cases = [
    { graph: { a: ['b'], b: [] }, cycle: null },
    { graph: { a: ['b', 'c'], b: ['c'], c: [] }, cycle: null },
    { graph: { a: ['a'] }, cycle: ['a', 'a'] },
    { graph: { a: ['b'], b: ['a'] }, cycle: ['a', 'b', 'a'] },
    { graph: { m: ['a'], a: ['b'], b: ['c'], c: ['a'] }, cycle: ['a', 'b', 'c', 'a'] },
  ];
  for (const { graph, cycle } of cases) {
    assert.deepEqual(findCycle(new Map(Object.entries(graph))), cycle, JSON.stringify(graph));
  }
});

test('the page modules import each other without a circle', () => {
  const graph = new Map();
  for (const name of readdirSync(SRC).filter((f) => f.endsWith('.js'))) {
    const text = readFileSync(join(SRC, name), 'utf8');
    const deps = importsOf(text)
      .map((p) => normalize(join(dirname(join(SRC, name)), p)))
      .filter((p) => dirname(p) + '/' === SRC)
      .map((p) => p.slice(SRC.length));
    graph.set(name, deps);
  }
  assert.ok(graph.size > 1 && graph.get('main.js').length > 0, 'the page modules and their imports are read');
  const cycle = findCycle(graph);
  assert.equal(cycle, null, `import circle: ${(cycle || []).join(' -> ')}`);
});
