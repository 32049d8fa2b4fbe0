// Run through bench/fs-bytes.sh. Prints figures; asserts nothing.
import { execFileSync } from 'node:child_process'
import { createHash, randomBytes } from 'node:crypto'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { invokeHost, launch } from '../tests/e2e/harness.mjs'

const mb = Math.max(1, Number(process.argv[2]) || 20)
const rounds = Math.max(1, Number(process.argv[3]) || 5)
const size = mb * 1024 * 1024
const rate = (bytes, ms) => (bytes / 1024 / 1024 / (ms / 1000)).toFixed(1)
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const sha = (buf) => createHash('sha256').update(buf).digest('hex')

const app = await launch()
try {
  const { driver, home } = app
  const lib = join(home, 'bench library')
  await invokeHost(driver, 'prepare_data_root', { path: lib, createIfMissing: true, bind: true })
  const source = join(lib, 'source.bin')
  const data = randomBytes(size)
  writeFileSync(source, data)

  // In the page: the same requests the page's host module makes.
  const page = await driver.executeAsyncScript(
    `const [lib, rounds, done] = arguments
     const url = (p) => 'moravel://localhost/__fs/' + p.split('/').filter(Boolean).map(encodeURIComponent).join('/')
     ;(async () => {
       const reads = [], writes = []
       let bytes = null
       for (let i = 0; i < rounds; i++) {
         const t0 = performance.now()
         const res = await fetch(url(lib + '/source.bin'))
         bytes = new Uint8Array(await res.arrayBuffer())
         reads.push(performance.now() - t0)
         if (res.status !== 200) throw new Error('read ' + res.status)
       }
       for (let i = 0; i < rounds; i++) {
         const t0 = performance.now()
         const res = await fetch(url(lib + '/copy.bin'), { method: 'POST', body: bytes })
         writes.push(performance.now() - t0)
         if (res.status !== 200) throw new Error('write ' + res.status + ' ' + (await res.text()))
       }
       done({ reads, writes, size: bytes.length })
     })().catch((e) => done({ error: String(e) }))`,
    lib,
    rounds,
  )
  if (page.error) throw new Error(page.error)
  const exact = sha(readFileSync(join(lib, 'copy.bin'))) === sha(data)

  // Native baseline on the same file, same run (page cache warm for both).
  const timed = (fn) => {
    const out = []
    for (let i = 0; i < rounds; i++) {
      const t0 = performance.now()
      fn()
      out.push(performance.now() - t0)
    }
    return out
  }
  const cat = timed(() => execFileSync('sh', ['-c', 'cat "$0" > /dev/null', source]))
  const cp = timed(() => execFileSync('cp', [source, join(lib, 'cp.bin')]))

  const rows = [
    ['page read (GET)', median(page.reads), median(cat), 'cat'],
    ['page write (POST)', median(page.writes), median(cp), 'cp'],
  ]
  console.log(`file: ${mb} MB, ${rounds} rounds, medians; copy byte-exact: ${exact}`)
  for (const [what, ms, nativeMs, native] of rows) {
    console.log(
      `${what.padEnd(18)} ${rate(size, ms).padStart(8)} MB/s   ${native.padEnd(3)} ${rate(size, nativeMs).padStart(8)} MB/s   page takes ${(ms / nativeMs).toFixed(1)}× the native time`,
    )
  }
} finally {
  await app.quit()
}
