// Run through bench/restore-index-bench.sh. Prints figures; asserts nothing.
import { createHash } from 'node:crypto'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { launch, startWindowManager } from '../tests/e2e/harness.mjs'
import { peakMemory, setUpLibraryAndAccount, webProcessesOf } from '../tests/e2e/import-helpers.mjs'
import { nextToast, recordToasts, startRestore } from '../tests/e2e/backup-helpers.mjs'

const count = Math.max(1, Number(process.argv[2]) || 200_000)
const work = mkdtempSync(join(tmpdir(), 'moravel-restore-index-bench-'))
const pkg = join(work, 'pkg')
mkdirSync(join(pkg, 'Thumbs'), { recursive: true })
mkdirSync(join(pkg, 'Originals'))
const mib = (b) => `${(b / 1024 / 1024).toFixed(0)} MiB`

// Entries as a backup writes them: notes, an album, a thumbnail and no original.
execFileSync('convert', ['-size', '400x300', 'plasma:fractal', '-quality', '80', join(pkg, 'Thumbs', 'shared.jpg')])
const photos = Array.from({ length: count }, (_, i) => ({
  id: i + 1,
  userId: 1,
  name: `IMG_${String(i).padStart(6, '0')}.jpg`,
  rawSize: 3_500_000,
  format: 'JPG',
  hash: '',
  date: '2024-05-01',
  location: '杭州西湖',
  people: '爸爸、妈妈',
  event: '春游',
  albumIds: [1],
  isProcessed: true,
  original_path: '',
  thumb_path: 'shared.jpg',
}))
const index = JSON.stringify({ formatVersion: 2, exportedAt: new Date().toISOString(), account: { userId: 1, username: 'x', avatarFile: '' }, albums: [{ id: 1, userId: 1, name: '基准', desc: '', cover: '', coverFile: '', createdAt: 1 }], photos }, null, 2)
writeFileSync(join(pkg, 'index.json'), index)
const manifest = {
  format: 'moravel-package',
  formatVersion: 1,
  completed: true,
  index: { file: 'index.json', bytes: Buffer.byteLength(index), sha256: createHash('sha256').update(index).digest('hex') },
  originals: { dir: 'Originals', files: [] },
  thumbs: { dir: 'Thumbs', files: [{ path: 'shared.jpg', bytes: 1 }] },
}
writeFileSync(join(pkg, 'manifest.json'), JSON.stringify(manifest, null, 2))
const t0 = performance.now()
JSON.parse(readFileSync(join(pkg, 'index.json'), 'utf8'))
const parseSeconds = (performance.now() - t0) / 1000

const stopWm = await startWindowManager()
const app = await launch()
try {
  const { driver, proc } = app
  await setUpLibraryAndAccount(driver, join(work, 'library'))
  await recordToasts(driver)
  const web = webProcessesOf(proc.pid())
  const load = loadavg().map((l) => l.toFixed(2)).join(' ')
  await startRestore(app, pkg)
  const t = performance.now()
  const toast = await nextToast(driver, /^导入完成|失败|找不到|太大/, 6 * 60 * 60_000)
  const seconds = (performance.now() - t) / 1000
  console.log(`entries:              ${count}; index.json ${mib(Buffer.byteLength(index))}`)
  console.log(`restore:              ${seconds.toFixed(1)} s, ${(count / seconds).toFixed(0)} entries/s (${toast})`)
  console.log(`node JSON.parse:      ${parseSeconds.toFixed(2)} s (restore / parse ${(seconds / parseSeconds).toFixed(0)}×)`)
  console.log(`web process peak RSS: ${mib(Math.max(0, ...web.map(peakMemory)))}`)
  console.log(`load average:         ${load} at the start, ${loadavg().map((l) => l.toFixed(2)).join(' ')} at the end`)
} finally {
  await app.quit()
  await stopWm()
  rmSync(work, { recursive: true, force: true })
}
