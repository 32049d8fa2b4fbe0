/// <reference types="node" />
// The backup run against a library on disk with a stand-in host: how the
// originals that cannot be copied are told apart in the package's warnings.
import 'fake-indexeddb/auto'
import { createHash } from 'node:crypto'
import * as fs from 'node:fs/promises'
import * as os from 'node:os'
import * as nodePath from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const state = vi.hoisted(() => ({ library: '', statFailures: new Map<string, { code: string; message: string }>() }))

vi.mock('../shell', async () => {
  const base = await import('./testing/fakeShell')
  const nfs = await import('node:fs/promises')
  return {
    ...base,
    // The host's stat: a file it cannot look at fails with its code and text.
    async stat(path: string) {
      const failure = state.statFailures.get(path)
      if (failure) throw Object.assign(new Error(failure.message), { code: failure.code })
      return base.stat(path).catch((e: NodeJS.ErrnoException) => {
        throw Object.assign(new Error(e.message), { code: e.code === 'ENOENT' ? 'not_found' : 'failed' })
      })
    },
    async lstat(path: string) {
      const s = await nfs.lstat(path)
      return { isFile: s.isFile(), isDirectory: s.isDirectory(), isSymlink: s.isSymbolicLink(), size: s.size, mtime: s.mtimeMs, dev: s.dev, ino: s.ino }
    },
    getAppVersion: async () => '1.0.0',
  }
})

vi.mock('../store', async (importOriginal) => {
  const real = await importOriginal<typeof import('../store')>()
  return {
    ...real,
    getDataRoot: async () => state.library,
    originalAbsPath: async (rel: unknown) => (real.isOriginalRelPath(rel) ? `${state.library}/Originals/${rel}` : ''),
  }
})

import { appDb } from '../store'
import { fake } from '../store/testing/fakeShell'
import { runBackup, unreadableOriginalsWarnings } from './backupRunner'

const relOf = (text: string) => {
  const hash = createHash('sha256').update(text).digest('hex')
  return `${hash.slice(0, 2)}/${hash}.jpg`
}

let root = ''
let target = ''

beforeEach(async () => {
  fake.reset()
  root = await fs.mkdtemp(nodePath.join(os.tmpdir(), 'moravel-backup-'))
  state.library = nodePath.join(root, 'library')
  target = nodePath.join(root, 'target')
  await fs.mkdir(target, { recursive: true })
  fake.localDataDir = nodePath.join(root, 'local')
  state.statFailures.clear()
  await appDb.photos.clear()
})

afterEach(async () => {
  await fs.rm(root, { recursive: true, force: true })
})

describe('originals that cannot be copied', () => {
  it('a missing file, one without read permission and one with a disk error are each named for what happened', async () => {
    const files = { there: relOf('there'), gone: relOf('gone'), locked: relOf('locked'), broken: relOf('broken') }
    for (const rel of [files.there, files.locked, files.broken]) {
      await fs.mkdir(nodePath.join(state.library, 'Originals', rel.slice(0, 2)), { recursive: true })
      await fs.writeFile(nodePath.join(state.library, 'Originals', rel), 'bytes')
    }
    const abs = (rel: string) => `${state.library}/Originals/${rel}`
    state.statFailures.set(abs(files.locked), { code: 'permission_denied', message: '读取文件信息失败：没有访问权限（Permission denied）' })
    state.statFailures.set(abs(files.broken), { code: 'failed', message: '读取文件信息失败：Input/output error' })
    for (const [name, rel] of Object.entries(files)) {
      await appDb.photos.add({ userId: 1, name: `${name}.jpg`, original_path: rel, hash: rel.slice(3, 67) } as never)
    }

    const r = await runBackup({ account: { id: 1, username: 'tester' }, targetDir: target, now: () => new Date(2024, 0, 2, 3, 4, 5) })
    if (!r.ok) throw new Error(r.message)
    const warnings = r.value.warnings
    expect(r.value.originals.count).toBe(1)
    expect(warnings).toContain(`1 张原图在磁盘上找不到，已改用缩略图兜底（例如 ${files.gone}）`)
    expect(warnings).toContain(`1 张原图无法读取（没有读取权限），已改用缩略图兜底（例如 ${files.locked}）`)
    expect(warnings).toContain(`1 张原图无法读取（读取出错：读取文件信息失败：Input/output error），已改用缩略图兜底（例如 ${files.broken}）`)
  })

  it.each([
    {
      what: 'one cause, with at most three examples',
      list: ['a', 'b', 'c', 'd'].map((rel) => ({ rel, error: Object.assign(new Error('x'), { code: 'permission_denied' }) })),
      expected: ['4 张原图无法读取（没有读取权限），已改用缩略图兜底（例如 a、b、c）'],
    },
    {
      what: 'two causes in the order first met; another error keeps the first text',
      list: [
        { rel: 'a', error: Object.assign(new Error('坏道'), { code: 'failed' }) },
        { rel: 'b', error: Object.assign(new Error('x'), { code: 'permission_denied' }) },
        { rel: 'c', error: new Error('别的错') },
      ],
      expected: ['2 张原图无法读取（读取出错：坏道），已改用缩略图兜底（例如 a、c）', '1 张原图无法读取（没有读取权限），已改用缩略图兜底（例如 b）'],
    },
    { what: 'none', list: [], expected: [] },
  ])('$what', ({ list, expected }) => {
    expect(unreadableOriginalsWarnings(list)).toEqual(expected)
  })
})
