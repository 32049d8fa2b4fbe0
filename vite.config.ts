/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url'
import { defineConfig, type UserConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The page, built into the embedded-file table.
const page: UserConfig = {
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
}

// `vite build --mode bridge`: the bridge's page half (web/shell/bridge/), one
// self-contained classic script that the shell injects at document start.
const bridge: UserConfig = {
  root: 'web',
  publicDir: false,
  build: {
    outDir: process.env.MORAVEL_BRIDGE_OUT ?? '../dist-bridge',
    emptyOutDir: true,
    target: 'es2022',
    lib: {
      entry: fileURLToPath(new URL('web/shell/bridge/inject.ts', import.meta.url)),
      formats: ['iife'],
      // Vite asks a name of every IIFE; the entry exports nothing, so the
      // script declares no global of that name.
      name: 'MoravelHostBridge',
      fileName: () => 'bridge.js',
    },
  },
}

export default defineConfig(({ mode }) => (mode === 'bridge' ? bridge : page))
