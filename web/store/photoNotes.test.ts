import { describe, expect, it } from 'vitest'
import { freshDb, photo } from './testing/testDb'
import type { PhotoRecord } from './db'
import { readOwnPhotos, writePhotoNote } from './photoNotes'

describe('photo note writes', () => {
  it('reads only the user’s records, in the given order', async () => {
    const db = freshDb()
    const [a, b] = (await db.photos.bulkAdd([photo(1, 'a'), photo(1, 'b')] as PhotoRecord[], { allKeys: true })) as number[]
    const [c] = (await db.photos.bulkAdd([photo(2, 'c')] as PhotoRecord[], { allKeys: true })) as number[]
    expect((await readOwnPhotos([b, c, 'x', a, 999], 1, db)).map((p) => p.name)).toEqual(['b', 'a'])
    expect(await readOwnPhotos([a], null, db)).toEqual([])
  })

  it('writes the fields and gives the thumbnail back as a fresh Blob of the same bytes', async () => {
    const db = freshDb()
    const thumb = new Blob([new Uint8Array([1, 2, 3])], { type: 'image/jpeg' })
    const [id] = (await db.photos.bulkAdd([{ ...photo(1, 'a'), thumb }] as PhotoRecord[], { allKeys: true })) as number[]
    await writePhotoNote(id, { event: 'x', isProcessed: true }, db)
    await writePhotoNote(999, { event: 'y' }, db)
    const stored = await db.photos.get(id)
    expect(stored).toMatchObject({ event: 'x', isProcessed: true, name: 'a' })
    expect(stored?.thumb?.type).toBe('image/jpeg')
    expect(new Uint8Array(await stored!.thumb!.arrayBuffer())).toEqual(new Uint8Array([1, 2, 3]))
    expect(await db.photos.count()).toBe(1)
  })
})
