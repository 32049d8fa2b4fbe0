// Run through bench/workshop-bench.sh. Prints figures; asserts nothing.
import { execFileSync } from 'node:child_process'
import { appendFileSync, copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { By, Key, until } from 'selenium-webdriver'
import { freshHome, launch, poll, startWindowManager, waitFor } from '../tests/e2e/harness.mjs'
import { answerFolderDialog, peakMemory, setUpLibraryAndAccount, webProcessesOf } from '../tests/e2e/import-helpers.mjs'
import { folderIntoNewWorkshop, itemCount, makeDistinctPhotos, openWorkshopAfterRestart, storedSceneItems } from '../tests/e2e/workshop-helpers.mjs'

const count = Math.max(2, Number(process.argv[2]) || 200)
// Items in the workshop when it is restored after a restart.
const restoreCount = Math.max(1, Number(process.argv[3]) || 1000)
const steps = Math.min(20, count - 1)
const work = mkdtempSync(join(tmpdir(), 'moravel-ws-bench-'))
const photos = join(work, 'photos')
mkdirSync(photos)

// One 4000×3000 picture; each copy gets different bytes after the end marker,
// so every file has its own hash (no duplicate is skipped) but decodes the same.
console.log(`generating ${count} 12-megapixel JPEGs…`)
const base = join(work, 'base.jpg')
execFileSync('convert', ['-size', '4000x3000', 'plasma:fractal', '-quality', '92', base])
const files = []
for (let i = 0; i < count; i += 1) {
  const file = join(photos, `photo-${String(i).padStart(4, '0')}.jpg`)
  copyFileSync(base, file)
  appendFileSync(file, `#${i}`)
  files.push(file)
}

// Native: a full decode of the files a step shows.
const nativeStart = performance.now()
for (let i = 1; i <= steps; i += 1) execFileSync('sh', ['-c', `djpeg "${files[i]}" > /dev/null`])
const nativeStep = (performance.now() - nativeStart) / steps

const stopWm = await startWindowManager()
const app = await launch()
const web = () => webProcessesOf(app.proc.pid())
try {
  const { driver, env, proc } = app
  await setUpLibraryAndAccount(driver, join(work, 'library'))
  for (const item of await driver.findElements(By.css('.nav-item'))) {
    if ((await item.getText()).includes('图像处理')) {
      await item.click()
      break
    }
  }
  const button = await waitFor(driver, '.photo-workshop .gd-import-btn')
  await driver.wait(until.elementIsEnabled(button), 30_000)
  await button.click()
  for (const item of await driver.findElements(By.css('.gd-import-menu .gd-menu-item'))) {
    if ((await item.getText()).startsWith('选择整个文件夹')) {
      await item.click()
      break
    }
  }
  // The first tile, stamped in the page by the wall clock (the same clock as here).
  await driver.executeScript(`
    window.__firstTileAt = 0
    const seen = () => { if (!window.__firstTileAt && document.querySelector('.ws-tile')) { window.__firstTileAt = Date.now(); return true } return false }
    const mo = new MutationObserver(() => { if (seen()) mo.disconnect() })
    mo.observe(document.body, { subtree: true, childList: true })`)
  const started = performance.now()
  await answerFolderDialog(proc.pid(), photos, env)
  const dialogClosedAt = Date.now()
  await poll(async () => (await driver.findElements(By.css('.ws-tile'))).length === count && !(await driver.findElements(By.css('.ws-progress'))).length, {
    what: 'all tiles',
    timeoutMs: 60 * 60_000,
    intervalMs: 500,
  })
  const importSeconds = (performance.now() - started) / 1000
  const firstTileAt = await driver.executeScript('return window.__firstTileAt')
  const loadDuring = loadavg()

  // Immersive view on the first item with every item in the working set.
  await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform()
  await driver.executeScript("document.querySelector('.ws-tile').focus()")
  await driver.actions().sendKeys(Key.ENTER).perform()
  await poll(() => driver.executeScript("const c = document.querySelector('[data-testid=ws-stage-canvas]'); const a = document.querySelector('.ws-film.is-active'); return !!(c && a && c.dataset.drawnId === a.dataset.itemId)"), {
    what: 'first stage',
    timeoutMs: 60_000,
  })

  await driver.manage().setTimeouts({ script: 10 * 60_000 })
  // Each step: the arrow key, then wait until the stage has drawn the new item.
  const result = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1]
    const steps = arguments[0]
    const frames = { max: 0, last: performance.now(), on: true, gaps: [], t0: performance.now() }
    const tick = (t) => {
      if (!frames.on) return
      const gap = t - frames.last
      frames.max = Math.max(frames.max, gap)
      if (gap > 150) frames.gaps.push([Math.round(t - frames.t0 - gap), Math.round(gap)])
      frames.last = t
      requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
    const times = []
    const starts = []
    const sync = []
    const drawn = () => {
      const c = document.querySelector('[data-testid=ws-stage-canvas]')
      const a = document.querySelector('.ws-film.is-active')
      return c && a && c.dataset.drawnId === a.dataset.itemId ? a.dataset.itemId : null
    }
    ;(async () => {
      let previous = drawn()
      for (let i = 0; i < steps; i++) {
        const t0 = performance.now()
        starts.push(Math.round(t0 - frames.t0))
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true }))
        sync.push(Math.round(performance.now() - t0))
        for (;;) {
          await new Promise((r) => setTimeout(r, 4))
          const id = drawn()
          if (id && id !== previous) { previous = id; break }
          if (performance.now() - t0 > 20000) { times.push(-1); break }
        }
        times.push(performance.now() - t0)
        await new Promise((r) => requestAnimationFrame(() => r()))
      }
      frames.on = false
      done({ times, maxGap: frames.max, gaps: frames.gaps, starts, sync })
    })()
  `, steps)
  const peak = Math.max(0, ...web().map(peakMemory))
  const times = result.times.filter((t) => t >= 0)
  const mean = times.reduce((a, b) => a + b, 0) / Math.max(1, times.length)
  const over150 = result.gaps.length
  console.log(`photos:                 ${count}`)
  console.log(`import into workshop:   ${importSeconds.toFixed(1)} s, ${(count / importSeconds).toFixed(2)} photos/s (dialog answered by typing included; goal at least 30 photos/s)`)
  console.log(`first tile shown:       ${firstTileAt ? ((firstTileAt - dialogClosedAt) / 1000).toFixed(2) + ' s' : 'not seen'} after the dialog closed (goal within 0.5 s)`)
  console.log(`steps:                  ${times.length} of ${steps}; per step mean ${mean.toFixed(0)} ms, longest ${Math.max(...times).toFixed(0)} ms (goal mean at most 150 ms)`)
  console.log(`native full decode:     ${nativeStep.toFixed(0)} ms per photo; program / native ${(mean / nativeStep).toFixed(2)}`)
  console.log(`longest frame gap:      ${Math.round(result.maxGap)} ms while stepping, ${over150} gaps over 150 ms (goal none)`)
  console.log(`web process peak (RSS): ${(peak / 1024 / 1024).toFixed(0)} MiB (goal under 700 MiB)`)
  console.log(`load average:           ${loadDuring.map((l) => l.toFixed(2)).join(' ')} after the import, ${loadavg().map((l) => l.toFixed(2)).join(' ')} at the end (8 cores)`)
  if (process.env.BENCH_VERBOSE) console.log('key handler ms:', result.sync.join(' '), 'step starts:', result.starts.join(' '), 'gaps [start, length]:', JSON.stringify(result.gaps))
  if (process.env.BENCH_VERBOSE) console.log('step times:', times.map((t) => Math.round(t)).join(' '))
} finally {
  await app.quit()
  rmSync(work, { recursive: true, force: true })
}

// A workshop of restoreCount items after a restart: from the moment it shows
// to the moment every tile in its view shows its picture, with every item
// back in the list (the header counts them all, no progress bar).
const restorePhotos = makeDistinctPhotos(restoreCount)
const home = freshHome()
const kept = { ...home, cleanup: () => {} }
let restored = null
try {
  let run = await launch({ home: kept })
  await folderIntoNewWorkshop(run, join(restorePhotos.work, 'library'), restorePhotos.dir)
  const done = async () => (await itemCount(run.driver)) === restoreCount && !(await run.driver.findElements(By.css('.ws-progress'))).length
  await poll(done, { what: 'the workshop intake', timeoutMs: 60 * 60_000, intervalMs: 500 })
  await poll(async () => (await storedSceneItems(run.driver)) === restoreCount, { what: 'the scene stored', timeoutMs: 5 * 60_000, intervalMs: 500 })
  await run.quit()
  run = await launch({ home: kept })
  restored = run
  await openWorkshopAfterRestart(run.driver, () =>
    run.driver.executeScript(`
      window.__restore = { shownAt: 0, paintedAt: 0 }
      const expected = arguments[0]
      const count = () => { const m = /\\/\\s*(\\d+)\\s*张/.exec(document.querySelector('.ws-header .ws-subtitle')?.textContent ?? ''); return m ? Number(m[1]) : 0 }
      const painted = () => {
        if (count() !== expected || document.querySelector('.ws-progress')) return false
        const view = (document.querySelector('.ws-scroller') ?? document.documentElement).getBoundingClientRect()
        const tiles = [...document.querySelectorAll('.ws-tile')].filter((t) => { const r = t.getBoundingClientRect(); return r.bottom > Math.max(0, view.top) && r.top < Math.min(window.innerHeight, view.bottom) })
        return tiles.length > 0 && tiles.every((t) => { const img = t.querySelector('img'); return img && img.complete && img.naturalWidth > 0 })
      }
      // shown: the moment the workshop enters the page; painted: checked every 10 ms from then on
      const mo = new MutationObserver(() => {
        if (window.__restore.shownAt || !document.querySelector('[data-testid=photo-workshop]')) return
        window.__restore.shownAt = Date.now()
        mo.disconnect()
        const check = () => (painted() ? (window.__restore.paintedAt = Date.now()) : setTimeout(check, 10))
        check()
      })
      mo.observe(document.body, { subtree: true, childList: true })`, restoreCount),
  )
  await poll(() => run.driver.executeScript('return window.__restore.paintedAt > 0'), { what: 'the restored tiles in view', timeoutMs: 10 * 60_000, intervalMs: 200 })
  const r = await run.driver.executeScript('return window.__restore')
  if (process.env.BENCH_VERBOSE) console.log('restore marks:', JSON.stringify(r))
  console.log(`restore at ${restoreCount}:       ${((r.paintedAt - r.shownAt) / 1000).toFixed(2)} s from the workshop showing to every tile in view painted after a restart (goal within 2 s); load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`)
} finally {
  await restored?.quit()
  home.cleanup()
  restorePhotos.cleanup()
  await stopWm()
}
