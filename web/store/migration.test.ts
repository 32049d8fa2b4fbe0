import 'fake-indexeddb/auto'
import Dexie from 'dexie'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// Thumbnails need a canvas; here a thumbnail is a small Blob naming its edge.
const thumbs = vi.hoisted(() => ({
  makeThumbnailFromDataUrl: vi.fn(async (url: string, opts: { maxEdge?: number } = {}) => {
    if (!/^data:image\//i.test(url)) throw new Error('不是有效的图片 dataURL')
    if (url.includes('broken')) throw new Error('图片解码失败')
    return new Blob([`edge:${opts.maxEdge}`], { type: 'image/jpeg' })
  }),
}))
vi.mock('./thumbnails', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./thumbnails')>()),
  ...thumbs,
}))

import { appDb } from './db'
const { makeThumbnailFromDataUrl } = thumbs
import {
  DB_MIGRATION_KEY,
  LEGACY_DB_NAME,
  LEGACY_DB_SCHEMA,
  THUMB_CONVERSION_KEY,
  convertLegacyThumbnails,
  migrateLegacyDatabase,
  type DbMigrationProgress,
} from './migration'

const HASH = 'ab' + 'c'.repeat(62)
const VALID_ORIGINAL = `ab/${HASH}.jpg`
const PNG_URL = 'data:image/png;base64,iVBORw0KGgo='
const BROKEN_URL = 'data:image/jpeg;base64,broken'

async function seedLegacy(tables: Record<string, object[]>) {
  const db = new Dexie(LEGACY_DB_NAME)
  db.version(8).stores(LEGACY_DB_SCHEMA)
  await db.open()
  for (const [name, rows] of Object.entries(tables)) if (rows.length) await db.table(name).bulkPut(rows)
  db.close()
}

function photo(id: number, extra: object = {}) {
  return {
    id,
    userId: id % 2 ? 1 : 2,
    name: `p${id}.jpg`,
    rawSize: 100,
    format: 'JPG',
    hash: HASH,
    original_path: '',
    date: '',
    location: '',
    people: '',
    event: '',
    albumIds: [],
    isProcessed: false,
    ...extra,
  }
}

// 2 users, 3 albums, 25 photos, sessions around the payload limit.
function fullFixture() {
  const photos: object[] = []
  for (let id = 1; id <= 25; id++) {
    if (id <= 10) photos.push(photo(id, { url: PNG_URL, original_path: VALID_ORIGINAL }))
    else if (id <= 20) photos.push(photo(id, { url: PNG_URL }))
    else if (id === 21) photos.push(photo(id, { url: BROKEN_URL }))
    else if (id === 22) photos.push(photo(id, { thumb: new Blob(['old'], { type: 'image/png' }), thumbMaxEdge: 400 }))
    else photos.push(photo(id, { original_path: VALID_ORIGINAL }))
  }
  return {
    users: [
      { id: 1, username: 'Alice', password: 'x', createdAt: 1, avatar: '', accountKey: 'acct-a' },
      { id: 2, username: 'Bob', password: 'y', createdAt: 2, avatar: '', accountKey: 'acct-b' },
    ],
    albums: [
      { id: 1, userId: 1, name: '旅行', desc: '海边', createdAt: 1, cover: PNG_URL },
      { id: 2, userId: 1, name: '家庭', desc: null, createdAt: 2, cover: 'linear-gradient(135deg, #fff, #000)' },
      { id: 3, userId: 2, name: '空', desc: '', createdAt: 3 },
    ],
    photos,
    sessions: [
      // JSON text of a string is its length plus two quote marks
      { id: 'workshop:user-1', userId: 1, accountKey: 'acct-a', kind: 'workshop', updatedAt: 1, payload: 'x'.repeat(4 * 1024 * 1024 - 2) },
      { id: 'workshop:user-2', userId: 2, accountKey: 'acct-b', kind: 'workshop', updatedAt: 1, payload: 'x'.repeat(4 * 1024 * 1024 - 1) },
    ],
    meta: [{ key: 'libraryId', value: 'abcdef0123456789', updatedAt: 5 }],
  }
}

beforeEach(async () => {
  await appDb.open()
  await Promise.all(appDb.tables.map((t) => t.clear()))
  await Dexie.delete(LEGACY_DB_NAME)
  vi.mocked(makeThumbnailFromDataUrl).mockClear()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('migrateLegacyDatabase', () => {
  it('copies the full legacy catalogue, verifies it and deletes the legacy database', async () => {
    await seedLegacy(fullFixture())
    const progress: DbMigrationProgress[] = []
    const result = await migrateLegacyDatabase({ onProgress: (p) => progress.push(p) })

    expect(result).toMatchObject({
      migrated: true,
      status: 'done',
      legacyDeleted: true,
      sessionsSkipped: 1,
      oldCounts: { users: 2, albums: 3, photos: 25, sessions: 2 },
      newCounts: { users: 2, albums: 3, photos: 25, sessions: 1 },
    })
    expect(Object.keys(result.oldCounts)).toEqual(['users', 'albums', 'photos', 'sessions'])
    expect(await Dexie.exists(LEGACY_DB_NAME)).toBe(false)
    expect(await appDb.meta.get(DB_MIGRATION_KEY)).toMatchObject({ status: 'done', legacyDeleted: true })
    expect(await appDb.meta.get('libraryId')).toMatchObject({ value: 'abcdef0123456789' })
    expect((await appDb.sessions.toArray()).map((s) => s.id)).toEqual(['workshop:user-1'])

    expect(progress[0]).toEqual({ phase: 'opening', label: '正在读取旧数据库…', percent: 2 })
    expect(progress[1]).toEqual({ phase: 'counting', label: '发现旧照片 25 张，准备迁移…', percent: 5, done: 0, total: 25 })
    expect(progress.filter((p) => p.phase === 'copying').map((p) => p.label)).toEqual([
      '正在迁移账户与相册…',
      '正在迁移照片缩略图 10/25',
      '正在迁移照片缩略图 20/25',
      '正在迁移照片缩略图 25/25',
    ])
    expect(progress.at(-1)).toEqual({ phase: 'done', label: '数据库升级完成，旧库已删除', percent: 100 })
  })

  it.each([
    ['data URL with an original copy', 1, { thumbVersion: 3, thumbMaxEdge: 400, thumbMime: 'image/jpeg' }, 'edge:400', false],
    ['data URL without an original copy', 11, { thumbVersion: 3, thumbMaxEdge: 1200 }, 'edge:1200', false],
    ['undecodable data URL', 21, { thumbVersion: 0, url: BROKEN_URL }, null, true],
    ['existing thumbnail Blob', 22, { thumbVersion: 3, thumbMaxEdge: 400, thumbMime: 'image/png' }, 'old', false],
    ['original copy only', 23, { thumbVersion: 0, original_path: VALID_ORIGINAL }, null, false],
  ])('converts a photo with %s', async (_name, id, fields, thumbText, keepsUrl) => {
    await seedLegacy(fullFixture())
    await migrateLegacyDatabase()
    const rec = (await appDb.photos.get(id))!
    expect(rec).toMatchObject(fields)
    expect('url' in rec).toBe(keepsUrl)
    if (thumbText === null) expect(rec.thumb).toBeUndefined()
    else expect(await rec.thumb!.text()).toBe(thumbText)
  })

  it.each([
    ['data-URL cover', 1, { thumbVersion: 3, thumbMaxEdge: 400, desc: '海边' }, false, ''],
    ['preset cover', 2, { desc: '' }, true, 'linear-gradient(135deg, #fff, #000)'],
    ['no cover', 3, { desc: '' }, true, ''],
  ])('converts an album with a %s', async (_name, id, fields, keepsCover, cover) => {
    await seedLegacy(fullFixture())
    await migrateLegacyDatabase()
    const album = (await appDb.albums.get(id))!
    expect(album).toMatchObject(fields)
    expect('cover' in album).toBe(keepsCover)
    if (keepsCover) {
      expect(album.cover).toBe(cover)
      expect(album.thumb).toBeUndefined()
    }
  })

  it('does not copy a second time at the next start', async () => {
    await seedLegacy(fullFixture())
    await migrateLegacyDatabase()
    await appDb.photos.delete(1)
    const again = await migrateLegacyDatabase()
    expect(again.migrated).toBe(false)
    expect(await appDb.photos.count()).toBe(24)
  })

  it('writes the fresh-install record without progress when no legacy database exists', async () => {
    await appDb.users.put({ id: 9, username: 'kept', password: '', createdAt: 0, avatar: '', accountKey: '' })
    const onProgress = vi.fn()
    const result = await migrateLegacyDatabase({ onProgress })
    expect(result).toMatchObject({ migrated: false, freshInstall: true, legacyDeleted: true, oldCounts: { photos: 0 } })
    expect(onProgress).not.toHaveBeenCalled()
    expect(await appDb.users.count()).toBe(1)
    expect(await Dexie.exists(LEGACY_DB_NAME)).toBe(false)
  })

  it('deletes an empty legacy database without clearing the current tables', async () => {
    await seedLegacy({})
    await appDb.users.put({ id: 9, username: 'kept', password: '', createdAt: 0, avatar: '', accountKey: '' })
    const result = await migrateLegacyDatabase()
    expect(result).toMatchObject({ migrated: false, legacyDeleted: true })
    expect(result.freshInstall).toBeUndefined()
    expect(await appDb.users.count()).toBe(1)
    expect(await Dexie.exists(LEGACY_DB_NAME)).toBe(false)
  })

  it('stops on a photo without any image, keeps the legacy database and copies again on retry', async () => {
    const fixture = fullFixture()
    fixture.photos.push(photo(26))
    await seedLegacy(fixture)
    await expect(migrateLegacyDatabase()).rejects.toThrow(
      '本地数据库升级失败：有 1 张照片既没有缩略图也没有原图路径，已停止删除旧库',
    )
    expect(await Dexie.exists(LEGACY_DB_NAME)).toBe(true)
    expect(await appDb.meta.get(DB_MIGRATION_KEY)).toBeUndefined()
    // the retry clears what the failed copy wrote and copies again
    await appDb.photos.put(photo(99, { url: PNG_URL }) as never)
    await expect(migrateLegacyDatabase()).rejects.toThrow('有 1 张照片')
    expect(await appDb.photos.get(99)).toBeUndefined()
    expect(await appDb.photos.count()).toBe(26)
  })

  it('fails on a count mismatch with both counts in the message', async () => {
    await seedLegacy(fullFixture())
    const realBulkPut = appDb.users.bulkPut.bind(appDb.users)
    vi.spyOn(appDb.users, 'bulkPut').mockImplementation(((rows: never[]) => realBulkPut(rows.slice(0, 1))) as never)
    await expect(migrateLegacyDatabase()).rejects.toThrow(
      '本地数据库升级失败：迁移后数量不一致：旧库 {"users":2,"albums":3,"photos":25,"sessions":2}，新库 {"users":1,"albums":3,"photos":25,"sessions":1}，预期编辑现场 1',
    )
    expect(await Dexie.exists(LEGACY_DB_NAME)).toBe(true)
  })

  it('fails on an unreadable done-record and leaves the current tables alone', async () => {
    await seedLegacy(fullFixture())
    await appDb.users.put({ id: 9, username: 'kept', password: '', createdAt: 0, avatar: '', accountKey: '' })
    const cause = new Error('读取失败')
    vi.spyOn(appDb.meta, 'get').mockRejectedValueOnce(cause)
    // The database's own error stays with the failure, for the start to word it.
    await expect(migrateLegacyDatabase()).rejects.toMatchObject({ message: '本地数据库升级失败：读取失败', cause })
    expect(await appDb.users.toArray()).toEqual([expect.objectContaining({ username: 'kept' })])
    expect(await Dexie.exists(LEGACY_DB_NAME)).toBe(true)
  })

  it('deletes a leftover legacy database after a done record without copying', async () => {
    await seedLegacy(fullFixture())
    await appDb.meta.put({
      key: DB_MIGRATION_KEY,
      status: 'done',
      completedAt: 1,
      legacyDeleted: false,
      oldCounts: { users: 2, albums: 3, photos: 25, sessions: 2 },
      newCounts: { users: 2, albums: 3, photos: 25, sessions: 1 },
      sessionsSkipped: 1,
    })
    const result = await migrateLegacyDatabase()
    expect(result).toMatchObject({ migrated: false, legacyDeleted: true, completedAt: 1 })
    expect(await appDb.photos.count()).toBe(0)
    expect(await Dexie.exists(LEGACY_DB_NAME)).toBe(false)
  })

  it('finishes when another connection keeps the legacy database from being deleted', async () => {
    await seedLegacy(fullFixture())
    // a raw connection that ignores the request to close
    const holder = await new Promise<IDBDatabase>((resolve, reject) => {
      const req = indexedDB.open(LEGACY_DB_NAME)
      req.onsuccess = () => resolve(req.result)
      req.onerror = () => reject(req.error)
    })
    const progress: DbMigrationProgress[] = []
    const result = await migrateLegacyDatabase({ onProgress: (p) => progress.push(p), deleteTimeoutMs: 50 })
    expect(result).toMatchObject({ migrated: true, legacyDeleted: false })
    expect(progress.at(-1)?.label).toBe('数据库升级完成，旧库将在下次启动重试删除')
    expect(await appDb.meta.get(DB_MIGRATION_KEY)).toMatchObject({ legacyDeleted: false })
    holder.close()
  })

  it.each([
    ['at the limit', 'x'.repeat(4 * 1024 * 1024 - 2), 1, 0],
    ['one character over the limit', 'x'.repeat(4 * 1024 * 1024 - 1), 0, 1],
    ['that cannot be written as JSON', { n: 1n }, 0, 1],
    ['missing', undefined, 1, 0],
  ])('copies a session whose payload is %s only when it fits', async (_n, payload, copied, skipped) => {
    await seedLegacy({
      users: [{ id: 1, username: 'A', password: '', createdAt: 1, avatar: '', accountKey: 'acct-a' }],
      sessions: [{ id: 'workshop:user-1', userId: 1, accountKey: 'acct-a', kind: 'workshop', updatedAt: 1, payload }],
    })
    const result = await migrateLegacyDatabase()
    expect(result).toMatchObject({ migrated: true, sessionsSkipped: skipped, newCounts: { sessions: copied } })
  })

  it('keeps a legacy database whose tables cannot be counted instead of deleting it as empty', async () => {
    await seedLegacy(fullFixture())
    const realTable = Dexie.prototype.table
    vi.spyOn(Dexie.prototype, 'table').mockImplementation(function (this: Dexie, ...args: unknown[]) {
      const table = realTable.call(this, String(args[0]))
      if (this.name !== LEGACY_DB_NAME) return table
      return Object.assign(Object.create(table), { count: () => Promise.reject(new Error('计数失败')) })
    })
    await expect(migrateLegacyDatabase()).rejects.toThrow('本地数据库升级失败：计数失败')
    vi.restoreAllMocks()
    expect(await Dexie.exists(LEGACY_DB_NAME)).toBe(true)
    expect(await appDb.meta.get(DB_MIGRATION_KEY)).toBeUndefined()
  })

  it('ignores a progress callback that throws', async () => {
    await seedLegacy(fullFixture())
    const result = await migrateLegacyDatabase({
      onProgress: () => {
        throw new Error('display gone')
      },
    })
    expect(result.migrated).toBe(true)
  })
})

describe('convertLegacyThumbnails', () => {
  async function seedCurrent(photos: object[]) {
    await appDb.photos.bulkPut(photos as never[])
  }

  it('converts data-URL photos once, even when started twice at once', async () => {
    await seedCurrent([photo(1, { url: PNG_URL, original_path: VALID_ORIGINAL }), photo(2, { url: PNG_URL }), photo(3)])
    const [a, b] = [convertLegacyThumbnails(), convertLegacyThumbnails()]
    expect(a).toBe(b)
    expect(await a).toMatchObject({ migrated: true, skipped: false, status: 'done', total: 2, converted: 2, remaining: 0 })
    expect(makeThumbnailFromDataUrl).toHaveBeenCalledTimes(2)
    expect(await appDb.photos.get(1)).toMatchObject({ thumbMaxEdge: 400, thumbVersion: 3 })
    expect(await appDb.photos.get(2)).toMatchObject({ thumbMaxEdge: 1200 })
    expect('url' in (await appDb.photos.get(2))!).toBe(false)

    const later = await convertLegacyThumbnails()
    expect(later).toMatchObject({ migrated: false, skipped: true, total: 2, remaining: 0 })
  })

  it('keeps a failed photo for the next start and marks the run pending', async () => {
    await seedCurrent([photo(1, { url: PNG_URL }), photo(2, { url: BROKEN_URL })])
    const result = await convertLegacyThumbnails()
    expect(result).toMatchObject({ status: 'pending', converted: 1, failed: 1, remaining: 1, migrated: true })
    expect(await appDb.photos.get(2)).toMatchObject({ url: BROKEN_URL })
    expect(await appDb.meta.get(THUMB_CONVERSION_KEY)).toMatchObject({ status: 'pending', remaining: 1 })
  })

  it('leaves a photo alone whose image changed while its thumbnail was being made', async () => {
    await seedCurrent([photo(1, { url: PNG_URL })])
    vi.mocked(makeThumbnailFromDataUrl).mockImplementationOnce(async () => {
      await appDb.photos.update(1, { url: 'data:image/png;base64,bmV3' })
      return new Blob(['x'], { type: 'image/jpeg' })
    })
    await convertLegacyThumbnails()
    const rec = (await appDb.photos.get(1))!
    expect(rec.url).toBe('data:image/png;base64,bmV3')
    expect(rec.thumb).toBeUndefined()
  })
})
