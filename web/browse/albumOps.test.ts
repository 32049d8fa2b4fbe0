import { freshDb, seedPhotos } from '../store/testing/testDb'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import Dexie from 'dexie'
import {
  albumCardBackground,
  applyMembership,
  createAlbumRecord,
  defaultAlbumCover,
  deleteAlbumRecord,
  deletePhotoRecords,
  findAlbumByName,
  membershipMessage,
  saveAlbumRecord,
  targetAlbumIds,
  type AlbumFormValues,
} from './albumOps'
import type { AppDb } from '../store'

const thumbs = {
  makeThumbnailFromDataUrl: async (t: string) => {
    if (t.includes('broken')) throw new Error('图片解码失败')
    return new Blob(['jpg'], { type: 'image/jpeg' })
  },
}
const form = (over: Partial<AlbumFormValues> = {}): AlbumFormValues => ({ name: '', desc: '', cover: '', coverBlob: null, ...over })
const noYield = async () => {}
beforeEach(() => { vi.spyOn(console, 'warn').mockImplementation(() => {}) })

async function addAlbum(db: AppDb, userId: number, name: string) {
  return (await createAlbumRecord(db, userId, form({ name }), thumbs))!
}

describe('album covers', () => {
  it.each([
    ['', 0],
    ['一', 1],
    ['旅行2026', 2],
    ['abc', 3],
    ['六个字的相册', 2],
  ])('the preset of %j is number %i', (name, index) => {
    expect(defaultAlbumCover(name)).toBe(
      ['linear-gradient(135deg, #FF9A9E 0%, #FECFEF 100%)', 'linear-gradient(120deg, #a1c4fd 0%, #c2e9fb 100%)',
        'linear-gradient(to right, #4facfe 0%, #00f2fe 100%)', 'linear-gradient(135deg, #667eea 0%, #764ba2 100%)'][index],
    )
  })

  it.each([
    ['a preset text', { name: 'ab', cover: defaultAlbumCover('abc') }, '', defaultAlbumCover('abc')],
    ['a data image text', { name: 'ab', cover: 'data:image/png;base64,AA' }, '', 'url("data:image/png;base64,AA") center/cover'],
    ['an image URL from the cache', { name: 'ab' }, 'blob:moravel://x/1', 'url("blob:moravel://x/1") center/cover'],
    ['a foreign URL text', { name: 'ab', cover: 'url(https://evil.example/x.png)' }, '', defaultAlbumCover('ab')],
    ['a text that tries to end the value', { name: 'ab', cover: 'red; background-image: url(x)' }, '', defaultAlbumCover('ab')],
    ['a quote inside a data URL', { name: 'ab', cover: 'data:image/png,a")x' }, '', 'url("data:image/png,a%22)x") center/cover'],
    ['no cover at all', { name: 'abc' }, '', defaultAlbumCover('abc')],
  ])('%s gives a safe background', (_what, album, url, expected) => {
    expect(albumCardBackground(album, url)).toBe(expected)
  })
})

describe('creating and editing albums', () => {
  it('creates with trimmed texts and the preset cover; an empty name creates nothing', async () => {
    const db = freshDb()
    expect(await createAlbumRecord(db, 1, form({ name: '  ' }), thumbs)).toBeNull()
    const id = await createAlbumRecord(db, 1, form({ name: ' 旅行 ', desc: ' 夏天 ' }), thumbs, 123)
    expect(await db.albums.get(id!)).toMatchObject({ userId: 1, name: '旅行', desc: '夏天', createdAt: 123, cover: defaultAlbumCover('旅行') })
    expect(await db.albums.count()).toBe(1)
  })

  it('turns a cover data URL into thumbnail fields, and falls back to the preset when it cannot', async () => {
    const db = freshDb()
    const good = await db.albums.get((await createAlbumRecord(db, 1, form({ name: 'a', cover: 'data:image/png;base64,AA' }), thumbs))!)
    expect(good).toMatchObject({ thumbVersion: 3, thumbMaxEdge: 400, thumbMime: 'image/jpeg' })
    expect(good!.cover).toBeUndefined()
    const bad = await db.albums.get((await createAlbumRecord(db, 1, form({ name: 'a', cover: 'data:image/png;broken' }), thumbs))!)
    expect(bad!.cover).toBe(defaultAlbumCover('a'))
    expect(bad!.thumb).toBeUndefined()
  })

  it('renames and keeps other accounts out', async () => {
    const db = freshDb()
    const id = await addAlbum(db, 1, '旧名')
    expect(await saveAlbumRecord(db, 2, id, form({ name: '偷改' }), thumbs)).toBe('missing')
    expect(await saveAlbumRecord(db, 1, id, form({ name: ' 新名 ', desc: 'd', cover: defaultAlbumCover('新名') }), thumbs)).toBe('saved')
    expect(await db.albums.get(id)).toMatchObject({ name: '新名', desc: 'd', cover: defaultAlbumCover('新名') })
  })

  it('keeps the image cover when the form shows it unchanged, and drops it for a preset', async () => {
    const db = freshDb()
    const id = (await createAlbumRecord(db, 1, form({ name: 'a', coverBlob: new Blob(['x'], { type: 'image/jpeg' }) }), thumbs))!
    await saveAlbumRecord(db, 1, id, form({ name: 'b', cover: 'blob:moravel://localhost/1' }), thumbs)
    expect((await db.albums.get(id))!.thumb).toBeDefined()
    await saveAlbumRecord(db, 1, id, form({ name: 'b', cover: defaultAlbumCover('b') }), thumbs)
    const rec = (await db.albums.get(id))!
    expect(rec.thumb).toBeUndefined()
    expect(rec.cover).toBe(defaultAlbumCover('b'))
  })

  it('writes nothing when an edited cover cannot be converted', async () => {
    const db = freshDb()
    const id = await addAlbum(db, 1, 'a')
    expect(await saveAlbumRecord(db, 1, id, form({ name: 'changed', cover: 'data:image/png;broken' }), thumbs)).toBe('cover-failed')
    expect((await db.albums.get(id))!.name).toBe('a')
  })
})

describe('deleting albums', () => {
  it.each([
    [true, [200, 400, 450], 2],
    [false, [200, 400, 450], 452],
  ])('with photos %s advances at %j and leaves %i photos of the account', async (withPhotos, steps, left) => {
    const db = freshDb()
    const id = await addAlbum(db, 1, '大相册')
    const other = await addAlbum(db, 1, '其他')
    await seedPhotos(db, 1, 450, [id, other])
    await seedPhotos(db, 1, 2, [other])
    await seedPhotos(db, 2, 3, [id]) // a foreign record naming the same id is never touched
    const progress: number[] = []
    const released: number[] = []
    const r = await deleteAlbumRecord(db, 1, id, withPhotos, {
      onProgress: (c) => progress.push(c), releaseThumbUrl: (x) => released.push(x), yieldFn: noYield,
    })
    expect(r).toMatchObject({ found: true, albumDeleted: true, done: 450, total: 450 })
    expect(progress).toEqual(steps)
    expect(await db.albums.get(id)).toBeUndefined()
    const mine = await db.photos.where('userId').equals(1).toArray()
    expect(mine).toHaveLength(left)
    expect(mine.every((p) => !p.albumIds.includes(id))).toBe(true)
    expect(mine.filter((p) => p.albumIds.includes(other))).toHaveLength(withPhotos ? 2 : 452)
    expect(released).toHaveLength(withPhotos ? 450 : 0)
    expect(await db.photos.where('userId').equals(2).count()).toBe(3)
  })

  it('refuses an album of another account', async () => {
    const db = freshDb()
    const id = await addAlbum(db, 2, 'x')
    expect(await deleteAlbumRecord(db, 1, id, true)).toMatchObject({ found: false })
    expect(await db.albums.get(id)).toBeDefined()
  })
})

describe('adding and moving photos', () => {
  async function setup() {
    const db = freshDb()
    const ids = [] as number[]
    for (const n of ['a2', 'a5', 'a9']) ids.push(await addAlbum(db, 1, n))
    const [a2, a5, a9] = ids
    const photos = await seedPhotos(db, 1, 3, [a5, a2])
    return { db, a2, a5, a9, photos }
  }

  it('appends targets without repeats in target order', async () => {
    const { db, a2, a5, a9, photos } = await setup()
    const r = await applyMembership(db, 1, photos, [a2, a9], null, false)
    expect(r).toMatchObject({ changed: 3, moved: 0, failed: 0 })
    expect((await db.photos.get(photos[0]))!.albumIds).toEqual([a5, a2, a9])
    const again = await applyMembership(db, 1, photos, [a2, a9], null, false)
    expect(again.changed).toBe(0)
    expect(membershipMessage(again, 'a2、a9', '')).toBe('这些照片已经都在【a2、a9】中')
  })

  it('moves out of the source album, but a target list holding the source is a plain add', async () => {
    const { db, a2, a5, a9, photos } = await setup()
    const plain = await applyMembership(db, 1, [photos[0]], [a9, a5], a5, true)
    expect(plain.moved).toBe(0)
    expect((await db.photos.get(photos[0]))!.albumIds).toEqual([a5, a2, a9])
    const moved = await applyMembership(db, 1, [photos[1], photos[1]], [a9], a5, true)
    expect(moved).toMatchObject({ changed: 1, moved: 1 })
    expect((await db.photos.get(photos[1]))!.albumIds).toEqual([a2, a9])
    expect(membershipMessage(moved, 'a9', 'a5')).toBe('已把 1 张照片迁移到【a9】，并从【a5】中移出')
  })

  it('skips photos of other accounts and reports a failure for every photo as a failure', async () => {
    const { db, a9, photos } = await setup()
    const foreign = await seedPhotos(db, 2, 1)
    expect((await applyMembership(db, 1, foreign, [a9], null, false)).changed).toBe(0)
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(db.photos, 'update').mockRejectedValue(new Error('disk full'))
    const r = await applyMembership(db, 1, photos, [a9], null, false)
    expect(r).toMatchObject({ changed: 0, failed: 3 })
    expect(membershipMessage(r, 'a9', '')).toBe('加入相册失败：3 张照片没有写入，请重试')
    expect(spy).toHaveBeenCalledWith('批量加入相册失败', expect.any(Error))
    spy.mockRestore()
  })

  it.each([
    [{ changed: 2, moved: 0, failed: 0 }, '已把 2 张照片加入【x】'],
    [{ changed: 2, moved: 0, failed: 1 }, '已把 2 张照片加入【x】；1 张照片写入失败'],
  ])('message for %j', (counts, text) => {
    expect(membershipMessage({ ...counts, updates: new Map() }, 'x', 's')).toBe(text)
  })

  it('targets are known album ids without repeats; a name match ignores surrounding blanks', () => {
    const albums = [{ id: 1, name: '旅行' }, { id: 2, name: '家人 ' }]
    expect(targetAlbumIds(['2', 2, 1, 7, 'x'], albums)).toEqual([2, 1])
    expect(findAlbumByName(albums, '  家人 ')?.id).toBe(2)
    expect(findAlbumByName(albums, '家')).toBeUndefined()
  })
})

describe('deleting photos', () => {
  it('deletes 450 photos in steps of 200 and only those of the account', async () => {
    const db = freshDb()
    const mine = await seedPhotos(db, 1, 450)
    const theirs = await seedPhotos(db, 2, 5)
    const progress: number[] = []
    const r = await deletePhotoRecords(db, 1, [...mine, ...theirs], null, { onProgress: (c) => progress.push(c), yieldFn: noYield })
    expect(progress).toEqual([200, 400, 450])
    expect(r).toMatchObject({ done: 450, total: 450 })
    expect(r.affectedIds).toHaveLength(450)
    expect(await db.photos.count()).toBe(5)
  })

  it('removes photos from one album only and keeps them in the library', async () => {
    const db = freshDb()
    const ids = await seedPhotos(db, 1, 3, [4, 8])
    await deletePhotoRecords(db, 1, ids, 4, { yieldFn: noYield })
    expect((await db.photos.toArray()).map((p) => p.albumIds)).toEqual([[8], [8], [8]])
  })

  it('reports how many were deleted when a step fails part-way', async () => {
    const db = freshDb()
    const ids = await seedPhotos(db, 1, 450)
    const real = db.photos.bulkDelete.bind(db.photos)
    let calls = 0
    vi.spyOn(db.photos, 'bulkDelete').mockImplementation((keys) => {
      if (++calls === 2) return Dexie.Promise.reject(new Error('写入失败'))
      return real(keys)
    })
    const r = await deletePhotoRecords(db, 1, ids, null, { yieldFn: noYield })
    expect(r.done).toBe(200)
    expect(r.error).toBeInstanceOf(Error)
    expect(r.affectedIds).toEqual(ids.slice(0, 200))
    expect(await db.photos.count()).toBe(250)
  })
})
