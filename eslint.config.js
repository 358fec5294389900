// The page's linter: the recommended rules for the page's modules (with the map library's
// global `L`), the add-on script and the build script.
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
];
