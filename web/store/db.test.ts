import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { appDb, photoFromDb, photosFromDb, readLibraryId, writeLibraryId } from './db'

beforeEach(async () => {
  await appDb.meta.clear()
})

afterEach(() => {
  vi.restoreAllMocks()
})

describe('catalogue schema', () => {
  it('declares the five tables with their exact index strings', async () => {
    await appDb.open()
    const schema = Object.fromEntries(
      appDb.tables.map((t) => [
        t.name,
        [t.schema.primKey.src, ...t.schema.indexes.map((i) => i.src)].join(', '),
      ]),
    )
    expect(schema).toEqual({
      albums: '++id, userId, name, desc',
      photos: '++id, userId, albumId, hash',
      users: '++id, username, password, createdAt',
      sessions: 'id, userId, kind, updatedAt',
      meta: 'key',
    })
    expect(appDb.name).toBe('MoraVelDB2')
    expect(appDb.verno).toBe(1)
  })

  it('assigns photo ids and keeps a given user id', async () => {
    const id = await appDb.photos.add({ userId: 1, name: 'a.jpg' } as never)
    expect(Number.isInteger(id)).toBe(true)
    expect(await appDb.users.add({ id: 42, username: 'x' } as never)).toBe(42)
  })
})

describe('library id', () => {
  it.each([
    ['missing record', undefined, ''],
    ['value not text', { key: 'libraryId', value: 12345, updatedAt: 1 }, ''],
    ['blanks around', { key: 'libraryId', value: '  abcd-1234  ', updatedAt: 1 }, 'abcd-1234'],
  ])('readLibraryId with %s', async (_label, rec, expected) => {
    if (rec) await appDb.meta.put(rec as never)
    expect(await readLibraryId()).toBe(expected)
  })

  it('readLibraryId answers "" when the read fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(appDb.meta, 'get').mockRejectedValueOnce(new Error('boom'))
    expect(await readLibraryId()).toBe('')
    expect(log).toHaveBeenCalledWith('读取图库标识失败', expect.any(Error))
  })

  it.each([[''], ['   '], [undefined]])('writeLibraryId(%j) fails and writes nothing', async (id) => {
    await expect(writeLibraryId(id)).rejects.toThrow('图库标识不能为空')
    expect(await appDb.meta.count()).toBe(0)
  })

  it('writeLibraryId stores and returns the trimmed id', async () => {
    expect(await writeLibraryId('  0123456789abcdef  ')).toBe('0123456789abcdef')
    const rec = await appDb.meta.get('libraryId')
    expect(rec).toMatchObject({ key: 'libraryId', value: '0123456789abcdef' })
    expect(await readLibraryId()).toBe('0123456789abcdef')
  })
})

describe('photo records leaving the catalogue', () => {
  const good = { id: 7, userId: 2, name: 'a.jpg', rawSize: 10, format: 'jpeg', hash: 'h', albumIds: [3], isProcessed: false }

  it('answers a record in shape as it is', () => {
    expect(photoFromDb(good)).toBe(good)
  })

  it.each([
    ['no record', null],
    ['a number', 5],
    ['no id', { ...good, id: undefined }],
    ['an id of 0', { ...good, id: 0 }],
    ['a fractional id', { ...good, id: 1.5 }],
    ['no owner', { ...good, userId: null }],
    ['an owner of text', { ...good, userId: 'bob' }],
  ])('refuses %s', (_label, raw) => {
    expect(photoFromDb(raw)).toBeNull()
  })

  it.each([
    ['ids written as text', { ...good, id: '7', userId: '2' }, { id: 7, userId: 2 }],
    ['album ids of mixed kinds', { ...good, albumIds: ['3', 3, 0, -1, 'x', 4] }, { albumIds: [3, 4] }],
    ['no album list', { ...good, albumIds: undefined }, { albumIds: [] }],
    ['a flag of another kind', { ...good, isProcessed: 1 }, { isProcessed: true }],
  ])('repairs %s in a copy', (_label, raw, repaired) => {
    const rec = photoFromDb(raw)
    expect(rec).not.toBe(raw)
    expect(rec).toEqual({ ...good, ...repaired })
  })

  it('drops text fields holding anything else and a size that is no number', () => {
    const rec = photoFromDb({ ...good, name: 42, people: { a: 1 }, rawSize: '10' })
    expect(rec).toEqual({ id: 7, userId: 2, format: 'jpeg', hash: 'h', albumIds: [3], isProcessed: false })
  })

  it('keeps the records that pass, in order', () => {
    expect(photosFromDb([good, undefined, { ...good, id: 8 }, { id: 9 }]).map((p) => p.id)).toEqual([7, 8])
  })
})
