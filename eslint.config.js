// The linter: the recommended rules for the page's modules (with the map library's global
// `L`), the add-on script, the build script, the tests and the benchmarks.
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    // A caught error that is not looked at needs no name of its own to be read.
    rules: { 'no-unused-vars': ['error', { caughtErrors: 'none' }] },
  },
  {
    files: ['web/src/**/*.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.browser, L: 'readonly' } },
  },
  {
    files: ['web/build.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node } },
  },
  {
    files: ['src/main/addon.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser } },
  },
  {
    // Tests and benchmarks run in node.
    files: ['tests/**/*.{js,mjs}', 'bench/**/*.{js,mjs}'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node } },
  },
  {
    // The Chromium tests and the benchmarks hand functions to the page, which run there:
    // the page's globals too. A `/* global */` comment in such a function may name them again.
    files: ['tests/e2e/**/*.{js,mjs}', 'bench/**/*.{js,mjs}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    rules: { 'no-redeclare': ['error', { builtinGlobals: false }] },
  },
];
