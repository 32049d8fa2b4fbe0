// Run through bench/backup-bench.sh. Prints figures; asserts nothing.
import { execFileSync } from 'node:child_process'
import { appendFileSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { loadAverage, withGoal } from './figures.mjs'
import { launch, startWindowManager } from '../tests/e2e/harness.mjs'
import { peakMemory, setUpLibraryAndAccount, webProcessesOf } from '../tests/e2e/import-helpers.mjs'
import {
  nextToast,
  packagesIn,
  recordToasts,
  seedWithOriginals,
  startBackup,
  startRestore,
  switchToNewAccount,
} from '../tests/e2e/backup-helpers.mjs'

const count = Math.max(1, Number(process.argv[2]) || 500)
const work = mkdtempSync(join(tmpdir(), 'moravel-backup-bench-'))
const library = join(work, 'library')
const target = join(work, 'target')
mkdirSync(target)

const rssOf = (pid) => {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(execFileSync('cat', [`/proc/${pid}/status`], { encoding: 'utf8' }))
    return m ? Number(m[1]) * 1024 : 0
  } catch {
    return 0
  }
}
const mib = (b) => `${(b / 1024 / 1024).toFixed(0)} MiB`
const time = (fn) => {
  const t = performance.now()
  fn()
  return (performance.now() - t) / 1000
}

// The job card's steps as the page shows them, timed in the page from the card's
// appearance to the toast: where a slow job spends its time.
const recordPhases = (driver) =>
  driver.executeScript(`
    const s = (window.__benchPhases = { t0: 0, rows: [], last: '' })
    const look = () => {
      const veil = document.querySelector('.uc-job-veil')
      if (veil && !s.t0) s.t0 = performance.now()
      const label = veil?.querySelector('.uc-job-label')?.textContent ?? ''
      if (s.t0 && label && label !== s.last) {
        s.last = label
        s.rows.push([label, performance.now() - s.t0])
      }
      if (s.t0 && !veil && s.last !== 'closed') {
        s.last = 'closed'
        s.rows.push(['card closed', performance.now() - s.t0])
      }
    }
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true })
  `)
const takePhases = async (driver) => {
  const rows = await driver.executeScript('return window.__benchPhases.rows')
  return rows.map(([label, ms]) => `${(ms / 1000).toFixed(2)} s ${label}`).join(' · ')
}

const stopWm = await startWindowManager()
const app = await launch()
try {
  const { driver, proc } = app
  await setUpLibraryAndAccount(driver, library)
  await recordToasts(driver)

  // One 4000×3000 picture (about 3.5 MB); each copy gets a few different
  // bytes after the end marker, so every file has its own hash.
  console.log(`generating ${count} 12-megapixel JPEGs…`)
  const incoming = join(library, 'incoming')
  mkdirSync(incoming)
  const base = join(work, 'base.jpg')
  execFileSync('convert', ['-size', '4000x3000', 'plasma:fractal', '-quality', '92', base])
  const files = []
  for (let i = 0; i < count; i += 1) {
    const file = join(incoming, `photo-${String(i).padStart(4, '0')}.jpg`)
    copyFileSync(base, file)
    appendFileSync(file, `#${i}`)
    files.push(file)
  }
  const totalBytes = files.reduce((s, f) => s + statSync(f).size, 0)
  console.log(`taking them into the account…`)
  for (let i = 0; i < files.length; i += 25) {
    await seedWithOriginals(driver, {
      username: 'tester',
      library,
      paths: files.slice(i, i + 25),
      albumNames: i === 0 ? ['基准'] : [],
      notes: [{ date: '2024-01-01', location: '', people: '', event: '' }],
    })
  }
  rmSync(incoming, { recursive: true })
  const originals = join(library, 'Originals')

  // Native figures on the same files, caches as warm as the program's.
  const cpSeconds = time(() => execFileSync('cp', ['-r', originals, join(work, 'cp-copy')]))
  rmSync(join(work, 'cp-copy'), { recursive: true })
  execFileSync('sync')
  // The backup flushes its package before it reports: the same copy, flushed.
  const cpSyncSeconds = time(() => {
    execFileSync('cp', ['-r', originals, join(work, 'cp-copy')])
    execFileSync('sync', ['-f', join(work, 'cp-copy')])
  })
  rmSync(join(work, 'cp-copy'), { recursive: true })
  execFileSync('sync')
  const shaSeconds = time(() =>
    execFileSync('sh', ['-c', `find "${originals}" -type f -print0 | xargs -0 sha256sum > /dev/null`]),
  )

  const web = webProcessesOf(proc.pid())
  const webStart = Math.max(0, ...web.map(rssOf))

  await recordPhases(driver)
  await startBackup(app, target)
  let t = performance.now()
  const backupToast = await nextToast(driver, /^备份完成|失败/, 60 * 60_000)
  const backupSeconds = (performance.now() - t) / 1000
  const backupPhases = await takePhases(driver)
  const webAfterBackup = Math.max(0, ...web.map(rssOf))
  const pkg = join(target, packagesIn(target)[0])

  await switchToNewAccount(driver, 'bravo')
  await startRestore(app, pkg)
  t = performance.now()
  const restoreToast = await nextToast(driver, /^导入完成|失败|找不到/, 60 * 60_000)
  const restoreSeconds = (performance.now() - t) / 1000
  const webAfterRestore = Math.max(0, ...web.map(rssOf))
  const webPeak = Math.max(0, ...web.map(peakMemory))

  const mbs = (s) => totalBytes / 1024 / 1024 / s
  console.log(`photos:                  ${count}, ${mib(totalBytes)}; package: ${readdirSync(pkg).join(', ')}`)
  console.log(`backup:                  ${backupSeconds.toFixed(2)} s, ${mbs(backupSeconds).toFixed(0)} MB/s (${backupToast})`)
  console.log(`cp -r:                   ${cpSeconds.toFixed(2)} s, ${mbs(cpSeconds).toFixed(0)} MB/s`)
  console.log(`backup / cp -r:          ${(cpSeconds / backupSeconds).toFixed(3)}`)
  console.log(`cp -r + sync -f:         ${cpSyncSeconds.toFixed(2)} s, ${mbs(cpSyncSeconds).toFixed(0)} MB/s`)
  console.log(withGoal(`backup / (cp -r + sync): ${(cpSyncSeconds / backupSeconds).toFixed(3)}`, cpSyncSeconds / backupSeconds, 0.5, '', { atLeast: true }))
  console.log(`backup timeline:         ${backupPhases}`)
  console.log(`load average:            ${loadAverage()} (1, 5, 15 min)`)
  console.log(`restore:                 ${restoreSeconds.toFixed(2)} s, ${mbs(restoreSeconds).toFixed(0)} MB/s (${restoreToast})`)
  console.log(`sha256sum:               ${shaSeconds.toFixed(2)} s, ${mbs(shaSeconds).toFixed(0)} MB/s`)
  console.log(`restore / (cp + sha):    ${((cpSeconds + shaSeconds) / restoreSeconds).toFixed(3)}`)
  console.log(`web process RSS:         ${mib(webStart)} at start, ${mib(webAfterBackup)} after backup, ${mib(webAfterRestore)} after restore, peak ${mib(webPeak)}`)
} finally {
  await app.quit()
  await stopWm()
  rmSync(work, { recursive: true, force: true })
}
