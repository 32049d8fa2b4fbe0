// Run through bench/browse-bench.sh. Prints figures; asserts nothing.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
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
const keepHome = { ...home, cleanup: () => {} }
const seconds = (ms) => (ms / 1000).toFixed(2) + ' s'
const text = (driver) => driver.executeScript('return document.body.innerText')

// Native baseline: sorting the same names with the C library's collation.
const names = Array.from({ length: total }, (_, i) => 'IMG_' + String(i + 1).padStart(5, '0') + '.jpg').reverse()
writeFileSync(join(work, 'names.txt'), names.join('\n'))
const nativeStart = performance.now()
execFileSync('sort', ['-V', join(work, 'names.txt'), '-o', join(work, 'sorted.txt')])
const nativeSortMs = performance.now() - nativeStart

try {
  console.log(`seeding ${total} photo records…`)
  const first = await launch({ home: keepHome })
  await setUpLibraryAndAccount(first.driver, join(work, 'library'))
  for (let done = 0; done < total; done += 5000) {
    const n = Math.min(5000, total - done)
    await seedCatalogue(first.driver, { photos: n, bigAlbum: done === 0 ? Math.min(bigAlbum, n) : 0, albums: 0 })
  }
  await markThumbnailsConverted(first.driver)
  await first.quit()

  const started = performance.now()
  const app = await launch({ home })
  try {
    const { driver, proc } = app
    await driver.executeScript(`
      const s = (window.__benchFrames = { max: 0, at: 0, last: performance.now() })
      const tick = (t) => { if (t - s.last > s.max) { s.max = t - s.last; s.at = s.last } s.last = t; requestAnimationFrame(tick) }
      requestAnimationFrame(tick)`)
    await waitFor(driver, '.home-dashboard .album-card', 60_000)
    const homeMs = performance.now() - started
    console.log(`photos: ${total}, album opened: ${bigAlbum}`)
    console.log(`launch to home view:        ${seconds(homeMs)}`)
    await poll(async () => new RegExp(`总收录\\s*${total}\\s*张照片`).test(await text(driver)), { timeoutMs: 300_000, what: 'the snapshot' })
      .catch(async (e) => {
        console.log(await driver.executeScript(`return document.querySelector('.library-card')?.textContent`))
        throw e
      })
    const snapshotMs = performance.now() - started
    const gap = await driver.executeScript('return [window.__benchFrames.max, window.__benchFrames.at, performance.now()]')
    console.log(`snapshot loaded:            ${seconds(snapshotMs)} (longest frame gap ${Math.round(gap[0])} ms, ${seconds(gap[2] - gap[1])} before)`)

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
} finally {
  home.cleanup()
  rmSync(work, { recursive: true, force: true })
}
