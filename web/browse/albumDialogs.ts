// State and actions of the album dialogs of the main window: create, edit,
// delete (with its danger confirmation), add/move to albums, delete photos,
// and the busy overlay both deletions share.
import { computed, nextTick, reactive, ref, type Ref } from 'vue'
import { choosePicture, PICTURE_EXTENSIONS, type AlbumRecord, type AppDb, type ChosenPicture } from '../store'
import {
  applyMembership,
  COVER_MAX_EDGE,
  createAlbumRecord,
  defaultAlbumCover,
  deleteAlbumRecord,
  deletePhotoRecords,
  findAlbumByName,
  membershipMessage,
  saveAlbumRecord,
  targetAlbumIds,
  uniqueIds,
  type ThumbDeps,
} from './albumOps'
import type { AlbumView } from './albumView'
import type { LibrarySnapshot } from '../photos'
import type { TileId } from '../photos'

export const EDIT_CLOSE_DELAY_MS = 720
export const INLINE_NAME_MAX = 20

export interface AlbumForm {
  name: string
  desc: string
  cover: string
  coverBlob: Blob | null
  coverOwned: boolean
}

export type AddToAlbumMode = 'keep' | 'move'

export interface AlbumDialogsOptions {
  db: AppDb
  currentUserId: () => number | null | undefined
  requireLogin: () => boolean
  showToast: (message: string) => void
  library: LibrarySnapshot
  view: AlbumView
  selection: {
    selectedIds: Ref<TileId[]>
    clearSelection: () => void
    dropFromSelection: (ids: readonly unknown[]) => void
  }
  thumbs: ThumbDeps
  activeView: () => string
  releaseThumbUrl?: (id: number) => void
  releaseCoverUrl?: (id: number) => void
  coverUrlOf?: (album: AlbumRecord) => string
  /** a new album was created through the create dialog (the import classify dialog ticks it) */
  onAlbumCreated?: (id: number) => void
  /** memberships changed: the notes batch and the lightbox patch their copies */
  onMembershipChanged?: (updates: Map<number, number[]>, moved: boolean) => void
  /** photos were deleted or detached: the lightbox and the notes batch drop them */
  onPhotosRemoved?: (ids: number[], full: boolean) => void
  /** the host's file dialog for one cover picture (null: closed without a choice) */
  chooseCover?: () => Promise<ChosenPicture | null>
}

const chooseCoverPicture = () => choosePicture({ title: '选择封面图片', extensions: PICTURE_EXTENSIONS })

const emptyForm = (): AlbumForm => ({ name: '', desc: '', cover: '', coverBlob: null, coverOwned: false })

function revokeOwned(form: AlbumForm) {
  if (form.coverOwned && form.cover && typeof URL !== 'undefined') URL.revokeObjectURL(form.cover)
}

export function useAlbumDialogs(o: AlbumDialogsOptions) {
  const userId = () => o.currentUserId() ?? null

  // ---------------------------------------------------------------- forms
  const createOpen = ref(false)
  const createForm = reactive<AlbumForm>(emptyForm())
  const editOpen = ref(false)
  const editForm = reactive<AlbumForm>(emptyForm())
  const editingAlbumId = ref<number | null>(null)
  const editSaving = ref(false)

  function resetForm(form: AlbumForm) {
    revokeOwned(form)
    Object.assign(form, emptyForm())
  }

  /** A cover is being chosen or read: the cover button waits. */
  const coverPicking = ref(false)

  /** The cover button: the host's dialog for one picture, then its thumbnail into the form. */
  async function pickAlbumCover(form: AlbumForm) {
    if (coverPicking.value) return
    coverPicking.value = true
    try {
      const picture = await (o.chooseCover ?? chooseCoverPicture)()
      if (picture) setAlbumCover(form, await picture.thumbnail(COVER_MAX_EDGE))
    } catch (e) {
      coverFailed(e)
    } finally {
      coverPicking.value = false
    }
  }

  function coverFailed(e: unknown) {
    console.error('相册封面读取失败', e)
    o.showToast('封面图片读取失败，请换一张试试')
  }

  /** The host's thumbnail of the chosen picture becomes the form's preview and the cover to store. */
  function setAlbumCover(form: AlbumForm, blob: Blob) {
    const url = URL.createObjectURL(blob)
    revokeOwned(form)
    form.cover = url
    form.coverBlob = blob
    form.coverOwned = true
  }

  function openCreateAlbum() {
    if (!o.requireLogin()) return
    resetForm(createForm)
    createOpen.value = true
  }
  function closeCreateAlbum() {
    resetForm(createForm)
    createOpen.value = false
  }

  async function createAlbum() {
    const user = userId()
    if (user == null) return
    if (!createForm.name.trim()) return
    const id = await createAlbumRecord(o.db, user, createForm, o.thumbs)
    closeCreateAlbum()
    await o.library.loadAlbums()
    await o.library.refreshLibrary({ force: false })
    if (id != null) o.onAlbumCreated?.(id)
  }

  function openAlbumEdit(album: AlbumRecord) {
    resetForm(editForm)
    editForm.name = album.name ?? ''
    editForm.desc = album.desc ?? ''
    editForm.cover = o.coverUrlOf?.(album) || (typeof album.cover === 'string' ? album.cover : '')
    editingAlbumId.value = album.id
    editOpen.value = true
  }
  function closeAlbumEdit() {
    resetForm(editForm)
    editOpen.value = false
    editingAlbumId.value = null
  }

  async function saveAlbumEdit() {
    const user = userId()
    if (editSaving.value || user == null || editingAlbumId.value == null) return
    const name = editForm.name.trim()
    if (!name) {
      o.showToast('相册名称不能为空')
      return
    }
    const albumId = editingAlbumId.value
    editSaving.value = true
    try {
      const result = await saveAlbumRecord(o.db, user, albumId, editForm, o.thumbs)
      if (result === 'cover-failed') {
        o.showToast('封面图片处理失败，请换一张试试')
        return
      }
      if (result === 'missing') return
      o.releaseCoverUrl?.(albumId)
      await new Promise((r) => setTimeout(r, EDIT_CLOSE_DELAY_MS))
      if (editOpen.value && editingAlbumId.value === albumId) closeAlbumEdit()
      await o.library.loadAlbums()
      await o.library.refreshLibrary({ force: false })
      o.showToast(`相册「${name}」已保存`)
    } finally {
      editSaving.value = false
    }
  }

  // ----------------------------------------------------------- busy overlay
  const busy = reactive({ open: false, label: '正在删除', current: 0, total: 0 })
  function startBusy(label: string, total: number) {
    Object.assign(busy, { open: true, label, current: 0, total })
  }

  // ------------------------------------------------------- delete an album
  const deleteAlbumTarget = ref<AlbumRecord | null>(null)
  const deleteAlbumOpen = ref(false)
  const deleteAlbumFull = ref(false)
  const dangerOpen = ref(false)
  const dangerScope = ref<'all' | 'albumOnly'>('albumOnly')

  function openDeleteAlbumConfirm(album: AlbumRecord) {
    deleteAlbumTarget.value = album
    deleteAlbumFull.value = false
    deleteAlbumOpen.value = true
  }
  function closeDeleteAlbum() {
    deleteAlbumOpen.value = false
    dangerOpen.value = false
    deleteAlbumTarget.value = null
  }
  function openDangerConfirm() {
    dangerScope.value = deleteAlbumFull.value ? 'all' : 'albumOnly'
    dangerOpen.value = true
  }
  function cancelDanger() {
    dangerOpen.value = false
  }
  async function confirmDanger() {
    dangerOpen.value = false
    await deleteAlbum(dangerScope.value !== 'albumOnly')
  }

  async function deleteAlbum(withPhotos: boolean) {
    const user = userId()
    const album = deleteAlbumTarget.value
    if (user == null || !album || busy.open) return
    const albumId = album.id
    startBusy('正在删除相册…', 0)
    let result
    try {
      result = await deleteAlbumRecord(o.db, user, albumId, withPhotos, {
        onStart: (total) => { busy.total = total },
        onProgress: (current) => { busy.current = current },
        releaseThumbUrl: o.releaseThumbUrl,
      })
    } catch (e) {
      result = { found: true, albumDeleted: false, done: 0, total: busy.total, error: e }
    } finally {
      busy.open = false
    }
    closeDeleteAlbum()
    if (result.error) {
      console.error('[相册] 删除相册失败', result.error)
      o.showToast(withPhotos
        ? `删除相册失败：已删除 ${result.done} 张照片，相册仍保留，请重试`
        : `删除相册失败：已处理 ${result.done} 张照片，相册仍保留，请重试`)
    } else if (result.albumDeleted) {
      o.releaseCoverUrl?.(albumId)
      if (o.view.albumOverlayOpen.value && o.view.openAlbumId.value === albumId) o.view.closeAlbumOverlay()
    }
    await o.library.loadAlbums()
    await o.library.refreshLibrary()
  }

  // --------------------------------------------------------- add and move
  const addOpen = ref(false)
  const addPhotoIds = ref<(number | string)[]>([])
  const addTicked = ref<number[]>([])
  const addSourceAlbumId = ref<number | null>(null)
  const addMode = ref<AddToAlbumMode>('keep')
  const inline = reactive({ shown: false, text: '', busy: false })
  const addSourceName = computed(() => {
    const id = addSourceAlbumId.value
    if (id == null) return ''
    return o.library.albums.value.find((a) => a.id === id)?.name || `相册 ${id}`
  })

  function openAddToAlbum(items?: readonly unknown[]) {
    const ids = uniqueIds(items ?? o.selection.selectedIds.value)
    if (!ids.length) return
    addPhotoIds.value = ids
    addTicked.value = []
    const open = o.view.openAlbumRecord.value
    addSourceAlbumId.value =
      o.activeView() === 'home' && o.view.albumOverlayOpen.value && open ? open.id : null
    addMode.value = 'keep'
    Object.assign(inline, { shown: false, text: '', busy: false })
    addOpen.value = true
  }

  /** The notes workspace asks to file some photos into albums. */
  function openAddToAlbumFromNotes(items: readonly unknown[]) {
    if (!uniqueIds(items).length) {
      o.showToast('请先选择要加入相册的照片')
      return
    }
    openAddToAlbum(items)
  }

  function closeAddToAlbum() {
    addOpen.value = false
    addPhotoIds.value = []
    addTicked.value = []
    addSourceAlbumId.value = null
    addMode.value = 'keep'
    Object.assign(inline, { shown: false, text: '', busy: false })
  }

  function showInline() {
    if (!o.requireLogin()) {
      closeAddToAlbum()
      return
    }
    inline.shown = true
  }
  function hideInline() {
    inline.shown = false
    inline.text = ''
  }

  async function scrollToAlbumRow(id: number) {
    await nextTick()
    if (typeof document === 'undefined') return
    document.querySelector(`[data-album-row="${id}"]`)?.scrollIntoView({ block: 'nearest' })
  }

  function tick(id: number) {
    if (!addTicked.value.includes(id)) addTicked.value = [...addTicked.value, id]
  }

  async function createAlbumInline() {
    if (inline.busy) return
    const user = userId()
    if (user == null) {
      closeAddToAlbum()
      return
    }
    const name = inline.text.trim()
    if (!name) return
    const existing = findAlbumByName(o.library.albums.value, name)
    if (existing) {
      tick(existing.id)
      hideInline()
      void scrollToAlbumRow(existing.id)
      o.showToast(`已经有同名相册「${name}」，已为您勾选`)
      return
    }
    inline.busy = true
    try {
      const id = (await o.db.albums.add({
        userId: user, name, desc: '', cover: defaultAlbumCover(name), createdAt: Date.now(),
      } as unknown as AlbumRecord)) as number
      await o.library.loadAlbums()
      if (!addOpen.value) return
      tick(id)
      hideInline()
      void scrollToAlbumRow(id)
      o.showToast(`已创建相册「${name}」，已为您勾选`)
    } catch (e) {
      console.error('加入相册时新建相册失败', e)
      o.showToast('新建相册失败，请重试')
    } finally {
      inline.busy = false
    }
  }

  async function applyAddToAlbum() {
    const user = userId()
    if (user == null) return
    const targets = targetAlbumIds(addTicked.value, o.library.albums.value)
    if (!targets.length) return
    const ids = addPhotoIds.value.slice()
    if (!ids.length) {
      closeAddToAlbum()
      return
    }
    const source = addSourceAlbumId.value
    const sourceName = addSourceName.value
    const result = await applyMembership(o.db, user, ids, targets, source, addMode.value === 'move')
    const names = targets
      .map((t) => o.library.albums.value.find((a) => a.id === t)?.name || `相册 ${t}`)
      .join('、')
    closeAddToAlbum()
    o.selection.clearSelection()
    if (o.activeView() === 'notes') {
      if (result.updates.size) {
        o.library.snapshot.value = o.library.snapshot.value.map((p) =>
          result.updates.has(p.id) ? { ...p, albumIds: result.updates.get(p.id)! } : p,
        )
      }
      o.onMembershipChanged?.(result.updates, result.moved > 0)
      await o.library.loadAlbums()
    } else {
      o.onMembershipChanged?.(result.updates, result.moved > 0)
      await o.library.loadAlbums()
      await o.library.refreshLibrary()
    }
    o.showToast(membershipMessage(result, names, sourceName))
  }

  // -------------------------------------------------------- delete photos
  const deletePhotosOpen = ref(false)
  const deletePhotoIds = ref<(number | string)[]>([])
  const deletePhotosFull = ref(false)
  const canRemoveFromAlbumOnly = computed(
    () => o.activeView() === 'home' && o.view.albumOverlayOpen.value && !!o.view.openAlbumRecord.value,
  )
  const deleteIsFull = computed(() => !canRemoveFromAlbumOnly.value || deletePhotosFull.value)

  function openDeletePhotosConfirm(items?: readonly unknown[]) {
    const ids = uniqueIds(items ?? o.selection.selectedIds.value)
    if (!ids.length) return
    deletePhotoIds.value = ids
    deletePhotosFull.value = false
    deletePhotosOpen.value = true
  }
  function closeDeletePhotos() {
    deletePhotosOpen.value = false
    deletePhotoIds.value = []
  }

  async function deletePhotos() {
    const user = userId()
    if (busy.open || user == null) return
    const ids = deletePhotoIds.value.slice()
    if (!ids.length) return
    const full = deleteIsFull.value
    const fromAlbum = full ? null : Number(o.view.openAlbumId.value)
    startBusy('正在删除…', 0)
    let result
    try {
      result = await deletePhotoRecords(o.db, user, ids, fromAlbum, {
        onStart: (total) => { busy.total = total },
        onProgress: (current) => { busy.current = current },
        releaseThumbUrl: o.releaseThumbUrl,
      })
    } catch (e) {
      console.error('[相册] 删除照片失败', e)
      o.showToast('删除失败，请重试')
      return
    } finally {
      busy.open = false
    }
    if (!result.total) {
      closeDeletePhotos()
      return
    }
    closeDeletePhotos()
    const removed = result.affectedIds
    o.selection.dropFromSelection(removed)
    o.view.removePhotos(removed)
    if (full && removed.length) {
      const gone = new Set(removed)
      o.library.snapshot.value = o.library.snapshot.value.filter((p) => !gone.has(p.id))
    }
    if (removed.length) o.onPhotosRemoved?.(removed, full)
    if (result.error) {
      // Stopped part-way: say how far it got, and reload so the views show
      // exactly what is left.
      console.error('[相册] 删除照片中断', result.error)
      o.showToast(full
        ? `删除中断：已删除 ${result.done} 张，其余 ${result.total - result.done} 张未删除，请重试`
        : `移出中断：已移出 ${result.done} 张，其余 ${result.total - result.done} 张未移出，请重试`)
    }
    await o.library.loadAlbums()
    await o.library.refreshLibrary()
  }

  // ------------------------------------------------------------ layers
  /** Escape order entries for the main window's layer registry. */
  function layerEntries() {
    return {
      dangerConfirm: { isOpen: () => dangerOpen.value, close: cancelDanger },
      addMoveDialog: {
        isOpen: () => addOpen.value,
        close: () => (inline.shown ? hideInline() : closeAddToAlbum()),
      },
      deleteAlbum: { isOpen: () => deleteAlbumOpen.value, close: closeDeleteAlbum },
      deletePhotos: { isOpen: () => deletePhotosOpen.value, close: closeDeletePhotos },
      editAlbum: { isOpen: () => editOpen.value, close: closeAlbumEdit },
      newAlbum: { isOpen: () => createOpen.value, close: closeCreateAlbum },
    }
  }

  /** Everything closes at the account boundary. */
  function resetForAccount() {
    closeCreateAlbum()
    closeAlbumEdit()
    closeDeleteAlbum()
    closeAddToAlbum()
    closeDeletePhotos()
  }

  return {
    // create / edit
    createOpen, createForm, editOpen, editForm, editingAlbumId, editSaving,
    coverPicking, pickAlbumCover, openCreateAlbum, closeCreateAlbum, createAlbum,
    openAlbumEdit, closeAlbumEdit, saveAlbumEdit,
    // delete album
    deleteAlbumTarget, deleteAlbumOpen, deleteAlbumFull, dangerOpen, dangerScope,
    openDeleteAlbumConfirm, closeDeleteAlbum, openDangerConfirm, cancelDanger, confirmDanger, deleteAlbum,
    // add / move
    addOpen, addPhotoIds, addTicked, addSourceAlbumId, addSourceName, addMode, inline,
    openAddToAlbum, openAddToAlbumFromNotes, closeAddToAlbum, showInline, hideInline, createAlbumInline, applyAddToAlbum,
    // delete photos
    deletePhotosOpen, deletePhotoIds, deletePhotosFull, canRemoveFromAlbumOnly, deleteIsFull,
    openDeletePhotosConfirm, closeDeletePhotos, deletePhotos,
    busy,
    layerEntries,
    resetForAccount,
  }
}
