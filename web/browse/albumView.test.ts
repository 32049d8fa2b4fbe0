import { freshDb, seedPhotos } from '../store/testing/testDb'
import { nextTick } from 'vue'
import { describe, expect, it, vi } from 'vitest'
import { useAlbumView } from './albumView'
import { useLibrarySnapshot, photoSortMode } from '../photos'

async function setup(yieldFn: () => Promise<void> = async () => {}) {
  const db = freshDb()
  const a = await db.albums.add({ userId: 1, name: '旅行', desc: '', createdAt: 1 })
  const b = await db.albums.add({ userId: 1, name: '家人', desc: '', createdAt: 2 })
  await seedPhotos(db, 1, 130, [a])
  await seedPhotos(db, 1, 5, [b])
  const user = { id: 1 as number | null }
  const library = useLibrarySnapshot({ db, currentUserId: () => user.id, yieldFn })
  await library.loadAlbums() // loads the snapshot too
  const onError = vi.fn()
  const onReset = vi.fn()
  const view = useAlbumView({ library, currentUserId: () => user.id, onError, onReset, yieldFn: async () => {} })
  return { db, a, b, user, library, view, onError, onReset }
}

describe('album view', () => {
  it('pages an album of 130 photos by 60 as the user scrolls', async () => {
    const { view, a } = await setup()
    await view.openAlbum(a)
    expect(view.sortedAlbumPhotos.value).toHaveLength(130)
    const shown = [view.visibleAlbumPhotos.value.length]
    for (let i = 0; i < 3; i++) {
      view.onAlbumScroll({ scrollTop: 1000, clientHeight: 500, scrollHeight: 1900 })
      shown.push(view.visibleAlbumPhotos.value.length)
    }
    expect(shown).toEqual([60, 120, 130, 130])
  })

  it('goes back to the first 60 tiles when the sort mode changes', async () => {
    const { view, a } = await setup()
    const before = photoSortMode.value
    await view.openAlbum(a)
    view.loadMoreAlbumPhotos()
    expect(view.visibleAlbumPhotos.value).toHaveLength(120)
    photoSortMode.value = before === 'time-desc' ? 'name-asc' : 'time-desc'
    await nextTick()
    expect(view.visibleAlbumPhotos.value).toHaveLength(60)
    photoSortMode.value = before
  })

  it('does not open an album that no longer exists', async () => {
    const { view } = await setup()
    await view.openAlbum(999)
    expect(view.albumOverlayOpen.value).toBe(false)
  })

  it('opening a second album while the first loads shows only the second', async () => {
    const { view, a, b, library } = await setup()
    library.invalidateLibrarySnapshot()
    const first = view.openAlbum(a)
    const second = view.openAlbum(b)
    await Promise.all([first, second])
    expect(view.openAlbumId.value).toBe(b)
    expect(view.displayedAlbumPhotos.value).toHaveLength(5)
    expect(view.albumLoading.value).toBe(false)
  })

  it('closing the overlay during a load leaves the home view untouched', async () => {
    const { view, a, library } = await setup()
    library.invalidateLibrarySnapshot()
    const pending = view.openAlbum(a)
    view.closeAlbumOverlay()
    await pending
    expect(view.albumOverlayOpen.value).toBe(false)
    expect(view.displayedAlbumPhotos.value).toEqual([])
  })

  it('reports a failed read instead of showing an empty album', async () => {
    const { view, a, library, db, onError } = await setup()
    library.invalidateLibrarySnapshot()
    vi.spyOn(db.photos, 'where').mockImplementation(() => { throw new Error('磁盘错误') })
    await view.openAlbum(a)
    expect(onError).toHaveBeenCalledWith('读取相册失败，请重试', expect.any(Error))
    expect(view.albumLoadFailed.value).toBe(true)
    expect(view.albumLoading.value).toBe(false)
  })

  it('re-derives the open album from a refreshed snapshot', async () => {
    const { view, a, library, db } = await setup()
    await view.openAlbum(a)
    await seedPhotos(db, 1, 2, [a])
    await library.refreshLibrary()
    view.applySnapshot()
    expect(view.displayedAlbumPhotos.value).toHaveLength(132)
    expect(view.albumPhotos.value.map((p) => p.id)).toEqual([...view.albumPhotos.value.map((p) => p.id)].sort((x, y) => x - y))
  })
})
