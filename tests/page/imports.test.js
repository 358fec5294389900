// The page's modules depend on each other one way. They sit in layers, one folder each:
// the entry `main.js` over `app/` (the flows that drive several screens) over `screens/`
// over `services/` over `rules/`, with the small `core/` beside them all. A module
// imports from its own layer or the ones below, never from above; a rule imports only
// rules, so that the rules run in Node without a page; a screen imports no
// other screen (a screen in a folder of its own may import within that folder) and
// reaches the others through the hooks and callbacks that main.js hands out. And no
// module reaches itself again through the modules it imports, directly or around a circle.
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

/** Every module below `dir`, as paths relative to it. */
function modulesBelow(dir, prefix = '') {
  return readdirSync(join(dir, prefix), { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? modulesBelow(dir, prefix + e.name + '/') : e.name.endsWith('.js') ? [prefix + e.name] : [],
  );
}

/** The page's modules (path -> paths of the page modules it imports), paths relative to web/src. */
function pageGraph() {
  const graph = new Map();
  for (const name of modulesBelow(SRC)) {
    const text = readFileSync(join(SRC, name), 'utf8');
    const deps = importsOf(text)
      .map((p) => normalize(join(dirname(join(SRC, name)), p)))
      .filter((p) => p.startsWith(SRC) && p.endsWith('.js'))
      .map((p) => p.slice(SRC.length));
    graph.set(name, deps);
  }
  return graph;
}

const LAYERS = ['core', 'rules', 'services', 'screens', 'app', 'main.js'];

/** The layer of a module path ('main.js', or its first folder), and its screen where it is one. */
export function placeOf(path) {
  const parts = path.split('/');
  const layer = parts[0];
  const screen = layer === 'screens' ? parts[1].replace(/\.js$/, '') : null;
  return { layer, screen };
}

/** Why an import from `from` to `to` breaks the layers; null when it may be. */
export function layerBreach(from, to) {
  const a = placeOf(from);
  const b = placeOf(to);
  const rankA = LAYERS.indexOf(a.layer);
  const rankB = LAYERS.indexOf(b.layer);
  if (rankA < 0) return `${from} lies outside the layers`;
  if (rankB < 0) return `${to} lies outside the layers`;
  if (a.layer === 'rules' && b.layer !== 'rules') return 'a rule imports beyond the rules';
  if (b.layer === 'core' || a.layer === 'main.js') return null;
  if (a.layer === 'core') return `core imports ${b.layer}`;
  if (rankB > rankA) return `${a.layer} imports ${b.layer} above it`;
  if (a.layer === 'screens' && b.layer === 'screens' && a.screen !== b.screen) return 'a screen imports another screen';
  return null;
}

test('tells an import that points up or sideways from one that points down', () => {
  const cases = [
    ['main.js', 'app/search.js', null],
    ['app/search.js', 'screens/map/map.js', null],
    ['screens/list.js', 'services/filter.js', null],
    ['screens/cards/wxcard.js', 'screens/cards/suncard.js', null],
    ['services/picks.js', 'core/seam.js', null],
    ['rules/sun.js', 'rules/time.js', null],
    ['core/state.js', 'core/dom.js', null],
    ['screens/list.js', 'screens/map/map.js', 'a screen imports another screen'],
    ['screens/cards/loccard.js', 'screens/list.js', 'a screen imports another screen'],
    ['rules/slots.js', 'services/forecast.js', 'a rule imports beyond the rules'],
    ['rules/slots.js', 'core/state.js', 'a rule imports beyond the rules'],
    ['services/picks.js', 'screens/list.js', 'services imports screens above it'],
    ['screens/days.js', 'app/search.js', 'screens imports app above it'],
    ['core/dom.js', 'rules/time.js', 'core imports rules'],
    ['helpers.js', 'core/dom.js', 'helpers.js lies outside the layers'],
  ];
  for (const [from, to, why] of cases) assert.equal(layerBreach(from, to), why, `${from} -> ${to}`);
});

test('the page modules import each other one way, down the layers, without a circle', () => {
  const graph = pageGraph();
  assert.ok(graph.size > 1 && graph.get('main.js').length > 0, 'the page modules and their imports are read');
  const breaches = [];
  for (const [from, deps] of graph) {
    for (const to of deps) {
      const why = layerBreach(from, to);
      if (why) breaches.push(`${from} -> ${to}: ${why}`);
    }
  }
  assert.deepEqual(breaches, []);
  const cycle = findCycle(graph);
  assert.equal(cycle, null, `import circle: ${(cycle || []).join(' -> ')}`);
});
