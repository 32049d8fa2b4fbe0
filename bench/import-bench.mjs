// Run through bench/import-bench.sh. Prints figures; asserts nothing.
import { execFileSync } from 'node:child_process'
import { appendFileSync, copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { loadAverage, withGoal } from './figures.mjs'
import { By } from 'selenium-webdriver'
import { launch, startWindowManager, waitFor } from '../tests/e2e/harness.mjs'
import {
  answerFolderDialog,
  chooseImportEntry,
  peakMemory,
  setUpLibraryAndAccount,
  webProcessesOf,
} from '../tests/e2e/import-helpers.mjs'

const count = Math.max(1, Number(process.argv[2]) || 40)
const work = mkdtempSync(join(tmpdir(), 'moravel-bench-'))
const photos = join(work, 'photos')
mkdirSync(photos)

// One 4000×3000 picture (about 3.5 MB); each copy gets a few different bytes
// after the end marker, so every file has its own hash but decodes the same.
console.log(`generating ${count} 12-megapixel JPEGs…`)
const base = join(work, 'base.jpg')
execFileSync('convert', ['-size', '4000x3000', 'plasma:fractal', '-quality', '92', base])
for (let i = 0; i < count; i += 1) {
  const file = join(photos, `photo-${String(i).padStart(4, '0')}.jpg`)
  copyFileSync(base, file)
  appendFileSync(file, `#${i}`)
}

// Native pipeline on the same files, eight jobs at a time: digest, copy,
// 1/8 decode and re-encode of each file.
const nativeOut = join(work, 'native')
mkdirSync(nativeOut)
const perFile = `f="$1"; b=$(basename "$f" .jpg); sha256sum "$f" >/dev/null && cp "$f" "${nativeOut}/$b.jpg" && djpeg -scale 1/8 "$f" | cjpeg -quality 70 > "${nativeOut}/$b-t.jpg"`
const nativeStart = performance.now()
execFileSync('sh', ['-c', `ls -1 "${photos}"/*.jpg | xargs -P8 -n1 sh -c '${perFile}' native`])
const nativeSeconds = (performance.now() - nativeStart) / 1000

const stopWm = await startWindowManager()
const app = await launch()
try {
  const { driver, env, proc } = app
  await setUpLibraryAndAccount(driver, join(work, 'library'))
  // Longest gap between two animation frames while the import runs.
  // Counted only while the import's busy overlay shows (the native dialog before it may hold frames back).
  await driver.executeScript(`
    const s = (window.__benchFrames = { max: 0, last: performance.now(), on: true, gaps: [], t0: 0, t1: 0 })
    const tick = (t) => {
      if (!s.on) return
      const busy = !!document.querySelector('.imp-busy-veil')
      if (busy && !s.t0) s.t0 = t
      if (busy) s.t1 = t
      if (busy && s.last) {
        const gap = t - s.last
        s.max = Math.max(s.max, gap)
        if (gap > 100) s.gaps.push([Math.round(t - s.t0), Math.round(gap), s.stall, (document.querySelector('.imp-busy-veil .busy-card') || {}).textContent])
      }
      s.last = t
      s.stall = 0
      requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
    // The page thread's longest stall since the last frame: a 10 ms timer's lateness.
    let due = performance.now() + 10
    const timer = () => {
      const now = performance.now()
      s.stall = Math.max(s.stall || 0, Math.round(now - due))
      due = now + 10
      if (s.on) setTimeout(timer, 10)
    }
    setTimeout(timer, 10)
  `)
  await chooseImportEntry(driver, '选择整个文件夹')
  const started = performance.now()
  await answerFolderDialog(proc.pid(), photos, env)
  await waitFor(driver, '.imp-classify', 30 * 60_000)
  const seconds = (performance.now() - started) / 1000
  const frameInfo = await driver.executeScript('window.__benchFrames.on = false; return window.__benchFrames')
  const frames = frameInfo.max
  if (process.env.BENCH_VERBOSE) console.log('gaps over 100 ms [ms into the run, gap, page-thread stall in it, overlay]:', JSON.stringify(frameInfo.gaps))
  const busySeconds = (frameInfo.t1 - frameInfo.t0) / 1000
  const countLine = await driver.findElement(By.css('.imp-classify .imp-line')).getText()
  const web = webProcessesOf(proc.pid())
  const peak = Math.max(0, ...web.map(peakMemory))
  const hostPeak = peakMemory(proc.pid())

  const rate = count / seconds
  const nativeRate = count / nativeSeconds
  console.log(`photos:                 ${count} (${countLine.trim()})`)
  console.log(`program:                ${seconds.toFixed(2)} s, ${rate.toFixed(2)} photos/s (dialog answered by typing included)`)
  console.log(`busy overlay shown:     ${busySeconds.toFixed(2)} s, ${(count / busySeconds).toFixed(2)} photos/s`)
  console.log(`native pipeline (-P8):  ${nativeSeconds.toFixed(2)} s, ${nativeRate.toFixed(2)} photos/s`)
  console.log(withGoal(`program / native:       ${(rate / nativeRate).toFixed(3)}`, rate / nativeRate, 1.4, '', { atLeast: true }))
  console.log(withGoal(`longest frame gap:      ${Math.round(frames)} ms`, frames, 100, ' ms'))
  console.log(`load average:           ${loadAverage()} (1, 5, 15 min)`)
  console.log(`web process peak (RSS): ${(peak / 1024 / 1024).toFixed(0)} MiB (${web.length} web process(es))`)
  console.log(`host process peak (RSS): ${(hostPeak / 1024 / 1024).toFixed(0)} MiB`)
} finally {
  await app.quit()
  await stopWm()
  rmSync(work, { recursive: true, force: true })
}
