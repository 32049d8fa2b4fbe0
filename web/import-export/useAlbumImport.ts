// The open album's import: files or a folder straight into the album, photos
// the library holds picked into it, and the prompt that offers to add the
// library's duplicates a run found.
import { markRaw, reactive, ref } from 'vue'
import { normalizeIdList } from '../store'
import { addPhotosToAlbum } from './albumAssign'
import type { FlowContext } from './flowContext'
import { IMPORT_SOURCE } from './importConstants'
import type { LibraryDuplicate } from './importResult'
import { addedToAlbumMessage } from './importTexts'
import type { ImportRunner } from './useImportRunner'

export interface DuplicatesState {
  open: boolean
  pending: LibraryDuplicate[]
  count: number
}

/** The prompt after a run that found photos the library holds: add them to the open album, or skip. */
export function useDuplicatesPrompt(ctx: FlowContext) {
  const { deps } = ctx
  const state = reactive<DuplicatesState>({ open: false, pending: [], count: 0 })

  function offer(list: LibraryDuplicate[]) {
    state.pending = markRaw(list)
    state.count = list.length
    state.open = true
  }

  function take(): LibraryDuplicate[] {
    const pending = state.pending
    Object.assign(state, { open: false, pending: [], count: 0 })
    return pending
  }

  function skip() {
    take()
    deps.showToast('已跳过重复照片')
  }

  async function addToOpenAlbum() {
    const pending = take()
    const album = ctx.openAlbum()
    const uid = ctx.userId()
    if (album === null || !pending.length || uid === null) {
      deps.showToast('重复照片已跳过')
      return
    }
    const outcome = await addPhotosToAlbum(
      deps.db.photos,
      uid,
      pending.map((d) => d.id),
      album,
      '重复照片并入相册失败',
    )
    if (!outcome.added.length) {
      deps.showToast('这些照片已经在当前相册中')
      return
    }
    if (deps.albumOverlayOpen()) await deps.reloadAlbumPhotos(album)
    await ctx.reloadAlbumsAndLibrary()
    deps.showToast(`已为您把 ${outcome.added.length} 张重复照片添加到当前相册`)
  }

  return { state, offer, skip, addToOpenAlbum }
}


export function useAlbumImport(ctx: FlowContext, run: ImportRunner) {
  const { deps } = ctx
  const pickerOpen = ref(false)

  const markFresh = (ids: number[]) => deps.markFresh?.(ids)

  async function importIntoOpenAlbum(key: string) {
    if (!deps.requireLogin() || run.busy.value) return
    const albumViewOpen = deps.albumOverlayOpen()
    const answer = await run.runSource(key)
    if (!answer.ok) return
    markFresh(answer.value.newImages.map((r) => r.id))
    deps.showHome(albumViewOpen)
  }

  function openLibraryPicker() {
    if (!deps.requireLogin()) return
    if (deps.openAlbumId.value === 'all') {
      deps.showToast('Moravel总库已包含全部照片，无需再从相册导入')
      return
    }
    if (run.busy.value) return
    pickerOpen.value = true
    ctx.refreshInBackground('刷新图库快照失败')
  }

  const closeLibraryPicker = () => (pickerOpen.value = false)

  function onSelect(key: string) {
    if (key === IMPORT_SOURCE.LIBRARY) openLibraryPicker()
    else void importIntoOpenAlbum(key)
  }

  async function addLibraryPhotosToOpenAlbum(ids: readonly (string | number)[]) {
    pickerOpen.value = false
    const uid = ctx.userId()
    const album = ctx.openAlbum()
    if (uid === null || album === null || !ctx.albumExists(album)) return
    const list = normalizeIdList(ids)
    if (!list.length) return
    const outcome = await addPhotosToAlbum(deps.db.photos, uid, list, album, '从相册导入失败')
    if (outcome.added.length) {
      try {
        await deps.reloadAlbumPhotos(album)
        markFresh(outcome.added)
        await ctx.reloadAlbumsAndLibrary()
      } catch (error) {
        console.error('从相册导入后刷新失败', error)
      }
    }
    deps.showToast(addedToAlbumMessage(outcome.added.length, outcome.alreadyInside, ctx.albumName(album)))
  }

  return { pickerOpen, onSelect, importIntoOpenAlbum, closeLibraryPicker, addLibraryPhotosToOpenAlbum }
}
