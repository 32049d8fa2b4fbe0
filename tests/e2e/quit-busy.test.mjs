// Quitting while the host is busy: an import, a workshop intake and display
// copies are under way when the window is closed, twenty times in a row, and
// every run ends with exit code 0 (no crash while the workers wind down).
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { freshHome, invokeHost, launch, poll, startWindowManager } from './harness.mjs'

const ROUNDS = 20
const PHOTOS = 24

describe('quitting while the host works', () => {
  let work
  let stopWm
  let wmHome
  const names = []
  const hashes = []
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-quit-busy-'))
    wmHome = freshHome()
    stopWm = await startWindowManager(wmHome.env)
    // Large, noisy pictures, each its own: decoding and scaling them keeps
    // every worker busy for a while.
    const base = join(work, 'base.jpg')
    execFileSync('convert', ['-size', '2400x1800', 'xc:gray', '+noise', 'Random', '-quality', '95', base])
    for (let i = 0; i < PHOTOS; i += 1) {
      const name = `p${String(i).padStart(2, '0')}.jpg`
      execFileSync('convert', [base, '-fill', `rgb(${(i * 37) % 256},${(i * 91) % 256},7)`, '-draw', `rectangle 0,0 ${40 + i},40`, '-quality', '95', join(work, name)])
      names.push(name)
      hashes.push(createHash('sha256').update(readFileSync(join(work, name))).digest('hex'))
    }
  })
  after(async () => {
    await stopWm?.()
    wmHome?.cleanup()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test(`closing the window ${ROUNDS} times during an import, an intake and display copies ends with code 0 each time`, async () => {
    const codes = []
    for (let round = 0; round < ROUNDS; round += 1) {
      const app = await launch({ home: freshHome() })
      try {
        const lib = join(app.home, 'lib')
        const incoming = join(lib, 'incoming')
        await invokeHost(app.driver, 'prepare_data_root', { path: lib, createIfMissing: true, bind: true })
        mkdirSync(incoming, { recursive: true })
        const paths = names.map((n) => {
          linkSync(join(work, n), join(incoming, n))
          return join(incoming, n)
        })
        // Started without waiting for their answers: the page counts them.
        await app.driver.executeScript(
          `const [paths, hashes, lib] = arguments
           const host = window.__MORAVEL_HOST__
           const seen = (window.__busy = { answers: 0, intake: 0 })
           const count = () => { seen.answers += 1 }
           host.listen('workshop-intake', (e) => {
             const p = e && e.payload !== undefined ? e.payload : e
             if (p.job === 'busy') seen.intake += p.items.length
           })
           host.invoke('ingest_files', { paths, exts: paths.map(() => 'jpg'), library: lib }).then(count, count)
           host.invoke('workshop_intake', { job: 'busy', paths: [...paths].reverse() }).then(count, count)
           paths.forEach((path, i) => host.invoke('display_copy', { path, hash: hashes[i], size: 1600 }).then(count, count))`,
          paths,
          hashes,
          lib,
        )
        // Quit once some of the work is done and much of it is not.
        await poll(
          async () => {
            const s = await app.driver.executeScript('return window.__busy')
            return s.intake + s.answers >= 2 ? s : null
          },
          { what: 'the host to be under way', timeoutMs: 60_000 },
        )
        await invokeHost(app.driver, 'plugin:window|close').catch(() => {})
        codes.push(await app.proc.waitExit(30_000))
      } finally {
        await app.quit()
      }
    }
    assert.deepEqual(codes, Array(ROUNDS).fill(0))
  })
})
