// Run through bench/slideshow-bench.sh. Prints figures; asserts nothing.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { By } from 'selenium-webdriver'
import { launch, sleep, waitFor } from '../tests/e2e/harness.mjs'
import { setUpLibraryAndAccount, webProcessesOf } from '../tests/e2e/import-helpers.mjs'
import { makeJpegs, seedPhotosWithOriginals } from '../tests/e2e/viewer-helpers.mjs'

const seconds = Math.max(10, Number(process.argv[2]) || 60)
// 'light' plays the same photos without originals (light copies only), to tell the copies' share
const lightOnly = process.argv[3] === 'light'
const COUNT = 20
const work = mkdtempSync(join(tmpdir(), 'moravel-slideshow-bench-'))
const mib = (bytes) => (bytes / 1024 / 1024).toFixed(0) + ' MiB'

function residentMemory(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))
    return m ? Number(m[1]) * 1024 : 0
  } catch {
    return 0
  }
}
const webMemory = (pid) => webProcessesOf(pid).reduce((sum, p) => sum + residentMemory(p), 0)
const percentile = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : 0)

try {
  console.log(`making ${COUNT} photos of 4000 × 3000…`)
  const files = makeJpegs(join(work, 'photos'), COUNT, { width: 4000, height: 3000 })
  const notes = files.map((_, i) => ({ date: `2025-0${(i % 9) + 1}-1${i % 10}`, location: '西湖', people: i % 2 ? '小王、小李' : '', event: `第 ${i + 1} 张，春游` }))

  const app = await launch()
  try {
    const { driver, proc } = app
    const library = join(work, 'library')
    await setUpLibraryAndAccount(driver, library)
    const ids = await seedPhotosWithOriginals(driver, library, files, notes)
    if (lightOnly) await driver.executeAsyncScript(`const [ids, done] = arguments
      const r = indexedDB.open('MoraVelDB2')
      r.onsuccess = () => { const tx = r.result.transaction('photos', 'readwrite'); const st = tx.objectStore('photos')
        for (const id of ids) { const g = st.get(id); g.onsuccess = () => st.put({ ...g.result, original_path: '' }) }
        tx.oncomplete = () => { r.result.close(); done() } }`, ids)
    await driver.navigate().refresh()
    const play = await waitFor(driver, '.home-dashboard .play-btn', 60_000)
    await driver.wait(async () => await play.isEnabled(), 60_000)
    await sleep(1500)

    await driver.executeScript(`
      const s = (window.__bench = { frames: [], changes: [], copies: [], last: 0 })
      const tick = (t) => { if (s.last) s.frames.push([s.last, t - s.last]); s.last = t; requestAnimationFrame(tick) }
      requestAnimationFrame(tick)
      let shownAt = 0, firstSrc = ''
      new MutationObserver(() => {
        const img = [...document.querySelectorAll('.th-frame .th-photo')].pop()
        if (!img) return
        const src = img.getAttribute('src')
        if (img !== s.img) { s.img = img; shownAt = performance.now(); firstSrc = src; s.changes.push(shownAt) }
        else if (src !== firstSrc && firstSrc) { s.copies.push(performance.now() - shownAt); firstSrc = '' }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] })`)
    await play.click()
    await waitFor(driver, '.th .th-photo', 30_000)
    await sleep(1000)
    const pid = proc.pid()
    const memStart = webMemory(pid)
    await driver.executeScript('window.__bench.frames = []; window.__bench.start = performance.now()')
    const t0 = performance.now()
    const samples = []
    while (performance.now() - t0 < seconds * 1000) {
      await sleep(5000)
      samples.push(webMemory(pid))
    }
    const wall = performance.now() - t0
    const memEnd = webMemory(pid)
    const data = await driver.executeScript('return window.__bench')
    const playing = await driver.executeScript(`return (() => {
      const a = [...document.querySelectorAll('audio')]; return a.length
    })()`)
    await driver.findElement(By.css('.th-bar .th-btn[aria-label="退出放映厅"]')).click().catch(() => {})

    const changes = data.changes.filter((t) => t >= data.start - 1000)
    const nearChange = (start, gap) => changes.some((c) => start + gap >= c - 50 && start <= c + 1000)
    const gaps = data.frames.map(([, g]) => g).sort((a, b) => a - b)
    let worstAway = 0
    let worstAtChange = 0
    let over100 = 0
    for (const [start, g] of data.frames) {
      if (nearChange(start, g)) worstAtChange = Math.max(worstAtChange, g)
      else {
        worstAway = Math.max(worstAway, g)
        if (g > 100) over100++
      }
    }
    const copies = data.copies.slice().sort((a, b) => a - b)

    // Native baseline: ImageMagick decoding and scaling one of the same originals to a copy's size.
    const nStart = performance.now()
    for (const f of files.slice(0, 3)) execFileSync('convert', [f, '-resize', '1520x1140', '-quality', '92', join(work, 'native.jpg')])
    const nativeMs = (performance.now() - nStart) / 3

    console.log(`slideshow${lightOnly ? ' (light copies only)' : ''}: ${COUNT} photos of 12 MP for ${(wall / 1000).toFixed(0)} s, ${changes.length} slide changes, ${data.frames.length} frames`)
    console.log(`frame time: median ${percentile(gaps, 0.5).toFixed(1)} ms, 95th percentile ${percentile(gaps, 0.95).toFixed(1)} ms`)
    console.log(`longest gap away from a slide change: ${worstAway.toFixed(0)} ms (${over100} over 100 ms); at a slide change: ${worstAtChange.toFixed(0)} ms`)
    if (copies.length) {
      const med = percentile(copies, 0.5)
      console.log(`display copy shown after: median ${med.toFixed(0)} ms (${copies.length} copies); ImageMagick scaling one original: ${nativeMs.toFixed(0)} ms; ratio ${(med / nativeMs).toFixed(1)}×`)
    } else console.log('display copy: none was shown')
    console.log(`web process memory: ${mib(memStart)} at start, ${mib(memEnd)} at end (${memEnd >= memStart ? '+' : '−'}${mib(Math.abs(memEnd - memStart))}), highest ${mib(Math.max(memStart, ...samples))}; audio elements: ${playing}`)
    console.log(`memory every 5 s: ${samples.map((b) => Math.round(b / 1048576)).join(' ')} MiB`)
  } finally {
    await app.quit()
  }
} finally {
  rmSync(work, { recursive: true, force: true })
}
