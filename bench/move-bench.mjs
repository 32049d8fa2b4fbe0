// Run through bench/move-bench.sh. Prints figures; asserts nothing.
import { execFileSync } from 'node:child_process'
import { appendFileSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, statSync, readdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { launch, startWindowManager, waitFor } from '../tests/e2e/harness.mjs'
import { setUpLibraryAndAccount } from '../tests/e2e/import-helpers.mjs'
import { answerPrompt, startMove, toastText } from '../tests/e2e/user-centre-helpers.mjs'

const count = Math.max(1, Number(process.argv[2]) || 500)
const work = mkdtempSync(join(tmpdir(), 'moravel-move-bench-'))
const library = join(work, 'library')

const stopWm = await startWindowManager()
const app = await launch()
try {
  const { driver } = app
  await setUpLibraryAndAccount(driver, library)

  // One 4000×3000 picture; each copy gets a few different bytes after the end
  // marker, stored in the library's shard folders as the program stores them.
  console.log(`generating ${count} 12-megapixel JPEGs…`)
  const base = join(work, 'base.jpg')
  execFileSync('convert', ['-size', '4000x3000', 'plasma:fractal', '-quality', '92', base])
  let bytes = 0
  for (let i = 0; i < count; i += 1) {
    const shard = join(library, 'Originals', (i % 256).toString(16).padStart(2, '0'))
    mkdirSync(shard, { recursive: true })
    const file = join(shard, `photo-${String(i).padStart(4, '0')}.jpg`)
    copyFileSync(base, file)
    appendFileSync(file, `#${i}`)
    bytes += statSync(file).size
  }
  execFileSync('sync')

  const cpStart = performance.now()
  execFileSync('cp', ['-r', library, join(work, 'cp-copy')])
  execFileSync('sync')
  const cpSeconds = (performance.now() - cpStart) / 1000
  rmSync(join(work, 'cp-copy'), { recursive: true, force: true })

  mkdirSync(join(work, 'dest'))
  await startMove(app, join(work, 'dest'))
  // When each phase's first label shows in the move overlay.
  await driver.executeScript(`
    const marks = (window.__moveMarks = [])
    new MutationObserver(() => {
      const label = document.querySelector('[data-overlay="move"] .uc-job-label')?.textContent || ''
      const key = label.replace(/[0-9]+/g, '#')
      if (label && (!marks.length || marks[marks.length - 1][0] !== key)) marks.push([key, performance.now()])
    }).observe(document.body, { subtree: true, childList: true, characterData: true })
  `)
  const started = performance.now()
  await answerPrompt(driver, true)
  await waitFor(driver, '[data-overlay="move"]')
  await toastText(driver, /图库位置已更新/, 60 * 60_000)
  const seconds = (performance.now() - started) / 1000
  const marks = await driver.executeScript('return window.__moveMarks')
  for (let i = 0; i < marks.length; i++) {
    const next = i + 1 < marks.length ? marks[i + 1][1] : marks[i][1]
    console.log(`  ${marks[i][0].padEnd(24)} ${((next - marks[i][1]) / 1000).toFixed(2)} s`)
  }
  const moved = readdirSync(join(work, 'dest', 'Moravel图册数据', 'Originals')).length

  const mb = bytes / 1024 / 1024
  console.log(`files:              ${count} (${mb.toFixed(0)} MB, ${moved} shard folders moved)`)
  console.log(`program move:       ${seconds.toFixed(2)} s, ${(mb / seconds).toFixed(1)} MB/s (copy, verify, flush, switch, old folder removed)`)
  console.log(`cp -r + sync:       ${cpSeconds.toFixed(2)} s, ${(mb / cpSeconds).toFixed(1)} MB/s`)
  console.log(`program / cp -r:    ${(cpSeconds / seconds).toFixed(3)}`)
  const switched = marks.find((m) => m[0].startsWith('正在删除旧目录'))
  if (switched) {
    const untilSwitch = (switched[1] - marks[0][1]) / 1000
    console.log(`until the switch:   ${untilSwitch.toFixed(2)} s, ${(mb / untilSwitch).toFixed(1)} MB/s (old folder still there), ${(cpSeconds / untilSwitch).toFixed(3)} of cp -r`)
  }
} finally {
  await app.quit().catch(() => {})
  await stopWm()
  rmSync(work, { recursive: true, force: true })
}
