// Run through bench/unread-fetch-memory.sh. Prints figures; asserts nothing.
import { closeSync, openSync, readFileSync, readdirSync, ftruncateSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { invokeHost, launch, poll, sleep } from '../tests/e2e/harness.mjs'
import { loadAverage } from './figures.mjs'

const count = Math.max(1, Number(process.argv[2]) || 200)
const gib = Math.max(1, Number(process.argv[3]) || 1)
const seconds = Math.max(1, Number(process.argv[4]) || 30)
const MiB = 1024 * 1024

const status = (pid, key) => {
  try {
    return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${key}:\\s+(\\d+)`))[1]) * 1024
  } catch {
    return NaN
  }
}
const fmt = (bytes) => `${(bytes / MiB).toFixed(0)} MiB`
// The program's web process: a process whose parent is the program.
const webProcess = (pid) => {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (ppid === pid && comm.startsWith('WebKitWebProces')) return Number(name)
    } catch {
      /* gone */
    }
  }
  return null
}

console.log(`load average before: ${loadAverage()}`)
const app = await launch()
try {
  const { driver, home, proc } = app
  await poll(() => proc.pid() !== null, { what: 'the program pid' })
  const pid = proc.pid()
  const web = webProcess(pid)
  const lib = join(home, 'bench library')
  const granted = await invokeHost(driver, 'prepare_data_root', { path: lib, createIfMissing: true, bind: true })
  if (granted?.ok === false) throw new Error(JSON.stringify(granted))
  const big = join(lib, 'big.jpg')
  const fd = openSync(big, 'w')
  ftruncateSync(fd, gib * 1024 * MiB)
  closeSync(fd)
  writeFileSync(join(lib, 'small.bin'), Buffer.alloc(64 * 1024, 7))
  writeFileSync(`/proc/${pid}/clear_refs`, '5')
  const before = [status(pid, 'VmRSS'), web ? status(web, 'VmRSS') : NaN]

  // Every answer kept, none read: the page holds its Response objects.
  const started = await driver.executeAsyncScript(
    `const [path, count, done] = arguments
     const url = 'moravel://localhost/__fs/' + path.split('/').filter(Boolean).map(encodeURIComponent).join('/')
     window.__unread = []
     const t0 = performance.now()
     for (let i = 0; i < count; i++) window.__unread.push(fetch(url).then((r) => r.status, (e) => 'error: ' + e))
     setTimeout(() => done(performance.now() - t0), 0)`,
    big,
    count,
  )
  console.log(`${count} fetches of a ${gib} GiB file started in ${started.toFixed(0)} ms; resident before: host ${fmt(before[0])}, web ${fmt(before[1])}`)
  let peak = 0
  for (let s = 1; s <= seconds; s++) {
    await sleep(1000)
    const host = status(pid, 'VmRSS')
    const w = web ? status(web, 'VmRSS') : NaN
    peak = Math.max(peak, host)
    if (s <= 5 || s % 5 === 0 || s === seconds)
      console.log(`  ${String(s).padStart(3)} s: host ${fmt(host).padStart(9)} (anon ${fmt(status(pid, 'RssAnon'))}, shared ${fmt(status(pid, 'RssShmem'))}, ${status(pid, 'Threads') / 1024} threads)   web process ${fmt(w).padStart(9)}   load ${loadAverage()}`)
  }
  const t0 = performance.now()
  // The page may not run a script at all.
  const answerOrHang = (promise) => promise.catch((e) => `the page did not answer (${e.name})`)
  const answer = await answerOrHang(driver.executeAsyncScript(
    `const [path, done] = arguments
     const url = 'moravel://localhost/__fs/' + path.split('/').filter(Boolean).map(encodeURIComponent).join('/')
     setTimeout(() => done('no answer within 15 s:'), 15000)
     fetch(url).then((r) => r.arrayBuffer()).then((b) => done(b.byteLength), (e) => done('error: ' + e))`,
    join(lib, 'small.bin'),
  ))
  const statuses = await answerOrHang(driver.executeAsyncScript(
    `const done = arguments[0]
     Promise.race([Promise.all(window.__unread), new Promise((r) => setTimeout(() => r(null), 2000))]).then((s) => {
       if (!s) return done('not all answered')
       const counts = {}
       for (const x of s) counts[x] = (counts[x] || 0) + 1
       done(JSON.stringify(counts))
     })`,
  ))
  console.log(`a 64 KiB read beside them: ${answer} bytes in ${(performance.now() - t0).toFixed(0)} ms; answers of the unread: ${statuses}`)
  console.log(`host resident peak ${fmt(Math.max(peak, status(pid, 'VmHWM')))} (before ${fmt(before[0])}); load average after: ${loadAverage()}`)
} finally {
  await app.quit()
}
