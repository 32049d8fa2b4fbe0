import { describe, expect, it, vi } from 'vitest'
import { addPhotosToAlbum, applyClassifyChoice, type PhotoStore } from './albumAssign'
import type { PhotoRecord } from '../store'

type Row = { id: number; userId: number; albumIds: number[] }

function store(rows: Row[], failOn: number[] = []): PhotoStore & { rows: Map<number, Row> } {
  const map = new Map(rows.map((r) => [r.id, { ...r }]))
  return {
    rows: map,
    get: async (id) => map.get(id) as never,
    update: async (id, changes) => {
      if (failOn.includes(id)) throw new Error('写入失败')
      Object.assign(map.get(id)!, changes)
      return 1
    },
  }
}

const fresh = (id: number) => ({ id, userId: 1, albumIds: [] }) as unknown as PhotoRecord

describe('applyClassifyChoice', () => {
  it.each([
    {
      name: 'new photos get the ticked albums, present ones are merged after their own',
      rows: [{ id: 1, userId: 1, albumIds: [] }, { id: 2, userId: 1, albumIds: [5, 2] }],
      newIds: [1],
      existing: [2],
      ticked: [2, 9],
      counts: { created: 1, linked: 1, already: 0 },
      lists: { 1: [2, 9], 2: [5, 2, 9] },
    },
    {
      name: 'photos already in every ticked album count as already there',
      rows: [{ id: 3, userId: 1, albumIds: [9, 2, 4] }],
      newIds: [],
      existing: [3],
      ticked: [2, 9],
      counts: { created: 0, linked: 0, already: 1 },
      lists: { 3: [9, 2, 4] },
    },
    {
      name: 'photos of another account and missing photos are left alone',
      rows: [{ id: 4, userId: 2, albumIds: [] }],
      newIds: [4],
      existing: [4, 77],
      ticked: [1],
      counts: { created: 0, linked: 0, already: 0 },
      lists: { 4: [] },
    },
  ])('$name', async ({ rows, newIds, existing, ticked, counts, lists }) => {
    const photos = store(rows)
    const outcome = await applyClassifyChoice(photos, 1, newIds.map(fresh), existing, ticked)
    expect({ created: outcome.created, linked: outcome.linked, already: outcome.already }).toEqual(counts)
    for (const [id, list] of Object.entries(lists)) expect(photos.rows.get(Number(id))!.albumIds).toEqual(list)
  })

  it('aborts on a failed write of a new photo but only logs one of a present photo', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const rows = [{ id: 1, userId: 1, albumIds: [] }, { id: 2, userId: 1, albumIds: [] }, { id: 3, userId: 1, albumIds: [] }]
    await expect(applyClassifyChoice(store(rows, [1]), 1, [fresh(1)], [], [7])).rejects.toThrow('写入失败')
    const outcome = await applyClassifyChoice(store(rows, [2]), 1, [], [2, 3], [7])
    expect(outcome.linked).toBe(1)
    expect(console.error).toHaveBeenCalledWith('重复照片并入相册失败', expect.any(Error))
  })
})

describe('addPhotosToAlbum', () => {
  it('adds the album where it is missing and counts the photos already inside', async () => {
    const photos = store([
      { id: 1, userId: 1, albumIds: [3] },
      { id: 2, userId: 1, albumIds: [8] },
      { id: 3, userId: 2, albumIds: [] },
    ])
    const outcome = await addPhotosToAlbum(photos, 1, [1, 2, 3], 8, '从相册导入失败')
    expect(outcome).toEqual({ added: [1], alreadyInside: 1 })
    expect(photos.rows.get(1)!.albumIds).toEqual([3, 8])
    expect(photos.rows.get(3)!.albumIds).toEqual([])
  })
})
