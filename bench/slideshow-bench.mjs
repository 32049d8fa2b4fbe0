// Run through bench/slideshow-bench.sh. Prints figures; asserts nothing.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { By } from 'selenium-webdriver'
import { launch, sleep, waitFor } from '../tests/e2e/harness.mjs'
import { setUpLibraryAndAccount, webProcessesOf } from '../tests/e2e/import-helpers.mjs'
import { makeJpegs, seedPhotosWithOriginals } from '../tests/e2e/viewer-helpers.mjs'

const seconds = Math.max(10, Number(process.argv[2]) || 150)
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
      // each slide notes whether a high-resolution picture (wider than a 400 px light copy) showed at its change or later
      s.slides = []
      const whenCopy = (img, src, mark) => img.decode().then(() => { if (img.getAttribute('src') === src && img.naturalWidth > 400) mark() }, () => {})
      new MutationObserver(() => {
        const img = [...document.querySelectorAll('.th-frame .th-photo')].pop()
        if (!img) return
        const src = img.getAttribute('src')
        if (img !== s.img) {
          s.img = img; shownAt = performance.now(); firstSrc = src; s.changes.push(shownAt)
          const slide = { at: shownAt, atChange: false, later: false }
          s.slides.push(slide)
          whenCopy(img, src, () => (slide.atChange = true))
        } else if (src !== firstSrc && firstSrc) {
          s.copies.push(performance.now() - shownAt); firstSrc = ''
          const slide = s.slides[s.slides.length - 1]
          if (slide) whenCopy(img, src, () => (slide.later = true))
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] })`)
    await play.click()
    await waitFor(driver, '.th .th-photo', 30_000)
    await sleep(1000)
    const pid = proc.pid()
    const memStart = webMemory(pid)
    await driver.executeScript('window.__bench.frames = []; window.__bench.start = performance.now()')
    const t0 = performance.now()
    const samples = []
    let memAt30 = 0
    while (performance.now() - t0 < seconds * 1000) {
      await sleep(5000)
      samples.push(webMemory(pid))
      if (!memAt30 && performance.now() - t0 >= 30_000) memAt30 = samples[samples.length - 1]
    }
    const loadDuring = loadavg()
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
    const slides = (data.slides || []).filter((sl) => sl.at >= data.start - 1000)
    const afterFirst = slides.slice(1)
    const withCopyAtChange = afterFirst.filter((sl) => sl.atChange).length
    const withCopyLater = afterFirst.filter((sl) => !sl.atChange && sl.later).length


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
    console.log(`high-resolution copy at the slide changes after the first: ${withCopyAtChange} of ${afterFirst.length} at the change, ${withCopyLater} more before the next change (goal: all at the change)`)
    console.log(`web process memory at 30 s: ${mib(memAt30)}, at the end (${(wall / 1000).toFixed(0)} s): ${mib(memEnd)} (goal within 50 MiB)`)
    console.log(`load average: ${loadDuring.map((l) => l.toFixed(2)).join(' ')} at the end of the show (8 cores)`)
    console.log(`web process memory: ${mib(memStart)} at start, ${mib(memEnd)} at end (${memEnd >= memStart ? '+' : '−'}${mib(Math.abs(memEnd - memStart))}), highest ${mib(Math.max(memStart, ...samples))}; audio elements: ${playing}`)
    console.log(`memory every 5 s: ${samples.map((b) => Math.round(b / 1048576)).join(' ')} MiB`)
    // Lightbox: a double-click on a tile of the album to the full-size picture of a photo not shown yet at that size,
    // on show: the original streamed from the library, decoded and in place of the light copy.
    await driver.executeScript("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))")
    await driver.wait(async () => (await driver.findElements(By.css('.th'))).length === 0, 30_000)
    await sleep(1000)
    await driver.executeScript("document.querySelector('.home-dashboard .album-card:not(.is-create)').click()")
    const tiles = await driver.wait(async () => {
      const t = await driver.findElements(By.css('.photo-tile'))
      return t.length === COUNT ? t : null
    }, 60_000)
    await driver.executeScript(`
      window.__lb = { start: 0, shown: 0 }
      window.addEventListener('dblclick', () => { window.__lb.start = performance.now()
        const check = () => { const i = document.querySelector('.lb-img:not(.is-pending)')
          if (i && i.complete && i.naturalWidth === 4000) { window.__lb.shown = performance.now(); window.__lb.src = i.getAttribute('src'); return }
          requestAnimationFrame(check) }
        requestAnimationFrame(check) }, { capture: true, once: true })`)
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', tiles[0])
    await sleep(500)
    await driver.actions({ async: true }).doubleClick(tiles[0]).perform()
    const lightbox = await driver.wait(async () => {
      const lb = await driver.executeScript('return window.__lb')
      return lb.shown ? { ms: lb.shown - lb.start, src: lb.src } : null
    }, 60_000).catch(() => null)
    const from = lightbox ? (/\/__fs\//.test(lightbox.src) ? 'the original, streamed' : /\/__derived\//.test(lightbox.src) ? 'a host copy' : 'the original, read into the page') : ''
    console.log(`lightbox: double-click to the full-size picture of a 12 MP photo: ${lightbox ? `${lightbox.ms.toFixed(0)} ms (${from})` : 'not seen'} (goal at most 250 ms)`)
  } finally {
    await app.quit()
  }
} finally {
  rmSync(work, { recursive: true, force: true })
}
