// Run through bench/browse-bench.sh. Prints figures; asserts nothing.
// Goals on this machine kind: warm launch to home view within 1.2 s, the
// snapshot read within 1 s and loaded within 2.5 s of launch, no frame gap
// over 100 ms during the load.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { By } from 'selenium-webdriver'
import { freshHome, launch, poll, waitFor } from '../tests/e2e/harness.mjs'
import { peakMemory, setUpLibraryAndAccount, webProcessesOf } from '../tests/e2e/import-helpers.mjs'
import { markThumbnailsConverted, seedCatalogue } from '../tests/e2e/browse-helpers.mjs'

const total = Math.max(1000, Number(process.argv[2]) || 50_000)
const bigAlbum = Math.min(10_000, total)
const work = mkdtempSync(join(tmpdir(), 'moravel-browse-bench-'))
const home = freshHome()
// WebKit writes a temporary file for every Blob it stores; they go into the
// home (removed with it) rather than /tmp.
const ownTmp = home.env.TMPDIR
// Mesa's shader cache outside the home, shared by the seeding launch and the
// measured warm one (the harness turns it off for tests); the cold launch runs without it.
const shaderCache = join(work, 'mesa-shader-cache')
const envWith = (extra) => {
  const env = { ...home.env, TMPDIR: ownTmp, ...extra }
  delete env.MESA_SHADER_CACHE_DISABLE
  return env
}
const warmEnv = envWith({ MESA_SHADER_CACHE_DIR: shaderCache })
const coldEnv = { ...envWith({}), MESA_SHADER_CACHE_DISABLE: 'true' }
const keepHome = { ...home, env: warmEnv, cleanup: () => {} }
const tmpBlobs = () => readdirSync(tmpdir()).filter((n) => n.startsWith('Blob-')).length
const seconds = (ms) => (ms / 1000).toFixed(2) + ' s'
const text = (driver) => driver.executeScript('return document.body.innerText')

// Native baseline: sorting the same names with the C library's collation.
const names = Array.from({ length: total }, (_, i) => 'IMG_' + String(i + 1).padStart(5, '0') + '.jpg').reverse()
writeFileSync(join(work, 'names.txt'), names.join('\n'))
const nativeStart = performance.now()
execFileSync('sort', ['-V', join(work, 'names.txt'), '-o', join(work, 'sorted.txt')])
const nativeSortMs = performance.now() - nativeStart

/**
 * Launches the seeded program and measures launch to home view, the snapshot's
 * read and its load (the page's own mark, set when the records are in), and
 * the longest frame gap until then.
 */
async function measuredLaunch(env) {
  const startedAt = Date.now()
  const started = performance.now()
  const app = await launch({ home: { ...home, env, cleanup: () => {} } })
  const { driver } = app
  await driver.executeScript(`
    const s = (window.__benchFrames = { max: 0, at: 0, last: performance.now(), long: [], late: [] })
    const tick = (t) => {
      if (t - s.last > s.max) { s.max = t - s.last; s.at = s.last }
      if (t - s.last > 50) s.long.push([s.last, t - s.last])
      s.last = t
      requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
    // timer lateness tells a busy page thread from frames held back elsewhere
    let due = performance.now() + 10
    setInterval(() => {
      const now = performance.now()
      if (now - due > 50) s.late.push([due, now - due])
      due = now + 10
    }, 10)`)
  await waitFor(driver, '.home-dashboard .album-card', 60_000)
  const homeMs = performance.now() - started
  // where the launch goes: until the page's document starts, and its scripts
  const page = await driver.executeScript(`const n = performance.getEntriesByType('navigation')[0]
    return { origin: performance.timeOrigin, ready: n ? n.domContentLoadedEventEnd : 0 }`)
  const loaded = () =>
    driver.executeScript(`const m = performance.getEntriesByName('moravel:snapshot-loaded').at(-1)
      const f = window.__benchFrames
      // the longest gap overlapping the read (from its start to the mark)
      const inRead = (list) => m ? Math.max(0, ...list.filter(([a, d]) => a + d > m.startTime - m.detail.readMs && a < m.startTime).map(([, d]) => d)) : 0
      return m ? { at: performance.timeOrigin + m.startTime, mark: m.startTime, ...m.detail, gap: f.max, gapAt: f.at, during: inRead(f.long), busy: inRead(f.late) } : null`)
  await poll(async () => (await loaded())?.photos === total, { timeoutMs: 300_000, what: 'the snapshot' })
  const mark = await loaded()
  await poll(async () => new RegExp(`总收录\\s*${total}\\s*张照片`).test(await text(driver)), { timeoutMs: 60_000, what: 'the home total' })
  return { app, homeMs, pageStartMs: page.origin - startedAt, readyMs: page.ready, readStartMs: mark.at - mark.readMs - startedAt, readMs: mark.readMs, loadedMs: mark.at - startedAt, gapMs: mark.gap, gapBeforeMarkMs: mark.mark - mark.gapAt, gapDuringMs: mark.during, busyDuringMs: mark.busy }
}

const report = (label, m) => {
  console.log(`${label} launch to home view:   ${seconds(m.homeMs)} (page document started at ${seconds(m.pageStartMs)}, its scripts ran by ${seconds(m.pageStartMs + m.readyMs)}, the snapshot read began at ${seconds(m.readStartMs)})`)
  console.log(`${label} snapshot read:         ${seconds(m.readMs)} (longest frame gap during the read ${Math.round(m.gapDuringMs)} ms; longest the page's thread was busy ${Math.round(m.busyDuringMs)} ms)`)
  console.log(`${label} snapshot loaded:       ${seconds(m.loadedMs)} after launch (longest frame gap since the driver attached ${Math.round(m.gapMs)} ms, beginning ${seconds(m.gapBeforeMarkMs)} before the load ended)`)
}

try {
  console.log(`seeding ${total} photo records, one distinct thumbnail each…`)
  const blobsBefore = tmpBlobs()
  const first = await launch({ home: keepHome })
  await setUpLibraryAndAccount(first.driver, join(work, 'library'))
  for (let done = 0; done < total; done += 5000) {
    const n = Math.min(5000, total - done)
    await seedCatalogue(first.driver, { photos: n, bigAlbum: done === 0 ? Math.min(bigAlbum, n) : 0, albums: 0, distinct: true, noise: true, apart: n, first: done })
  }
  await markThumbnailsConverted(first.driver)
  await first.quit()
  console.log(`photos: ${total}, album opened: ${bigAlbum}`)

  const cold = await measuredLaunch(coldEnv)
  await cold.app.quit()
  report('cold', cold)

  const warm = await measuredLaunch(warmEnv)
  const app = warm.app
  try {
    const { driver, proc } = app
    report('warm', warm)

    let t = performance.now()
    await driver.findElement(By.css('.album-card:not(.is-create)')).click()
    await poll(async () => (await driver.findElements(By.css('.photo-tile'))).length > 0, { timeoutMs: 60_000, what: 'the album' })
    const openMs = performance.now() - t

    t = performance.now()
    const before = await driver.executeScript(`return document.querySelector('.photo-tile .tile-name').textContent`)
    await driver.findElement(By.css('.album-head .sort-trigger')).click()
    await driver.findElement(By.css('.sort-menu [role="menuitemradio"]')).click()
    await poll(async () => (await driver.executeScript(`return document.querySelector('.photo-tile .tile-name').textContent`)) !== before, { what: 'the new order' })
    const sortMs = performance.now() - t
    await driver.executeScript(`document.querySelector('.sort-trigger').click()`)

    t = performance.now()
    await driver.executeScript(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true }))`)
    await poll(async () => (await driver.findElements(By.css('.photo-tile.is-selected'))).length > 0, { what: 'the selection' })
    const selectMs = performance.now() - t

    const memory = Math.max(0, ...webProcessesOf(proc.pid()).map(peakMemory))
    console.log(`open the album:             ${seconds(openMs)}`)
    console.log(`re-sort the album:          ${seconds(sortMs)} (native sort -V of the names ${seconds(nativeSortMs)}, ratio ${(sortMs / Math.max(1, nativeSortMs)).toFixed(1)})`)
    console.log(`select all:                 ${seconds(selectMs)}`)
    console.log(`web process peak memory:    ${(memory / 1048576).toFixed(0)} MB`)
  } finally {
    await app.quit()
  }
  console.log(`Blob files of the run:      ${readdirSync(ownTmp).length} left in its own TMPDIR; /tmp/Blob-* ${blobsBefore} before, ${tmpBlobs()} after (other programs may add some)`)
} finally {
  home.cleanup()
  rmSync(work, { recursive: true, force: true })
}
