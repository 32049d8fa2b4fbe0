#!/usr/bin/env node
// Prints how fast the program starts and serves its embedded fonts and music,
// with reading the same files from disk as the baseline.
//   xvfb-run -a node bench/embedded-files.mjs build/moravel
import { readFileSync, statSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { performance } from 'node:perf_hooks'

const bin = process.argv[2]
if (!bin) {
  console.error('usage: node bench/embedded-files.mjs path/to/moravel')
  process.exit(2)
}
process.env.MORAVEL_BIN = resolve(bin)
process.env.GSETTINGS_BACKEND = 'memory'
process.env.NO_AT_BRIDGE = '1'
const { launch, repoRoot } = await import('../tests/e2e/harness.mjs')

const files = [
  'fonts/MaShanZheng-CJK.woff2',
  'fonts/MaShanZheng-Latin.woff2',
  'music/bgm-1.mp3',
  'music/bgm-2.mp3',
  'music/bgm-3.mp3',
]
const ROUNDS = 5

const t0 = performance.now()
const app = await launch()
try {
  await app.driver.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))',
  )
  console.log(`start to first paint (driver included): ${(performance.now() - t0).toFixed(0)} ms`)

  console.log('file                            bytes   scheme MB/s   disk MB/s   time ratio')
  for (const file of files) {
    const bytes = statSync(join(repoRoot, 'web/public', file)).size
    const pageMs = await app.driver.executeAsyncScript(
      `const [path, rounds, done] = arguments
       ;(async () => {
         const t = performance.now()
         for (let i = 0; i < rounds; i++) await (await fetch(path, { cache: 'no-store' })).arrayBuffer()
         return (performance.now() - t) / rounds
       })().then(done, (e) => done(-1))`,
      '/' + file,
      ROUNDS,
    )
    const t = performance.now()
    for (let i = 0; i < ROUNDS; i++) readFileSync(join(repoRoot, 'web/public', file))
    const diskMs = (performance.now() - t) / ROUNDS
    const mbps = (ms) => bytes / 1e6 / (ms / 1000)
    console.log(
      `${file.padEnd(30)} ${String(bytes).padStart(8)} ${mbps(pageMs).toFixed(1).padStart(12)} ${mbps(diskMs)
        .toFixed(1)
        .padStart(11)} ${(pageMs / diskMs).toFixed(1).padStart(7)}x`,
    )
  }
} finally {
  await app.quit()
}
