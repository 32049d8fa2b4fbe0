// Run through bench/browse-bench.sh. Prints figures beside their goals on this
// machine kind (8 cores, software GL); asserts nothing. MORAVEL_PAINTING
// ("gpu", "cpu" or "none") in the environment overrides the program's choice of
// painting mode, for comparing the two.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { By } from 'selenium-webdriver'
import { freshHome, launch, poll, waitFor } from '../tests/e2e/harness.mjs'
import { peakMemory, setUpLibraryAndAccount, webProcessesOf } from '../tests/e2e/import-helpers.mjs'
import { markThumbnailsConverted, seedCatalogue } from '../tests/e2e/browse-helpers.mjs'
import { loadAverage, withGoal } from './figures.mjs'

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
// BENCH_VARIANTS: a JSON list of {label, env} to compare, BENCH_ROUNDS: how often.
const variants = JSON.parse(process.env.BENCH_VARIANTS || '[{"label":""}]')
const rounds = Math.max(1, Number(process.env.BENCH_ROUNDS) || 1)
// records per seeding call: each call must end within the driver's script timeout, also on a busy machine
const SEED_STEP = 1000
const tmpBlobs = () => readdirSync(tmpdir()).filter((n) => n.startsWith('Blob-')).length
const seconds = (ms) => (ms / 1000).toFixed(2) + ' s'
const text = (driver) => driver.executeScript('return document.body.innerText')
const GOALS = { pageStart: 0.7, home: 1.2, loaded: 2.2, gap: 100 }
const goal = (value, limit, unit = ' s') => withGoal(value, Number.parseFloat(value), limit, unit)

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
  const loadBefore = loadAverage()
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
  // where the launch goes: until the page's document starts, its scripts and its first paint
  const page = await driver.executeScript(`const n = performance.getEntriesByType('navigation')[0]
    const paints = performance.getEntriesByType('paint')
    const paint = paints.find((e) => e.name === 'first-contentful-paint') || paints[0]
    return { origin: performance.timeOrigin, ready: n ? n.domContentLoadedEventEnd : 0, paint: paint ? paint.startTime : null }`)
  const marked = () =>
    driver.executeScript(`const m = performance.getEntriesByName('moravel:snapshot-loaded').at(-1)
      return m ? m.detail.photos : null`)
  await poll(async () => (await marked()) === total, { timeoutMs: 300_000, what: 'the snapshot' })
  // Two animation frames after the mark, so a gap still open at the mark is
  // counted too (it ends with those frames; without them in 5 s, it is
  // counted as open until then).
  const mark = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1]
    const m = performance.getEntriesByName('moravel:snapshot-loaded').at(-1)
    const f = window.__benchFrames
    const finish = () => {
      const open = performance.now() - f.last
      if (open > f.max) { f.max = open; f.at = f.last }
      if (open > 50) f.long.push([f.last, open])
      // the longest gap overlapping the read (from its start to the mark)
      const inRead = (list) => Math.max(0, ...list.filter(([a, d]) => a + d > m.startTime - m.detail.readMs && a < m.startTime).map(([, d]) => d))
      done({ at: performance.timeOrigin + m.startTime, mark: m.startTime, ...m.detail, gap: f.max, gapAt: f.at, during: inRead(f.long), busy: inRead(f.late) })
    }
    const timer = setTimeout(finish, 5000)
    requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(timer); finish() }))`)
  await poll(async () => new RegExp(`总收录\\s*${total}\\s*张照片`).test(await text(driver)), { timeoutMs: 60_000, what: 'the home total' })
  const pageStartMs = page.origin - startedAt
  return {
    app, homeMs, pageStartMs, readyMs: page.ready, paintMs: page.paint == null ? null : pageStartMs + page.paint,
    readStartMs: mark.at - mark.readMs - startedAt, readMs: mark.readMs, loadedMs: mark.at - startedAt, gapMs: mark.gap,
    gapBeforeMarkMs: mark.mark - mark.gapAt, gapDuringMs: mark.during, busyDuringMs: mark.busy,
    load: `${loadBefore} before, ${loadAverage()} after`,
  }
}

const report = (label, m) => {
  const s = (ms) => (ms / 1000).toFixed(2)
  console.log(`${label} load average:          ${m.load} (1, 5, 15 min)`)
  console.log(`${label} timeline (s after launch): document ${s(m.pageStartMs)}, scripts ${s(m.pageStartMs + m.readyMs)}, first paint ${m.paintMs == null ? '—' : s(m.paintMs)}, home ${s(m.homeMs)}, read start ${s(m.readStartMs)}, loaded ${s(m.loadedMs)}`)
  console.log(`${label} page document starts: ${goal(s(m.pageStartMs), GOALS.pageStart)}`)
  console.log(`${label} launch to home view:   ${goal(s(m.homeMs), GOALS.home)}`)
  console.log(`${label} snapshot read:         ${seconds(m.readMs)} (longest frame gap during the read ${Math.round(m.gapDuringMs)} ms; longest the page's thread was busy ${Math.round(m.busyDuringMs)} ms)`)
  console.log(`${label} snapshot loaded:       ${goal(s(m.loadedMs), GOALS.loaded)} after launch`)
  console.log(`${label} longest frame gap:     ${goal(String(Math.round(m.gapMs)), GOALS.gap, ' ms')} since the driver attached, until the load ended (beginning ${seconds(m.gapBeforeMarkMs)} before the mark)`)
}

try {
  console.log(`seeding ${total} photo records, one distinct thumbnail each…`)
  const blobsBefore = tmpBlobs()
  const first = await launch({ home: keepHome })
  await setUpLibraryAndAccount(first.driver, join(work, 'library'))
  for (let done = 0; done < total; done += SEED_STEP) {
    const n = Math.min(SEED_STEP, total - done)
    await seedCatalogue(first.driver, { photos: n, bigAlbum: done === 0 ? Math.min(bigAlbum, n) : 0, albums: 0, distinct: true, noise: true, apart: n, first: done })
  }
  await markThumbnailsConverted(first.driver)
  await first.quit()
  console.log(`photos: ${total}, album opened: ${bigAlbum}`)

  // Back-to-back comparisons on the same catalogue: each variant (a label and
  // environment entries, MORAVEL_BIN included) launches cold and warm, round
  // after round. The last warm launch goes on to the album figures.
  let warm = null
  for (let round = 1; round <= rounds; round++) {
    for (const variant of variants) {
      const extra = variant.env ?? {}
      const bin = process.env.MORAVEL_BIN
      if (extra.MORAVEL_BIN) process.env.MORAVEL_BIN = extra.MORAVEL_BIN
      try {
        const label = [variant.label, rounds > 1 ? `#${round}` : ''].filter(Boolean).join(' ')
        if (warm) await warm.app.quit()
        const cold = await measuredLaunch({ ...coldEnv, ...extra })
        await cold.app.quit()
        report(`${label} cold`.trim(), cold)
        warm = await measuredLaunch({ ...warmEnv, ...extra })
        report(`${label} warm`.trim(), warm)
      } finally {
        process.env.MORAVEL_BIN = bin
      }
    }
  }
  const app = warm.app
  try {
    const { driver, proc } = app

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
