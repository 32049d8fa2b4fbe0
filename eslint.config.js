// Lint for the page, the end-to-end tests, the tools and the benchmarks:
// the recommended Vue and TypeScript rules, no formatting rules of our own
// (the formatting habits are in web/README.md and .editorconfig).
import { defineConfig } from 'eslint/config'
import pluginVue from 'eslint-plugin-vue'
import tseslint from 'typescript-eslint'

export default defineConfig(
  { ignores: ['**/dist/**', '**/dist-bridge/**', '**/build/**', '**/node_modules/**', 'test-artifacts/**'] },
  ...tseslint.configs.recommended,
  ...pluginVue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    // Layout of the templates is left to the habits in web/README.md: these
    // rules would only reflow markup that is fine as it stands.
    rules: {
      'vue/max-attributes-per-line': 'off', // short elements keep their attributes on one line
      'vue/singleline-html-element-content-newline': 'off', // short text stays inline: <b>{{ n }}</b>
      'vue/multiline-html-element-content-newline': 'off', // same, for elements spread over lines
      'vue/html-self-closing': 'off', // <input> and <div></div> are written as HTML, not XML
      'vue/html-indent': 'off', // continuation lines are aligned by hand
      'vue/html-closing-bracket-newline': 'off', // the closing > stays on the last attribute's line
      'vue/first-attribute-linebreak': 'off', // the first attribute stays beside the tag name
      'vue/attributes-order': 'off', // attributes are ordered by meaning, not by kind
    },
  },
  {
    rules: {
      // `any` is how stored settings, records from an old library and test
      // fakes are read before their shape is checked, in many places.
      '@typescript-eslint/no-explicit-any': 'off',
      // A leading underscore names what is deliberately left unused: a rest
      // pattern's dropped field, a callback's ignored argument.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_', destructuredArrayIgnorePattern: '^_' },
      ],
      // Not in either recommended set, but the code already marks its
      // deliberate control-character patterns for it.
      'no-control-regex': 'error',
    },
  },
  {
    // Tests mount small stub components next to the one under test.
    files: ['**/*.test.ts', '**/*.test.mjs'],
    rules: { 'vue/one-component-per-file': 'off' },
  },
)
