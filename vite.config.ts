import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  root: 'web',
  base: '/',
  plugins: [vue()],
  build: {
    outDir: process.env.MORAVEL_WEB_OUT ?? '../dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    root: '.',
    include: ['web/**/*.test.ts'],
    environment: 'node',
    // Store tests run thousands of IndexedDB steps; on a small or busy machine
    // they take seconds, so the per-test limit only catches a hang.
    testTimeout: 60000,
  },
})
