/// <reference types="node" />
import { createHash } from 'node:crypto'
import { mkdir, mkdtemp, readFile, readdir, rm, stat, symlink, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../shell', () => import('./testing/fakeShell'))

import { activateDataRoot, getActiveDataRoot, holdLibrary, leftoverOldLibrary, libraryHolder, MOVED_TO_FILE } from '../store'
import {
  checkLeftoverOldLibrary,
  checkMigrationTarget,
  removeLeftoverOldLibrary,
  formatBytes,
  NESTED_TEXT,
  runDataMigration,
  SAME_PLACE_TEXT,
  type DataMigrationProgress,
} from './dataMigration'
import { decisionOf, fake, maint } from './testing/fakeShell'

const LIB_ID = '0f8fad5b-d9cb-469f-a165-70867728950e'
const sha = (b: Buffer) => createHash('sha256').update(b).digest('hex')

/** A move that must go through: its value. */
async function moved(opts: Parameters<typeof runDataMigration>[0]) {
  const r = await runDataMigration(opts)
  if (!r.ok) throw new Error(`${r.code}: ${r.message}`)
  return r.value
}

/** A leftover check that must answer: its value. */
async function leftover(oldRoot: string) {
  const r = await checkLeftoverOldLibrary(oldRoot)
  if (!r.ok) throw new Error(`${r.code}: ${r.message}`)
  return r.value
}

async function tree(dir: string): Promise<Record<string, string>> {
  const out: Record<string, string> = {}
  const walk = async (d: string, rel: string) => {
    for (const e of await readdir(d, { withFileTypes: true })) {
      const r = rel ? `${rel}/${e.name}` : e.name
      if (e.isDirectory()) await walk(join(d, e.name), r)
      else out[r] = sha(await readFile(join(d, e.name)))
    }
  }
  await walk(dir, '')
  return out
}

describe('library-folder move', () => {
  let base = ''
  let lib = ''
  let before: Record<string, string> = {}

  beforeEach(async () => {
    fake.reset()
    maint.reset()
    // The host takes the library to any new or empty folder picked in these tests.
    fake.otherDecision = decisionOf('picked_parent_new_child')
    const store = new Map<string, string>()
    vi.stubGlobal('localStorage', {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
      removeItem: (k: string) => void store.delete(k),
    })
    base = await mkdtemp(join(tmpdir(), 'move-'))
    lib = join(base, 'lib')
    await mkdir(join(lib, 'Originals', 'ab'), { recursive: true })
    await mkdir(join(lib, 'Originals', 'cd'), { recursive: true })
    await mkdir(join(lib, 'Originals', 'empty'), { recursive: true })
    await writeFile(join(lib, 'library.json'), JSON.stringify({ app: 'moravel', kind: 'photo-library', format: 1, libraryId: LIB_ID, createdAt: 1, updatedAt: 1 }))
    for (let i = 0; i < 12; i++) await writeFile(join(lib, 'Originals', i % 2 ? 'ab' : 'cd', `f${i}.jpg`), `photo ${i} `.repeat(100 + i))
    activateDataRoot({ path: lib, libraryId: LIB_ID })
    before = await tree(lib)
  })

  afterEach(async () => {
    vi.unstubAllGlobals()
    await rm(base, { recursive: true, force: true })
  })

  it('moves every file, switches the library, flushes first and removes the old folder', async () => {
    const target = join(base, 'new', 'Moravel图册数据')
    const phases: string[] = []
    const result = await moved({ targetRoot: target, onProgress: (p) => phases.push(p.phase) })
    expect(result).toMatchObject({ oldRoot: lib, newRoot: target, libraryId: LIB_ID, files: 13, oldRemoved: true, warning: '' })
    expect(await tree(target)).toEqual(before)
    expect(await stat(join(target, 'Originals', 'empty'))).toBeTruthy()
    await expect(stat(lib)).rejects.toThrow()
    expect(getActiveDataRoot()).toEqual({ root: target, libraryId: LIB_ID })
    expect(maint.synced).toContain(target)
    // the copy's own records are throttled; the forced ones all arrive, in order
    expect([...new Set(phases)].filter((p) => p !== 'copy')).toEqual(['scan', 'prepare', 'verify', 'commit', 'cleanup', 'done'])
    expect(libraryHolder()).toBeNull()
  })

  it.each([
    ['the library itself', (b: string, l: string) => l + '/', SAME_PLACE_TEXT],
    ['a folder inside it', (b: string, l: string) => join(l, 'Originals', 'x'), NESTED_TEXT],
    ['a folder holding it', (b: string) => b, NESTED_TEXT],
  ])('refuses %s with its text', async (_label, targetOf, text) => {
    await expect(checkMigrationTarget(lib, targetOf(base, lib))).rejects.toThrow(text)
  })

  it('refuses a target reached through a link into the library, before anything is copied', async () => {
    await symlink(join(lib, 'Originals'), join(base, 'alias'))
    expect(await runDataMigration({ targetRoot: join(base, 'alias', 'Moravel图册数据') })).toEqual({ ok: false, code: 'invalid_argument', message: NESTED_TEXT })
    await symlink(lib, join(base, 'same'))
    expect(await runDataMigration({ targetRoot: join(base, 'same') })).toEqual({ ok: false, code: 'invalid_argument', message: SAME_PLACE_TEXT })
    expect(fake.calls.filter((c) => c.startsWith('copyFiles') || c.startsWith('mkdir'))).toEqual([])
    expect(await tree(lib)).toEqual(before)
  })

  it('refuses a file and a non-empty folder, and takes an empty one', async () => {
    await writeFile(join(base, 'file'), 'x')
    await expect(checkMigrationTarget(lib, join(base, 'file'))).rejects.toThrow(
      '目标位置已存在同名文件，无法作为图库目录：' + join(base, 'file'),
    )
    await mkdir(join(base, 'full'))
    await writeFile(join(base, 'full', 'a'), 'x')
    await expect(checkMigrationTarget(lib, join(base, 'full'))).rejects.toThrow(
      `所选文件夹不是空的：${join(base, 'full')}\n请选择空文件夹，或先清空它，避免与已有文件混在一起。`,
    )
    await mkdir(join(base, 'empty'))
    expect(await checkMigrationTarget(lib, join(base, 'empty'))).toEqual({ existed: true })
    expect(await checkMigrationTarget(lib, join(base, 'missing'))).toEqual({ existed: false })
  })

  it.each([
    ['a cancel mid-copy', 'cancel'],
    ['a copy that comes out short', 'short'],
    ['a failed copy', 'fail'],
  ])('%s leaves the library where it was and removes or empties the target', async (_l, fault) => {
    let cancel = false
    maint.beforeCopy = (p) => {
      if (!p.from.endsWith('f5.jpg')) return
      if (fault === 'cancel') cancel = true
      if (fault === 'fail') throw new Error('disk full')
    }
    if (fault === 'short') maint.afterCopy = async (p) => void (p.to.endsWith('f3.jpg') && (await writeFile(p.to, 'cut')))
    for (const existed of [false, true]) {
      const target = join(base, `t-${existed}`)
      if (existed) await mkdir(target)
      cancel = false
      const run = await runDataMigration({ targetRoot: target, shouldCancel: () => cancel })
      if (fault === 'cancel') expect(run).toMatchObject({ ok: false, code: 'canceled' })
      else if (fault === 'short') expect(run).toEqual({ ok: false, code: 'failed', message: '校验失败：文件大小不一致 Originals/ab/f3.jpg' })
      else expect(run).toMatchObject({ ok: false, code: 'failed', message: expect.stringMatching(/^复制失败：/) })
      if (existed) expect(await readdir(target)).toEqual([])
      else await expect(stat(target)).rejects.toThrow()
      expect(await tree(lib)).toEqual(before)
      expect(getActiveDataRoot().root).toBe(lib)
    }
  })

  it.each([
    ['a new folder on a read-only disk', false],
    ['an empty folder on a read-only disk', true],
  ])('refuses %s, saying why, and leaves the library where it was', async (_l, existed) => {
    const parent = join(base, 'ro')
    const target = join(parent, 'Moravel图册数据')
    await mkdir(existed ? target : parent, { recursive: true })
    maint.readOnly = parent
    expect(await runDataMigration({ targetRoot: target })).toEqual({
      ok: false,
      code: 'read_only_fs',
      message: `目标位置是只读的，无法写入：${target}\n请选择其它可以写入的磁盘或文件夹。`,
    })
    expect(await tree(lib)).toEqual(before)
    expect(getActiveDataRoot().root).toBe(lib)
    expect(leftoverOldLibrary()).toBe('')
  })

  it.each([
    ['refuses', decisionOf('cannot_create')],
    ['wants picked', decisionOf('move_target_not_picked')],
  ])('a target the host %s is refused in its words before anything is copied', async (_l, decided) => {
    const target = join(base, 'opt', 'Moravel图册数据')
    fake.decisions.set(target, decided)
    expect(await runDataMigration({ targetRoot: target })).toEqual({ ok: false, code: 'refused', message: decided.message })
    expect(fake.calls.filter((c) => c.startsWith('copyFiles') || c.startsWith('mkdir'))).toEqual([])
    await expect(stat(join(base, 'opt'))).rejects.toThrow()
    expect(getActiveDataRoot().root).toBe(lib)
  })

  it('refuses to start while another job holds the library, naming it', async () => {
    let release = () => {}
    const other = holdLibrary('一键备份', () => new Promise<void>((r) => (release = r)))
    expect(await runDataMigration({ targetRoot: join(base, 'busy') })).toMatchObject({ ok: false, code: 'unavailable', message: expect.stringMatching(/一键备份/) })
    release()
    await other
    await expect(stat(join(base, 'busy'))).rejects.toThrow()
  })

  it('refuses a target without room and names both sizes', async () => {
    maint.availableBytes = 1024
    expect(await runDataMigration({ targetRoot: join(base, 'small') })).toMatchObject({
      ok: false,
      code: 'no_space',
      message: expect.stringMatching(/^目标磁盘剩余空间不足：需要 32\.0 MB，当前可用 1 KB。\n请清理磁盘或选择其它位置。$/),
    })
  })

  it('keeps a file written into the old folder after the scan, and warns instead of deleting it', async () => {
    const target = join(base, 'new2')
    maint.afterCopy = async (p) => {
      if (p.to.endsWith('f0.jpg')) await writeFile(join(lib, 'Originals', 'ab', 'late.jpg'), 'late')
    }
    const r = await moved({ targetRoot: target })
    expect(r.oldRemoved).toBe(false)
    expect(r.warning.startsWith(`新位置已生效，但旧目录删除失败，可稍后手动删除：\n${lib}\n`)).toBe(true)
    expect(await readFile(join(lib, 'Originals', 'ab', 'late.jpg'), 'utf8')).toBe('late')
    expect(getActiveDataRoot().root).toBe(target)
  })

  it('a start that still reads the old setting follows the note to the new folder', async () => {
    const target = join(base, 'new3')
    await mkdir(target)
    await writeFile(join(target, 'library.json'), await readFile(join(lib, 'library.json')))
    await writeFile(join(lib, MOVED_TO_FILE), JSON.stringify({ version: 1, path: target, libraryId: LIB_ID }))
    vi.resetModules()
    const store = await import('../store')
    const res = await store.resolveDataRoot()
    expect(res).toMatchObject({ status: 'ready', root: target })
  })

  describe('an old folder left by a move cut short after its switch', () => {
    /** The state a kill leaves during the removal of the old folder: the copy whole, part of the old folder still there. */
    async function cutShort(target: string) {
      await moved({ targetRoot: target })
      await mkdir(join(lib, 'Originals', 'ab'), { recursive: true })
      for (const i of [1, 3]) await writeFile(join(lib, 'Originals', 'ab', `f${i}.jpg`), `photo ${i} `.repeat(100 + i))
      await writeFile(join(lib, MOVED_TO_FILE), JSON.stringify({ version: 1, path: target, libraryId: LIB_ID }))
      localStorage.setItem('moravel.dataRoot.movedFrom', lib)
    }

    it('is offered once the new library holds all of it, and removed file by file without following links', async () => {
      const target = join(base, 'moved')
      await cutShort(target)
      const outside = join(base, 'outside')
      await mkdir(outside)
      await writeFile(join(outside, 'keep.txt'), 'keep')
      await mkdir(join(target, 'linked'))
      await writeFile(join(target, 'linked', 'keep.txt'), 'keep')
      await symlink(outside, join(lib, 'linked'))
      expect(leftoverOldLibrary()).toBe(lib)
      const left = await leftover(lib)
      expect(left).toMatchObject({ oldRoot: lib, newRoot: target })
      expect(await removeLeftoverOldLibrary(left!)).toEqual({ ok: true, value: undefined })
      await expect(stat(lib)).rejects.toThrow()
      expect(await readFile(join(outside, 'keep.txt'), 'utf8')).toBe('keep')
      expect(await tree(target)).toMatchObject(before)
      expect(leftoverOldLibrary()).toBe('')
    })

    it.each([
      ['a file the new library lacks', async (target: string) => rm(join(target, 'Originals', 'ab', 'f3.jpg'))],
      ['a file of another size', async (target: string) => writeFile(join(target, 'Originals', 'ab', 'f1.jpg'), 'cut')],
      ['a note naming another folder', async () => writeFile(join(lib, MOVED_TO_FILE), JSON.stringify({ version: 1, path: join(base, 'x'), libraryId: LIB_ID }))],
    ])('is not offered with %s', async (_l, spoil) => {
      const target = join(base, 'moved')
      await cutShort(target)
      await spoil(target)
      expect(await leftover(lib)).toBeNull()
      expect(await readFile(join(lib, 'Originals', 'ab', 'f1.jpg'), 'utf8')).toContain('photo 1')
    })

    it('is forgotten when the old folder holds no note any more', async () => {
      const target = join(base, 'moved')
      await cutShort(target)
      await rm(lib, { recursive: true })
      expect(await leftover(lib)).toBeNull()
      expect(leftoverOldLibrary()).toBe('')
    })

    it('a start that follows the note offers the old folder', async () => {
      const target = join(base, 'moved')
      await cutShort(target)
      localStorage.removeItem('moravel.dataRoot.movedFrom')
      activateDataRoot({ path: lib, libraryId: LIB_ID })
      vi.resetModules()
      const store = await import('../store')
      expect(await store.resolveDataRoot()).toMatchObject({ status: 'ready', root: target })
      expect(store.leftoverOldLibrary()).toBe(lib)
    })
  })

  it('follows links into folders once and never deletes what lies behind them', async () => {
    const outside = join(base, 'outside')
    await mkdir(outside)
    await writeFile(join(outside, 'keep.txt'), 'keep')
    await symlink(outside, join(lib, 'linked'))
    await symlink(lib, join(lib, 'Originals', 'loop'))
    const r = await moved({ targetRoot: join(base, 'new4') })
    expect(r.oldRemoved).toBe(true)
    expect(await readFile(join(outside, 'keep.txt'), 'utf8')).toBe('keep')
    expect(await readFile(join(base, 'new4', 'linked', 'keep.txt'), 'utf8')).toBe('keep')
  })

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [2048, '2 KB'],
    [12.3 * 1024 * 1024, '12.3 MB'],
    [1.5 * 1024 ** 3, '1.50 GB'],
  ])('formatBytes(%j) = %j', (n, text) => {
    expect(formatBytes(n)).toBe(text)
  })

  it('reports progress records with all counters', async () => {
    const seen: DataMigrationProgress[] = []
    await moved({ targetRoot: join(base, 'new5'), onProgress: (p) => seen.push(p) })
    expect(seen.at(-1)).toMatchObject({ phase: 'done', percent: 100, filesDone: 13, filesTotal: 13 })
    expect(seen.every((p) => Number.isFinite(p.bytesDone) && Number.isFinite(p.bytesTotal))).toBe(true)
  })
})
