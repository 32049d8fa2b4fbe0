/// <reference types="node" />
import 'fake-indexeddb/auto'
import { mkdir, mkdtemp, readdir, rm, symlink, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../shell', () => import('./testing/fakeShell'))

import { activateDataRoot, appDb, type PhotoRecord } from '../store'
import { deleteOrphanOriginals, originalsTotalBytes, scanOrphanOriginals, storeKeyOf } from './orphanOriginals'

const hex = (c: string) => c.repeat(64)
const rel = (c: string) => `${c}${c}/${hex(c)}.jpg`

async function put(path: string, bytes: number) {
  await mkdir(join(path, '..'), { recursive: true })
  await writeFile(path, 'x'.repeat(bytes))
}

async function addPhoto(userId: number, original_path: string) {
  await appDb.photos.add({ userId, name: 'p', albumIds: [], original_path, hash: '', rawSize: 1 } as unknown as PhotoRecord)
}

describe('unused originals', () => {
  let root = ''
  let store = ''

  beforeEach(async () => {
    vi.stubGlobal('localStorage', { setItem() {}, getItem: () => null })
    root = await mkdtemp(join(tmpdir(), 'orphans-'))
    store = join(root, 'Originals')
    await mkdir(store)
    activateDataRoot({ path: root, libraryId: '' })
    await appDb.photos.clear()
  })

  afterEach(async () => {
    vi.unstubAllGlobals()
    await rm(root, { recursive: true, force: true })
  })

  it('reports only unreferenced files one level down, and keeps every account\'s originals', async () => {
    await put(join(store, rel('a')), 10) // used by account 1
    await put(join(store, rel('b')), 20) // used by account 2 only
    await put(join(store, rel('c')), 30) // used by nobody
    await put(join(store, 'cc', 'notes.txt'), 5) // any name in a shard counts
    await put(join(store, 'loose.jpg'), 7) // directly in the store: never
    await put(join(store, 'dd', 'deeper', hex('d') + '.jpg'), 9) // two levels down: never
    await addPhoto(1, rel('a'))
    await addPhoto(2, rel('b'))
    await addPhoto(2, '../outside.jpg')

    const scan = await scanOrphanOriginals()
    expect(scan.orphanPaths.sort()).toEqual([join(store, 'cc', 'notes.txt'), join(store, rel('c'))].sort())
    expect(scan).toMatchObject({ count: 2, totalBytes: 35 })
    expect(await originalsTotalBytes()).toBe(65)
  })

  it('never enters a linked folder, and removes a link in a shard as a link', async () => {
    const outside = await mkdtemp(join(tmpdir(), 'outside-'))
    try {
      await put(join(outside, 'keep.jpg'), 4)
      await symlink(outside, join(store, 'ee'))
      await mkdir(join(store, 'ff'))
      await symlink(join(outside, 'keep.jpg'), join(store, 'ff', 'link.jpg'))
      const scan = await scanOrphanOriginals()
      expect(scan.orphanPaths).toEqual([join(store, 'ff', 'link.jpg')])
      expect(await deleteOrphanOriginals(scan.orphanPaths)).toEqual({ removed: 1 })
      expect(await readdir(outside)).toEqual(['keep.jpg'])
    } finally {
      await rm(outside, { recursive: true, force: true })
    }
  })

  it('deletes in batches, skips what became referenced or lies elsewhere, and removes emptied shards', async () => {
    const paths: string[] = []
    for (let i = 0; i < 100; i++) {
      const p = join(store, 'ab', `f${i}.jpg`)
      await put(p, 1)
      paths.push(p)
    }
    await put(join(store, rel('c')), 1)
    await mkdir(join(store, 'empty'))
    await put(join(root, 'library.json'), 2)
    await addPhoto(3, rel('c')) // referenced after the scan
    const progress: number[] = []
    const result = await deleteOrphanOriginals([...paths, join(store, rel('c')), join(root, 'library.json')], {
      onProgress: (p) => progress.push(p.done),
    })
    expect(result.removed).toBe(100)
    expect(progress).toEqual([40, 80, 102])
    expect((await readdir(store)).sort()).toEqual(['cc'])
    expect(await readdir(root)).toContain('library.json')
  })

  it('stops between batches when cancelled, and an empty or missing store yields nothing', async () => {
    const paths: string[] = []
    for (let i = 0; i < 50; i++) {
      const p = join(store, '0a', `f${i}`)
      await put(p, 1)
      paths.push(p)
    }
    let batches = 0
    const r = await deleteOrphanOriginals(paths, { onProgress: () => batches++, shouldCancel: () => batches > 0 })
    expect(r.removed).toBe(40)
    await rm(store, { recursive: true })
    expect(await scanOrphanOriginals()).toEqual({ orphanPaths: [], count: 0, totalBytes: 0 })
  })

  it.each([
    ['/lib/Originals/ab/x.jpg', 'ab/x.jpg'],
    ['/lib/Originals/x.jpg', ''],
    ['/lib/Originals/ab/cd/x.jpg', ''],
    ['/lib/Originals/../x/y', ''],
    ['/lib/Originals2/ab/x.jpg', ''],
    ['/other/ab/x.jpg', ''],
  ])('storeKeyOf(%j) = %j', (path, key) => {
    expect(storeKeyOf(path, '/lib/Originals')).toBe(key)
  })
})
