import { freshDb, photo } from './testing/testDb'
import { describe, expect, it, vi } from 'vitest'
import type { PhotoRecord } from './db'
import {
  addPhotoRecords,
  deletePhotoRecords,
  deletePhotoThumbs,
  moveInlineThumbs,
  openThumbDb,
  purgeOrphanThumbs,
  readPhotoThumb,
  setPhotoThumb,
  type PhotoStores,
} from './photoThumbs'

let serial = 0
function stores(): PhotoStores {
  return { db: freshDb(), thumbs: openThumbDb(`thumbs-test-${Date.now()}-${serial++}`) }
}

const jpeg = (text: string) => new Blob([text], { type: 'image/jpeg' })
const textOf = async (b: Blob | undefined) => (b ? b.text() : undefined)

/** Old-shape records: the thumbnail inside, as earlier versions wrote them. */
async function seedInline(s: PhotoStores, count: number, tag = 't'): Promise<number[]> {
  const rows = Array.from({ length: count }, (_, i) => ({ ...photo(1, `p${i}`), thumb: jpeg(`${tag}${i}`), thumbMime: 'image/jpeg' }))
  return (await s.db.photos.bulkAdd(rows as PhotoRecord[], { allKeys: true })) as number[]
}

/** Every record keeps its thumbnail somewhere: inside, or (once dropped) in the thumbnail database. */
async function expectNoneLost(s: PhotoStores, ids: number[], tag = 't') {
  const records = await s.db.photos.bulkGet(ids)
  const rows = await s.thumbs.thumbs.bulkGet(ids)
  for (const [i, rec] of records.entries()) {
    const kept = rec?.thumb ?? rows[i]?.blob
    expect(await textOf(kept), `photo ${ids[i]}`).toBe(`${tag}${i}`)
  }
}

describe('adding photo records', () => {
  it('stores records without their thumbnail and the thumbnails under the new ids, in order', async () => {
    const s = stores()
    const ids = await addPhotoRecords(
      [
        { ...photo(1, 'a'), thumb: jpeg('A') } as PhotoRecord,
        photo(1, 'no image'),
        { ...photo(1, 'c'), thumb: new Blob(['C'], { type: 'image/png' }) } as PhotoRecord,
      ],
      s,
    )
    const records = await s.db.photos.bulkGet(ids)
    expect(records.map((r) => [r?.name, 'thumb' in r!, r?.thumbMime])).toEqual([
      ['a', false, 'image/jpeg'],
      ['no image', false, undefined],
      ['c', false, 'image/png'],
    ])
    expect(await Promise.all(ids.map((id) => readPhotoThumb(id, s).then(textOf)))).toEqual(['A', undefined, 'C'])
  })

  it('keeps the thumbnails inside the records when the thumbnail database refuses them', async () => {
    const s = stores()
    vi.spyOn(s.thumbs.thumbs, 'bulkPut').mockRejectedValueOnce(new Error('quota'))
    const [id] = await addPhotoRecords([{ ...photo(1, 'a'), thumb: jpeg('A') } as PhotoRecord], s)
    expect(await textOf((await s.db.photos.get(id))?.thumb)).toBe('A')
    expect(await textOf(await readPhotoThumb(id, s))).toBe('A')
  })
})

describe('reading a thumbnail in either shape', () => {
  it('gives the same thumbnail for an old-shape and a new-shape record, by record or by id', async () => {
    const s = stores()
    const [inline] = await seedInline(s, 1, 'same')
    const [apart] = await addPhotoRecords([{ ...photo(1, 'b'), thumb: jpeg('same0') } as PhotoRecord], s)
    const [none] = await addPhotoRecords([photo(1, 'c')], s)
    const cases: [string, unknown, string | undefined][] = [
      ['old shape, by id', inline, 'same0'],
      ['old shape, by record', await s.db.photos.get(inline), 'same0'],
      ['new shape, by id', apart, 'same0'],
      ['new shape, by record', await s.db.photos.get(apart), 'same0'],
      ['no thumbnail', none, undefined],
      ['unknown id', 999, undefined],
      ['no id', {}, undefined],
    ]
    for (const [name, arg, want] of cases) expect(await textOf(await readPhotoThumb(arg, s)), name).toBe(want)
  })

  it('a new thumbnail replaces one kept inside the record', async () => {
    const s = stores()
    const [id] = await seedInline(s, 1)
    await setPhotoThumb(id, jpeg('new'), s)
    const rec = await s.db.photos.get(id)
    expect('thumb' in rec!).toBe(false)
    expect(await textOf(await readPhotoThumb(rec, s))).toBe('new')
    // the conversion has nothing left to move over it
    await moveInlineThumbs({ stores: s })
    expect(await textOf(await readPhotoThumb(id, s))).toBe('new')
  })
})

describe('deleting and purging', () => {
  it('deleting photos removes their thumbnails', async () => {
    const s = stores()
    const ids = await addPhotoRecords(['a', 'b', 'c'].map((n) => ({ ...photo(1, n), thumb: jpeg(n) }) as PhotoRecord), s)
    await deletePhotoRecords([ids[0], ids[2]], s)
    expect(await s.db.photos.count()).toBe(1)
    expect(await s.thumbs.thumbs.toCollection().primaryKeys()).toEqual([ids[1]])
    await deletePhotoThumbs([ids[1], 'x', null], s)
    expect(await s.thumbs.thumbs.count()).toBe(0)
  })

  it('the purge removes only thumbnails whose photo is gone', async () => {
    const s = stores()
    const ids = await addPhotoRecords(['a', 'b', 'c'].map((n) => ({ ...photo(1, n), thumb: jpeg(n) }) as PhotoRecord), s)
    await s.db.photos.delete(ids[1])
    await s.thumbs.thumbs.put({ id: 4242, blob: jpeg('stray') })
    expect(await purgeOrphanThumbs(s)).toBe(2)
    expect(await s.thumbs.thumbs.toCollection().primaryKeys()).toEqual([ids[0], ids[2]])
  })
})

describe('moving thumbnails out of the records', () => {
  it('moves every inline thumbnail in batches, keeps the bytes and purges orphans', async () => {
    const s = stores()
    const ids = await seedInline(s, 2500)
    const [apart] = await addPhotoRecords([{ ...photo(1, 'new'), thumb: jpeg('N') } as PhotoRecord], s)
    await s.thumbs.thumbs.put({ id: 9_999_999, blob: jpeg('orphan') })
    const progress: number[] = []
    const result = await moveInlineThumbs({ stores: s, batchSize: 1000, onProgress: (p) => progress.push(p.moved) })
    expect(result).toEqual({ moved: 2500, unreadable: 0, purged: 1 })
    expect(progress).toEqual([1000, 2000, 2500])
    const records = await s.db.photos.toArray()
    expect(records.filter((r) => 'thumb' in r)).toEqual([])
    expect(records.every((r) => r.thumbMime === 'image/jpeg')).toBe(true)
    await expectNoneLost(s, ids)
    expect(await textOf(await readPhotoThumb(apart, s))).toBe('N')
    // a second start finds nothing to move
    expect((await moveInlineThumbs({ stores: s, batchSize: 1000 })).moved).toBe(0)
  })

  it.each([0, 1, 2])('resumes after a stop between copy and drop in batch %i, never dropping an uncopied thumbnail', async (failAt) => {
    const s = stores()
    const ids = await seedInline(s, 25)
    let batch = 0
    const stop = async (copied: readonly number[]) => {
      // the copies of this batch have committed: each is readable from the thumbnail database
      const rows = await s.thumbs.thumbs.bulkGet([...copied])
      expect(rows.every((r) => r?.blob instanceof Blob)).toBe(true)
      if (batch++ === failAt) throw new Error('the program was closed')
    }
    await expect(moveInlineThumbs({ stores: s, batchSize: 10, afterCopy: stop })).rejects.toThrow('closed')
    await expectNoneLost(s, ids)
    const stillInside = (await s.db.photos.toArray()).filter((r) => 'thumb' in r).length
    expect(stillInside).toBe(25 - 10 * failAt)

    const result = await moveInlineThumbs({ stores: s, batchSize: 10 })
    expect(result.moved).toBe(25 - 10 * failAt)
    expect((await s.db.photos.toArray()).filter((r) => 'thumb' in r)).toEqual([])
    await expectNoneLost(s, ids)
  })

  it('a failed copy leaves the thumbnails inside their records', async () => {
    const s = stores()
    const ids = await seedInline(s, 5)
    vi.spyOn(s.thumbs.thumbs, 'bulkPut').mockRejectedValueOnce(new Error('disk full'))
    await expect(moveInlineThumbs({ stores: s })).rejects.toThrow('disk full')
    expect((await s.db.photos.toArray()).filter((r) => 'thumb' in r)).toHaveLength(5)
    await expectNoneLost(s, ids)
  })

  it('a record given a new inline thumbnail meanwhile keeps it, and the next run moves that one', async () => {
    const s = stores()
    const [id] = await seedInline(s, 1)
    const rewrite = async () => {
      await s.db.photos.update(id, { thumb: jpeg('newer thumbnail') })
    }
    expect((await moveInlineThumbs({ stores: s, afterCopy: rewrite })).moved).toBe(0)
    const rec = await s.db.photos.get(id)
    expect(await textOf(await readPhotoThumb(rec, s))).toBe('newer thumbnail')
    expect((await moveInlineThumbs({ stores: s })).moved).toBe(1)
    expect(await textOf(await readPhotoThumb(id, s))).toBe('newer thumbnail')
  })

  it('moves old-shape records written after an earlier run', async () => {
    const s = stores()
    await seedInline(s, 3)
    await moveInlineThumbs({ stores: s })
    const late = await seedInline(s, 2, 'late')
    expect((await moveInlineThumbs({ stores: s })).moved).toBe(2)
    await expectNoneLost(s, late, 'late')
  })
})
