import { describe, expect, it } from 'vitest'
import { freshStores, photo } from './testing/testDb'
import type { PhotoRecord } from './db'
import { readPhotoThumb } from './photoThumbs'
import { createWorkshopSaver, type WorkshopSavePayload, type WorkshopSaveRequest } from './workshopSave'

const HASH_A = 'a'.repeat(64)
const payload = (over: Partial<WorkshopSavePayload> = {}): WorkshopSavePayload => ({
  bytes: new Uint8Array([1, 2, 3]),
  mime: 'image/jpeg',
  rawSize: 3,
  format: 'JPG',
  hash: HASH_A,
  isProcessed: true,
  thumb: new Blob([new Uint8Array([9])], { type: 'image/jpeg' }),
  ...over,
})

async function setup(opts: { storeFails?: boolean } = {}) {
  const stores = freshStores()
  const db = stores.db
  const mine = (await db.photos.add({ ...photo(1, 'old.jpg', [10]), hash: 'old', original_path: 'ab/old.jpg', rawSize: 50 } as PhotoRecord)) as number
  const foreign = (await db.photos.add(photo(2, 'theirs.jpg', [20]) as PhotoRecord)) as number
  const written: string[] = []
  let reloads = 0
  const saver = createWorkshopSaver({
    currentUserId: () => 1,
    albums: () => [{ id: 10 }, { id: 11 }],
    reload: async () => void (reloads += 1),
    stores,
    writeOriginal: async (input) => {
      if (opts.storeFails) return { ok: false, code: 'no_space', message: 'ENOSPC' }
      written.push(String(input.hash))
      return { ok: true, value: { rel: `${String(input.hash).slice(0, 2)}/${String(input.hash)}.${String(input.ext)}`, thumb: null } }
    },
    makeThumb: async () => new Blob([new Uint8Array([7])], { type: 'image/jpeg' }),
  })
  return { db, stores, mine, foreign, saver, written, reloads: () => reloads }
}

describe('saving workshop results into the library', () => {
  it('an overwrite keeps name, notes and albums and takes the new hash, size and original', async () => {
    const t = await setup()
    await t.db.photos.update(t.mine, { date: '2024-01-01' })
    const r = await t.saver.saveWorkshopResults({ overwriteTargets: [{ photoId: t.mine, userId: 1, albumIds: [11, 99], payload: payload() }] })
    const p = (await t.db.photos.get(t.mine))!
    expect(r).toEqual({ ok: true, value: '已覆盖 1 张原图' })
    expect(p).toMatchObject({ name: 'old.jpg', date: '2024-01-01', hash: HASH_A, rawSize: 3, albumIds: [10, 11], original_path: `aa/${HASH_A}.jpg` })
    expect(t.reloads()).toBe(1)
    expect('thumb' in p).toBe(false)
    expect((await readPhotoThumb(t.mine, t.stores))?.size).toBe(1)
  })

  it('without a thumbnail in the request, the one made while storing the original is taken', async () => {
    const stores = freshStores()
    let made = 0
    const saver = createWorkshopSaver({
      currentUserId: () => 1,
      albums: () => [],
      reload: async () => {},
      stores,
      writeOriginal: async (input) => ({ ok: true, value: { rel: `aa/${String(input.hash)}.jpg`, thumb: new Uint8Array([5, 6, 7, 8]) } }),
      makeThumb: async () => {
        made += 1
        return new Blob([new Uint8Array([7])], { type: 'image/jpeg' })
      },
    })
    const { thumb: _none, ...plain } = payload()
    await saver.saveWorkshopResults({ records: [{ ...plain, userId: 1, name: 'n.jpg', date: '', location: '', people: '', event: '', albumIds: [] }] })
    const added = (await stores.db.photos.toArray()).find((p) => p.name === 'n.jpg')!
    expect(made).toBe(0)
    expect((await readPhotoThumb(added.id, stores))?.size).toBe(4)
  })

  it('an overwrite whose original copy cannot be stored leaves the photo untouched', async () => {
    const t = await setup({ storeFails: true })
    const before = await t.db.photos.get(t.mine)
    const r = await t.saver.saveWorkshopResults({ overwriteTargets: [{ photoId: t.mine, userId: 1, payload: payload() }] })
    expect(await t.db.photos.get(t.mine)).toEqual(before)
    expect(r).toEqual({ ok: false, code: 'failed', message: '1 张原图未能存入原图副本' })
  })

  it('new records get the signed-in account and only its albums, whatever the request says', async () => {
    const t = await setup()
    const r = await t.saver.saveWorkshopResults({
      records: [{ ...payload(), userId: 2, name: 'a_edited.jpg', date: '', location: '', people: '', event: '', albumIds: [20, 11] }],
    })
    const added = (await t.db.photos.toArray()).find((p) => p.name === 'a_edited.jpg')!
    expect(added).toMatchObject({ userId: 1, albumIds: [11], hash: HASH_A, original_path: `aa/${HASH_A}.jpg`, isProcessed: true, thumbMaxEdge: 400 })
    expect('thumb' in added).toBe(false)
    expect(await readPhotoThumb(added.id, t.stores)).toBeInstanceOf(Blob)
    expect(r).toEqual({ ok: true, value: '已导出 1 张到相册' })
  })

  it('a new record whose copy fails is added without an original and counted', async () => {
    const t = await setup({ storeFails: true })
    const r = await t.saver.saveWorkshopResults({
      records: [{ ...payload(), userId: 1, name: 'b.jpg', date: '', location: '', people: '', event: '', albumIds: [] }],
    })
    const added = (await t.db.photos.toArray()).find((p) => p.name === 'b.jpg')!
    expect(added.original_path).toBe('')
    expect(r).toEqual({ ok: true, value: '已导出 1 张到相册，1 张原图未能存入原图副本' })
  })

  type Fixture = Awaited<ReturnType<typeof setup>>
  it.each<{ what: string; req: (t: Fixture) => WorkshopSaveRequest; msg: string; ok: boolean }>([
    { what: 'foreign photos are skipped', req: (t) => ({ albumMerges: [{ photoId: t.foreign, userId: 1, albumIds: [11] }] }), msg: '没有图片保存成功', ok: false },
    { what: 'a merge adds albums', req: (t) => ({ albumMerges: [{ photoId: t.mine, userId: 1, albumIds: [11] }] }), msg: '已添加 1 张到所选相册', ok: true },
    {
      what: 'already in the album counts with deduped',
      req: (t) => ({ albumMerges: [{ photoId: t.mine, userId: 1, albumIds: [10] }], deduped: 2, failed: 1 }),
      msg: '3 张已在所选相册中，未重复保存，1 张处理失败',
      ok: true,
    },
  ])('$what', async ({ req, msg, ok }) => {
    const t = await setup()
    expect(await t.saver.saveWorkshopResults(req(t))).toEqual(ok ? { ok, value: msg } : { ok, code: 'failed', message: msg })
    expect((await t.db.photos.get(t.foreign))!.albumIds).toEqual([20])
  })

  it('one save at a time; nobody signed in is refused', async () => {
    const t = await setup()
    const first = t.saver.saveWorkshopResults({ albumMerges: [{ photoId: t.mine, userId: 1, albumIds: [11] }] })
    expect(await t.saver.saveWorkshopResults({})).toEqual({ ok: false, code: 'unavailable', message: '上一批还在写入相册，请稍候' })
    await first
    const nobody = createWorkshopSaver({ currentUserId: () => null, albums: () => [], reload: async () => {} })
    expect(await nobody.saveWorkshopResults({})).toEqual({ ok: false, code: 'refused', message: '账号状态已失效，请重新登录后再保存' })
  })
})
