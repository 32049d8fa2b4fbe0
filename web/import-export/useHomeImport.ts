// The home view's import: its menu, the run into the library followed by the
// classify dialog (which albums the photos go into), the library picker that
// leads to the same dialog, and the result dialog after it.
import { computed, markRaw, reactive, ref, shallowRef } from 'vue'
import { normalizeIdList, type PhotoRecord } from '../store'
import { applyClassifyChoice } from './albumAssign'
import type { FlowContext } from './flowContext'
import { IMPORT_SOURCE } from './importConstants'
import {
  albumNamesFor,
  nothingToClassifyMessage,
  originalsFiguresOf,
  skipClassifyMessage,
  type ImportSummary,
} from './importTexts'
import type { ImportRunner } from './useImportRunner'

export interface ClassifyState {
  open: boolean
  newImages: PhotoRecord[]
  existingIds: number[]
  failed: number
  batchDuplicates: number
  /** Original copies of the run that could not be stored, and the first reason. */
  originalFailed: number
  originalReason: string
  ticked: number[]
  applying: boolean
}

export interface SummaryState {
  open: boolean
  figures: ImportSummary
}

function emptyClassify(): ClassifyState {
  return {
    open: false,
    newImages: [],
    existingIds: [],
    failed: 0,
    batchDuplicates: 0,
    originalFailed: 0,
    originalReason: '',
    ticked: [],
    applying: false,
  }
}

export function useHomeImport(ctx: FlowContext, run: ImportRunner) {
  const { deps } = ctx
  const menu = shallowRef<{ close: () => void } | null>(null)
  const pickerOpen = ref(false)
  const classify = reactive<ClassifyState>(emptyClassify())
  const summary = reactive<SummaryState>({
    open: false,
    figures: { created: 0, linked: 0, already: 0, failed: 0, batchDuplicates: 0, albumNames: [] },
  })
  const originals = () => originalsFiguresOf(classify.newImages, classify.originalFailed, classify.originalReason)
  const noOriginalStored = computed(() => originals().noOriginalStored)

  /** Template ref of the home view's import menu, closed before a home import starts. */
  function bindMenu(el: unknown) {
    menu.value = el && typeof (el as { close?: unknown }).close === 'function' ? (el as { close: () => void }) : null
  }

  const closeMenu = () => menu.value?.close()

  function openClassify(fields: Omit<ClassifyState, 'open' | 'ticked' | 'applying'>) {
    // the run's records stay plain: a folder may bring 2000 of them
    Object.assign(classify, { ...fields, newImages: markRaw(fields.newImages), ticked: [], applying: false, open: true })
  }

  function closeClassify() {
    Object.assign(classify, emptyClassify())
  }

  async function importIntoLibraryThenClassify(source: string) {
    closeMenu()
    if (!deps.requireLogin()) return
    deps.openAlbumId.value = 'all'
    const answer = await run.runSource(source, { deferDuplicatePrompt: true, deferOriginalsReport: true })
    if (!answer.ok) return
    const result = answer.value
    if (!result.newImages.length && !result.duplicates.length) {
      deps.showToast(nothingToClassifyMessage(result.failed))
      return
    }
    openClassify({
      newImages: result.newImages,
      existingIds: result.duplicates,
      failed: result.failed,
      batchDuplicates: result.batchDuplicates,
      originalFailed: result.originalFailed,
      originalReason: result.originalFailureReason,
    })
  }

  function openLibraryPicker() {
    if (ctx.userId() === null || run.busy.value) return
    closeMenu()
    pickerOpen.value = true
    ctx.refreshInBackground('刷新图库快照失败')
  }

  const closeLibraryPicker = () => (pickerOpen.value = false)

  /** The photos picked in the library go to the classify dialog as photos the library holds. */
  function classifyPickedPhotos(ids: readonly (string | number)[]) {
    pickerOpen.value = false
    const list = normalizeIdList(ids)
    if (!list.length) return
    openClassify({ newImages: [], existingIds: list, failed: 0, batchDuplicates: 0, originalFailed: 0, originalReason: '' })
  }

  function onSelect(key: string) {
    if (key === IMPORT_SOURCE.LIBRARY) openLibraryPicker()
    else if (key === IMPORT_SOURCE.FOLDER) void importIntoLibraryThenClassify(IMPORT_SOURCE.FOLDER)
    else void importIntoLibraryThenClassify(IMPORT_SOURCE.FILES)
  }

  async function refreshAfterImport() {
    // The view is settled first: an album the user opens while the reload runs stays open.
    const album = deps.openAlbumId.value
    deps.showHome(album !== 'all' && ctx.albumExists(album))
    try {
      await deps.reloadAlbumPhotos(album)
      await ctx.reloadAlbumsAndLibrary()
      deps.clearSelection()
    } catch (error) {
      console.error('导入后刷新视图失败', error)
    }
  }

  function skipClassify() {
    if (classify.applying) return
    const message = skipClassifyMessage({
      newCount: classify.newImages.length,
      existingCount: classify.existingIds.length,
      failed: classify.failed,
      batchDuplicates: classify.batchDuplicates,
      ...originals(),
    })
    closeClassify()
    void refreshAfterImport()
    if (message) deps.showToast(message)
  }

  /** The notes batch shows the album lists the classify choice wrote. */
  function updateNotesBatch(changed: ReadonlyArray<{ id: number; albumIds: number[] }>) {
    if (!deps.notes) return
    const lists = new Map(changed.map((c) => [c.id, c.albumIds]))
    const batch = deps.notes.get()
    if (batch.some((r) => lists.has(r.id))) {
      deps.notes.set(batch.map((r) => (lists.has(r.id) ? { ...r, albumIds: lists.get(r.id)! } : r)))
    }
  }

  async function confirmClassify() {
    if (classify.applying) return
    const uid = ctx.userId()
    if (uid === null) return
    const ticked = [...classify.ticked]
    if ((!classify.newImages.length && !classify.existingIds.length) || !ticked.length) {
      skipClassify()
      return
    }
    classify.applying = true
    let outcome = { created: 0, linked: 0, already: 0 }
    let failed = false
    try {
      const result = await applyClassifyChoice(deps.db.photos, uid, classify.newImages, classify.existingIds, ticked)
      outcome = { created: result.created, linked: result.linked, already: result.already }
      if (result.changed.length) {
        updateNotesBatch(result.changed)
        await deps.reloadAlbumPhotos(deps.openAlbumId.value)
        await ctx.reloadAlbumsAndLibrary()
      }
    } catch (error) {
      console.error('导入后归类失败', error)
      failed = true
    } finally {
      classify.applying = false
    }
    const albumNames = albumNamesFor(ticked, deps.albums())
    const runFailed = classify.failed
    const batchDuplicates = classify.batchDuplicates
    const originalsFigures = originals()
    closeClassify()
    await refreshAfterImport()
    if (failed) {
      deps.showToast('归类失败，请稍后重试')
    } else if (outcome.created + outcome.linked + outcome.already + runFailed === 0) {
      deps.showToast('没有可归类的照片')
    } else {
      summary.figures = { ...outcome, failed: runFailed, batchDuplicates, albumNames, ...originalsFigures }
      summary.open = true
    }
  }

  /** An album made by the create dialog while the classify dialog is open is ticked there. */
  function onAlbumCreated(id: number) {
    if (classify.open && !classify.ticked.includes(id)) classify.ticked = [...classify.ticked, id]
  }

  function toggleClassifyAlbum(id: number) {
    classify.ticked = classify.ticked.includes(id) ? classify.ticked.filter((t) => t !== id) : [...classify.ticked, id]
  }

  const closeSummary = () => (summary.open = false)

  return {
    pickerOpen,
    classify,
    noOriginalStored,
    summary,
    bindMenu,
    closeMenu,
    onSelect,
    importIntoLibraryThenClassify,
    closeLibraryPicker,
    classifyPickedPhotos,
    skipClassify,
    confirmClassify,
    onAlbumCreated,
    toggleClassifyAlbum,
    closeSummary,
  }
}
