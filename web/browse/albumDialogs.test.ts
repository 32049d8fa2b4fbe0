import { freshDb, seedPhotos } from '../store/testing/testDb'
import { describe, expect, it, vi } from 'vitest'
import Dexie from 'dexie'
import { useAlbumDialogs } from './albumDialogs'
import { useAlbumView } from './albumView'
import { useLibrarySnapshot } from '../photos'
import { useMainSelection } from './mainSelection'
import type { ChosenPicture, PhotoRecord } from '../store'

async function setup(count = 5, chooseCover?: () => Promise<ChosenPicture | null>) {
  const db = freshDb()
  const album = await db.albums.add({ userId: 1, name: '旅行', desc: '', createdAt: 1 })
  const ids = await seedPhotos(db, 1, count, [album])
  const toasts: string[] = []
  const showToast = (m: string) => { toasts.push(m) }
  // Wired as the main window wires them: a refresh re-derives the album view.
  let view: ReturnType<typeof useAlbumView> | null = null
  const library = useLibrarySnapshot({
    db, currentUserId: () => 1, yieldFn: async () => {}, onApply: (list) => view?.applySnapshot(list),
  })
  view = useAlbumView({ library, currentUserId: () => 1 })
  const selection = useMainSelection<PhotoRecord>({
    displayedPhotos: () => view.sortedAlbumPhotos.value,
    selectionContext: () => 'home',
    gridEl: () => null,
    scrollEl: () => null,
    isEnabled: () => true,
    showToast,
  })
  const dialogs = useAlbumDialogs({
    db, currentUserId: () => 1, requireLogin: () => true, showToast, library, view, selection,
    activeView: () => 'home',
    thumbs: { makeThumbnailFromDataUrl: async () => new Blob() },
    chooseCover,
  })
  await library.loadAlbums()
  await view.openAlbum(album)
  return { db, album, ids, toasts, library, view, selection, dialogs }
}

describe('album dialogs', () => {
  it('a deletion that fails part-way says how many were deleted and reloads', async () => {
    const t = await setup(450)
    const real = t.db.photos.bulkDelete.bind(t.db.photos)
    let calls = 0
    vi.spyOn(t.db.photos, 'bulkDelete').mockImplementation((keys) => {
      if (++calls === 2) return Dexie.Promise.reject(new Error('写入失败'))
      return real(keys)
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    t.dialogs.openDeletePhotosConfirm(t.ids)
    t.dialogs.deletePhotosFull.value = true
    await t.dialogs.deletePhotos()
    expect(t.toasts.at(-1)).toBe('删除中断：已删除 200 张，其余 250 张未删除，请重试')
    expect(t.library.snapshot.value).toHaveLength(250)
    expect(t.view.displayedAlbumPhotos.value).toHaveLength(250)
    expect(t.dialogs.busy.open).toBe(false)
  })

  it('removing from the open album only keeps the photos in the library', async () => {
    const t = await setup(3)
    t.dialogs.openDeletePhotosConfirm([t.ids[0]])
    expect(t.dialogs.deleteIsFull.value).toBe(false)
    await t.dialogs.deletePhotos()
    expect(t.library.snapshot.value).toHaveLength(3)
    expect(t.view.displayedAlbumPhotos.value.map((p) => p.id)).toEqual(t.ids.slice(1))
  })

  it('adding that fails for every photo reports the failure', async () => {
    const t = await setup(2)
    const other = await t.db.albums.add({ userId: 1, name: '家人', desc: '', createdAt: 2 })
    await t.library.loadAlbums()
    vi.spyOn(t.db.photos, 'update').mockRejectedValue(new Error('disk full'))
    vi.spyOn(console, 'error').mockImplementation(() => {})
    t.dialogs.openAddToAlbum(t.ids)
    t.dialogs.addTicked.value = [other]
    await t.dialogs.applyAddToAlbum()
    expect(t.toasts.at(-1)).toBe('加入相册失败：2 张照片没有写入，请重试')
  })

  it('moves from the open album and recounts', async () => {
    const t = await setup(2)
    const other = await t.db.albums.add({ userId: 1, name: '家人', desc: '', createdAt: 2 })
    await t.library.loadAlbums()
    t.dialogs.openAddToAlbum(t.ids)
    expect(t.dialogs.addSourceAlbumId.value).toBe(t.album)
    t.dialogs.addMode.value = 'move'
    t.dialogs.addTicked.value = [other]
    await t.dialogs.applyAddToAlbum()
    expect(t.toasts.at(-1)).toBe('已把 2 张照片迁移到【家人】，并从【旅行】中移出')
    expect(t.library.albums.value.map((a) => a.photoCount)).toEqual([0, 2])
    expect(t.view.displayedAlbumPhotos.value).toEqual([])
  })

  it('selecting photos never re-sorts the album', async () => {
    const t = await setup(5)
    const sorted = t.view.sortedAlbumPhotos.value
    t.selection.selectAll()
    t.selection.clearSelection()
    expect(t.view.sortedAlbumPhotos.value).toBe(sorted)
  })

  it('the inline field ticks an album of the same name instead of creating one', async () => {
    const t = await setup(1)
    t.dialogs.openAddToAlbum(t.ids)
    t.dialogs.showInline()
    t.dialogs.inline.text = '  旅行 '
    await t.dialogs.createAlbumInline()
    expect(t.dialogs.addTicked.value).toEqual([t.album])
    expect(await t.db.albums.count()).toBe(1)
    expect(t.toasts.at(-1)).toBe('已经有同名相册「旅行」，已为您勾选')
  })

  it('deleting the open album without its photos closes the view and keeps the photos', async () => {
    const t = await setup(4)
    t.dialogs.openDeleteAlbumConfirm(t.library.albums.value[0])
    t.dialogs.openDangerConfirm()
    expect(t.dialogs.dangerScope.value).toBe('albumOnly')
    await t.dialogs.confirmDanger()
    expect(t.view.albumOverlayOpen.value).toBe(false)
    expect(t.library.albums.value).toEqual([])
    expect(t.library.snapshot.value).toHaveLength(4)
    expect(t.library.snapshot.value.every((p) => p.albumIds.length === 0)).toBe(true)
  })

  describe('the cover chosen in the host dialog', () => {
    // The host makes the thumbnail from the file where it lies, as for an
    // import; the page never reads or draws the picture itself.
    const made: number[] = []
    const chosen = (thumbnail: () => Promise<Blob>) => async (): Promise<ChosenPicture> => ({
      name: 'c.png',
      type: 'image/png',
      size: 3,
      read: () => Promise.reject(new Error('the page never reads a cover')),
      thumbnail: (maxEdge) => (made.push(maxEdge), thumbnail()),
    })
    const hostThumb = () => Promise.resolve(new Blob([new Uint8Array([0xff, 0xd8, 0xff])], { type: 'image/jpeg' }))

    it('becomes the form\'s preview and the thumbnail to store', async () => {
      made.length = 0
      const t = await setup(1, chosen(hostThumb))
      t.dialogs.openCreateAlbum()
      await t.dialogs.pickAlbumCover(t.dialogs.createForm)
      expect(made).toEqual([400])
      expect(t.dialogs.createForm.cover).toMatch(/^blob:/)
      expect(t.dialogs.createForm.coverOwned).toBe(true)
      expect(await t.dialogs.createForm.coverBlob?.arrayBuffer()).toEqual(new Uint8Array([0xff, 0xd8, 0xff]).buffer)
      expect(t.dialogs.coverPicking.value).toBe(false)
    })

    it.each([
      ['a file that cannot be read', chosen(() => Promise.reject(new Error('not_found')))],
      ['a file that is no picture', chosen(() => Promise.reject(new Error('图片解码失败')))],
      ['a dialog that fails', () => Promise.reject(new Error('不在桌面程序中运行'))],
    ])('%s keeps the previous cover and says so', async (_what, chooseCover) => {
      vi.spyOn(console, 'error').mockImplementation(() => {})
      const t = await setup(1, chooseCover as () => Promise<ChosenPicture | null>)
      t.dialogs.openCreateAlbum()
      t.dialogs.createForm.cover = 'linear-gradient(red, blue)'
      await t.dialogs.pickAlbumCover(t.dialogs.createForm)
      expect(t.dialogs.createForm.cover).toBe('linear-gradient(red, blue)')
      expect(t.toasts).toEqual(['封面图片读取失败，请换一张试试'])
      expect(t.dialogs.coverPicking.value).toBe(false)
    })

    it('closed without a choice changes nothing', async () => {
      const t = await setup(1, async () => null)
      t.dialogs.openCreateAlbum()
      await t.dialogs.pickAlbumCover(t.dialogs.createForm)
      expect([t.dialogs.createForm.cover, t.toasts]).toEqual(['', []])
    })
  })
})
