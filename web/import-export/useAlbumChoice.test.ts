import { describe, expect, it, vi } from 'vitest'
import { ok, type AlbumRecord } from '../store'
import { useAlbumChoice } from './useAlbumChoice'

function setup(albums: Partial<AlbumRecord>[] = []) {
  const list = albums as AlbumRecord[]
  const toasts: string[] = []
  const createAlbum = vi.fn(async (name: string) => {
    const id = 100 + list.length
    list.push({ id, name } as AlbumRecord)
    return ok(id)
  })
  const choice = useAlbumChoice({
    requireLogin: () => true,
    albums: () => list,
    createAlbum,
    loadAlbums: async () => {},
    showToast: (m) => toasts.push(m),
  })
  return { choice, toasts, createAlbum, list }
}

describe('album choice before an import', () => {
  it('answers an earlier question as cancelled when asked again, and each question once', async () => {
    const { choice } = setup([{ id: 1, name: 'A' }])
    const first = choice.pickImportAlbums(3)
    const second = choice.pickImportAlbums(Number.NaN)
    expect(await first).toMatchObject({ ok: false, code: 'canceled' })
    expect(choice.state.count).toBe(0)
    choice.toggle(1)
    choice.toggle(2)
    choice.toggle(2)
    choice.confirm()
    choice.cancel()
    expect(await second).toEqual(ok([1]))
    expect(choice.state.open).toBe(false)
  })

  it.each([
    { typed: '  旅行 ', existing: [{ id: 5, name: '旅行' }], created: false, ticked: [5], toast: '已经有同名相册「旅行」，已为您勾选' },
    { typed: 'travel', existing: [{ id: 5, name: 'Travel' }], created: true, ticked: [101], toast: '已创建相册「travel」，这批照片会直接归入' },
    { typed: '   ', existing: [], created: false, ticked: [], toast: undefined },
  ])('creating "$typed" from the row', async ({ typed, existing, created, ticked, toast }) => {
    const { choice, toasts, createAlbum } = setup(existing)
    void choice.pickImportAlbums(1)
    choice.setNewAlbumRow(true)
    choice.setNewAlbumName(typed)
    await choice.createFromRow()
    expect(createAlbum).toHaveBeenCalledTimes(created ? 1 : 0)
    expect(choice.state.ticked).toEqual(ticked)
    expect(toasts[0]).toBe(toast)
  })
})
