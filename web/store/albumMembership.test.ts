import { describe, expect, it } from 'vitest'
import { writeAlbumMembership, type MembershipTable } from './albumMembership'

// A table that keeps what it is handed, so the test sees the very objects written.
function tableWith(record: { userId: number; albumIds: number[]; thumb?: Blob }) {
  const writes: { albumIds: number[]; thumb?: Blob }[] = []
  const table: MembershipTable = {
    get: async () => record,
    update: async (_id, changes) => {
      writes.push(changes)
      return 1
    },
  }
  return { table, writes }
}

describe('writeAlbumMembership', () => {
  it('writes the thumbnail back as a fresh copy of its bytes, never the Blob it read', async () => {
    const thumb = new Blob([new Uint8Array([1, 2, 3])], { type: 'image/jpeg' })
    const { table, writes } = tableWith({ userId: 7, albumIds: [1], thumb })
    const [entry] = await writeAlbumMembership(table, 7, [5], [2], { failureLog: 'x' })
    expect(entry.status).toBe('changed')
    expect(writes).toHaveLength(1)
    const written = writes[0].thumb
    expect(written).toBeInstanceOf(Blob)
    expect(written).not.toBe(thumb)
    expect(written?.type).toBe('image/jpeg')
    expect([...new Uint8Array(await written!.arrayBuffer())]).toEqual([1, 2, 3])
    expect(writes[0].albumIds).toEqual([1, 2])
  })

  it('writes only the album list for a record without a thumbnail Blob', async () => {
    const { table, writes } = tableWith({ userId: 7, albumIds: [] })
    await writeAlbumMembership(table, 7, [5], [2], { failureLog: 'x' })
    expect(writes).toEqual([{ albumIds: [2] }])
  })
})
