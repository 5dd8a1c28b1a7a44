// JavaScript lint (`make lint`): ESLint's recommended rules over the web code,
// its build and the test and tooling scripts.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['build/**', 'build-*/**', 'node_modules/**', 'www/vendor/**'] },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.mjs'],
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: 'module',
      globals: { ...globals.browser, VLT_BUILD: 'readonly' },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // `catch (_)` and `_`-named leftovers of destructuring are deliberate.
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', ignoreRestSiblings: true, varsIgnorePattern: '^_', destructuredArrayIgnorePattern: '^_' }],
      // An empty catch says "nothing to do"; the comment inside tells why.
      'no-empty': ['error', { allowEmptyCatch: true }],
    },
  },
  {
    // Browser tests hand functions to the page, whose globals are the page's.
    files: ['tests/web/*_browser.test.mjs'],
    rules: { 'no-undef': 'off' },
  },
  {
    files: ['web/build.mjs', 'tests/**/*.mjs', 'scripts/**/*.mjs', 'bench/**/*.mjs', 'tools/**/*.mjs', 'eslint.config.js'],
    languageOptions: { globals: { ...globals.node } },
  },
];
