// Run through bench/post-memory.sh. Prints figures; asserts nothing.
import { execFileSync } from 'node:child_process'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { invokeHost, launch, poll } from '../tests/e2e/harness.mjs'

const mb = Math.max(1, Number(process.argv[2]) || 200)
const count = Math.max(1, Number(process.argv[3]) || 8)
const MiB = 1024 * 1024

const status = (pid, key) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${key}:\\s+(\\d+)`))[1]) * 1024
const fmt = (bytes) => `${(bytes / MiB).toFixed(0)} MiB`

const tiny = [...execFileSync('convert', ['-size', '16x16', 'xc:#3366cc', 'jpg:-'])]

const app = await launch()
try {
  const { driver, home, proc } = app
  await poll(() => proc.pid() !== null, { what: 'the program pid' })
  const pid = proc.pid()
  const lib = join(home, 'bench library')
  await invokeHost(driver, 'prepare_data_root', { path: lib, createIfMissing: true, bind: true })
  await driver.manage().setTimeouts({ script: 600_000 })
  for (const route of ['__intake', `__store?library=${encodeURIComponent(lib)}&ext=jpg`]) {
    // The peak is counted from here.
    writeFileSync(`/proc/${pid}/clear_refs`, '5')
    const before = status(pid, 'VmRSS')
    const t0 = Date.now()
    const page = await driver.executeAsyncScript(
      `const [route, mb, count, tinyJpeg, done] = arguments
       // A JPEG: its start, segments a decoder passes over, a tiny picture.
       const tiny = Uint8Array.from(tinyJpeg)
       const make = (salt) => {
         const bytes = new Uint8Array(mb * 1024 * 1024)
         bytes.set([0xff, 0xd8])
         let at = 2
         for (; at + 65537 + tiny.length <= bytes.length; at += 65537) bytes.set([0xff, 0xea, 0xff, 0xff, salt], at)
         bytes.set(tiny.subarray(2), at)
         return bytes.subarray(0, at + tiny.length - 2)
       }
       const bodies = Array.from({ length: count }, (_, i) => make(i))
       Promise.all(bodies.map((body) => fetch('moravel://localhost/' + route, { method: 'POST', body }).then(async (r) => [r.status, await r.text()])))
         .then((answers) => done({ answers }), (e) => done({ error: String(e) }))`,
      route,
      mb,
      count,
      tiny,
    )
    if (page.error) throw new Error(page.error)
    const peak = status(pid, 'VmHWM')
    const ok = page.answers.filter(([s, t]) => s === 200 && JSON.parse(t).ok).length
    console.log(
      `${route.split('?')[0].padEnd(9)} ${count} × ${mb} MB at once: ${ok}/${count} taken in ${Date.now() - t0} ms; host resident ${fmt(before)} before, peak ${fmt(peak)} (+${fmt(peak - before)})`,
    )
    if (ok < count) console.log('  first answer:', page.answers[0][0], page.answers[0][1].slice(0, 200))
  }
} finally {
  await app.quit()
}
