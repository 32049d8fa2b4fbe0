// The main window's import state and flows: the busy overlay, the three entry
// flows (home menu, album menu, notes view), the classify and result dialogs,
// the duplicates prompt and the two library pickers. App owns one instance.
import { computed, markRaw, reactive, ref, shallowRef, type Ref } from 'vue'
import { ingestFiles, isDesktopShell, openFiles, openFolder, readBytes } from '../shell'
import { addPhotoRecords, appDb, getDataRoot, thumbDb, type AlbumRecord, type AppDb } from '../store'
import { extFromFileName } from '../store'
import { sha256Hex, waitLibraryFree, writeOriginal } from '../store'
import { makeThumbnail } from '../store'
import { createAlbumRecord } from '../store'
import { frameBudgetYield, frameYield, readAccountPhotos } from '../photos'
import { NOTES_VIEW } from '../frame'
import { IMPORT_SOURCE } from './importConstants'
import { scanImageFolders } from './folderScan'
import { createImportPipeline, resultOf, type ImportPipelineDeps, type ImportRunOutcome } from './importPipeline'
import { createImportSources, type SourceOptions } from './importSources'
import {
  emptyImportResult,
  normalizeIdList,
  type ImportedPhoto,
  type ImportOptions,
  type ImportResult,
  type LibraryDuplicate,
  type SourceImportResult,
} from './importResult'
import { addPhotosToAlbum, applyClassifyChoice } from './albumAssign'
import {
  albumNamesFor,
  batchDuplicatesMessage,
  importSummaryMessage,
  originalsFailedMessage,
  skipClassifyMessage,
  type ImportSummary,
} from './importTexts'
import { useAlbumChoice } from './useAlbumChoice'

type AlbumKey = number | 'all'

/** The notes view's batch of photos, as the import flows append to it. */
export interface NotesBatchAccess {
  get(): ImportedPhoto[]
  set(list: ImportedPhoto[]): void
  persist(): Promise<void> | void
}

export interface ImportFlowDeps {
  /** the catalogue; the page's own database unless a test gives another */
  db?: AppDb
  currentUserId(): number | null
  activeView: Ref<string>
  openAlbumId: Ref<AlbumKey>
  albumOverlayOpen(): boolean
  albums(): readonly AlbumRecord[]
  requireLogin(): boolean
  showToast(message: string): void
  clearSelection(): void
  /** Reloads one album's photos ("all" for the library) and shows them in the album view. */
  reloadAlbumPhotos(albumId: AlbumKey): Promise<void>
  loadAlbums(): Promise<void>
  refreshLibrary(options?: { force?: boolean }): Promise<unknown>
  /** Switches to the home view; an open album view is closed unless `keepAlbumView`. */
  showHome(keepAlbumView: boolean): void
  closeHomeImportMenu?(): void
  /** Opens the create-album dialog; an album it creates is ticked through `onAlbumCreated`. */
  openCreateAlbum(): void
  /** Marks photos so their tiles show the image at once. */
  markFresh?(ids: number[]): void
  notes?: NotesBatchAccess
  /** Lets the page paint between photos. */
  yieldToPage?(): Promise<void>
  /** Stands in for parts of the import engine (the catalogue table, host reads, hashing, thumbnails) in tests. */
  engine?: Partial<ImportPipelineDeps>
}

interface ClassifyState {
  open: boolean
  newImages: ImportedPhoto[]
  existingIds: number[]
  failed: number
  batchDuplicates: number
  /** Original copies of the run that could not be stored, and the first reason. */
  originalFailed: number
  originalReason: string
  ticked: number[]
  applying: boolean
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

/** The run's originals figures for the texts. */
function originalsFiguresOf(newImages: readonly ImportedPhoto[], originalFailed: number, originalReason: string) {
  return {
    originalFailed,
    originalReason,
    noOriginalStored: originalFailed > 0 && newImages.length > 0 && newImages.every((r) => !r.original_path),
  }
}

export type ImportLayerName =
  | 'importBusy'
  | 'importAlbumChoice'
  | 'homeImportPicker'
  | 'albumImportPicker'
  | 'duplicatesPrompt'
  | 'importSummary'
  | 'importClassify'

interface LayerEntryLike {
  isOpen: () => boolean
  close: () => void
}

async function* ingestIntoLibrary(paths: string[], exts: string[]) {
  yield* ingestFiles(paths, exts, await getDataRoot())
}

export function useImportFlows(options: ImportFlowDeps) {
  const deps = { ...options, db: options.db ?? appDb }
  const homeMenu = shallowRef<{ close: () => void } | null>(null)
  const importBusy = ref(false)
  const importProgress = reactive({ current: 0, total: 0 })
  const classify = reactive<ClassifyState>(emptyClassify())
  const summary = reactive({
    open: false,
    figures: { created: 0, linked: 0, already: 0, failed: 0, batchDuplicates: 0, albumNames: [] } as ImportSummary,
  })
  const duplicates = reactive({ open: false, pending: [] as LibraryDuplicate[], count: 0 })
  const pickers = reactive({ home: false, album: false })
  const freshTileIds = new Set<number>()
  let chosenAlbumIds: number[] | null = null

  const userId = () => deps.currentUserId()
  const openAlbumNumber = (): number | null => (deps.openAlbumId.value === 'all' ? null : Number(deps.openAlbumId.value))
  const albumName = (id: number | null): string => {
    const album = deps.albums().find((a) => Number(a.id) === id)
    return album?.name || '当前相册'
  }

  const pipeline = createImportPipeline({
    photos: deps.db.photos as never,
    addPhotos: (records) => addPhotoRecords(records, { db: deps.db, thumbs: thumbDb }),
    // a no-op progress callback makes the read go in slices of 1,000 with a frame between them
    readAccountPhotos: (uid) => readAccountPhotos(deps.db, uid, () => {}, deps.yieldToPage ?? frameYield) as never,
    readBytes,
    sha256Hex,
    writeOriginal,
    extFromFileName,
    makeThumbnail: (file) => makeThumbnail(file),
    // In the desktop program the host reads, hashes, copies and draws the files.
    ingest: isDesktopShell() ? ingestIntoLibrary : undefined,
    // With the host doing the heavy work a photo takes the page well under a
    // frame: waiting a frame after each would cap the run at 60 photos a second.
    yieldToPage: deps.yieldToPage ?? frameBudgetYield(),
    ...deps.engine,
  })

  // Quitting while a run goes on: the run stops before its next photo, keeps
  // what it has done, and the program quits once that is stored.
  let quitting = false
  let runningImport: Promise<unknown> | null = null

  const inNotesView = () => deps.activeView.value === NOTES_VIEW
  const setProgress = (current: number, total: number) => Object.assign(importProgress, { current, total })

  /** Puts library photos the run linked into albums into the notes batch (fresh records, in id order after it). */
  async function appendToNotesBatch(ids: unknown[]): Promise<void> {
    const uid = userId()
    const notes = deps.notes
    if (uid === null || !notes) return
    const wanted = normalizeIdList((Array.isArray(ids) ? ids : []).filter((id) => id !== null && id !== undefined))
    if (!wanted.length) return
    const fresh = ((await deps.db.photos.where('id').anyOf(wanted).toArray()) as ImportedPhoto[]).filter(
      (r) => Number(r.userId) === Number(uid),
    )
    if (!fresh.length) return
    const byId = new Map(fresh.map((r) => [Number(r.id), r]))
    const batch = notes.get().map((entry) => {
      const replacement = byId.get(Number(entry.id))
      if (replacement) byId.delete(Number(entry.id))
      return replacement ?? entry
    })
    const added = [...byId.values()].sort((a, b) => Number(a.id) - Number(b.id))
    notes.set([...batch, ...added])
    await notes.persist()
  }

  /** The views after a run, refreshed once: the open album, the album list, the library, the notes batch. */
  async function refreshAfterRun(outcome: ImportRunOutcome, startedInNotes: boolean) {
    if (!outcome.newImages.length && outcome.linked === 0) return
    if (outcome.newImages.length) await deps.reloadAlbumPhotos(deps.openAlbumId.value)
    await deps.loadAlbums()
    await deps.refreshLibrary({ force: true })
    if (outcome.newImages.length && startedInNotes && deps.notes) {
      deps.notes.set([...deps.notes.get(), ...outcome.newImages])
      await deps.notes.persist()
    }
    if (outcome.linked > 0 && inNotesView()) await appendToNotesBatch(outcome.libraryDuplicates.map((d) => d.id))
  }

  /**
   * Imports the paths into the signed-in account with the busy card up, then
   * refreshes the views and reports what the run found.
   */
  async function importPaths(paths: string[], options: ImportOptions = {}): Promise<ImportResult> {
    const startedInNotes = inNotesView()
    const uid = userId()
    if (uid === null || !Array.isArray(paths) || paths.length === 0 || quitting) return emptyImportResult()
    let outcome: ImportRunOutcome
    importBusy.value = true
    try {
      // A job that rewrites the library folder (a move, a cleanup) finishes first.
      await waitLibraryFree()
      setProgress(0, paths.length)
      deps.clearSelection()
      const run = pipeline.importPaths(
        paths,
        { userId: uid, openAlbumId: () => deps.openAlbumId.value, onProgress: setProgress, stopRequested: () => quitting },
        options,
      )
      runningImport = run
      const done = () => {
        if (runningImport === run) runningImport = null
      }
      run.then(done, done)
      outcome = await run
      // the program is about to quit: the stored photos are all that matters now
      if (outcome.stopped) return resultOf(outcome)
      await refreshAfterRun(outcome, startedInNotes)
    } finally {
      importBusy.value = false
    }
    const explicitAlbums = Array.isArray(options.albumIds)
    if (outcome.libraryDuplicates.length && !explicitAlbums && !options.deferDuplicatePrompt) {
      const list = [...outcome.libraryDuplicates]
      duplicates.pending = markRaw(list)
      duplicates.count = list.length
      duplicates.open = true
    }
    // One toast, the originals that were not stored first: a second toast would replace the first.
    const said: string[] = []
    if (outcome.originalFailed > 0 && !options.deferOriginalsReport) said.push(originalsFailedMessage(outcome.originalFailed, outcome.originalFailureReason))
    if (outcome.batchDuplicates > 0) said.push(batchDuplicatesMessage(outcome.batchDuplicates))
    if (said.length) deps.showToast(said.join('；'))
    return resultOf(outcome)
  }

  /**
   * Called when the user confirms quitting: a running import stops before its
   * next photo and stores the photos it has finished; resolves once they are
   * stored (or the run failed).
   */
  async function finishBeforeQuit(): Promise<void> {
    quitting = true
    const run = runningImport
    if (!run) return
    try {
      await run
    } catch (error) {
      console.error('退出前保存导入的照片失败', error)
    }
  }

  async function importPathsIfLoggedIn(paths: string[], options: ImportOptions = {}): Promise<ImportResult> {
    if (!deps.requireLogin()) return emptyImportResult()
    if (!Array.isArray(paths) || paths.length === 0) return emptyImportResult()
    return importPaths(paths, options)
  }

  const sources = createImportSources({
    requireLogin: () => deps.requireLogin(),
    openFiles: (o) => openFiles(o),
    openFolder: (o) => openFolder(o),
    scanImageFolders: (folder) => scanImageFolders(folder),
    importPathsIfLoggedIn,
    setBusy: (busy) => (importBusy.value = busy),
    setProgress: (current, total) => Object.assign(importProgress, { current, total }),
    showToast: (m) => deps.showToast(m),
  })

  const runSource = (key: string, options?: SourceOptions): Promise<SourceImportResult> =>
    key === IMPORT_SOURCE.FOLDER ? sources.pickAndImportFolder(options) : sources.pickAndImportFiles(options)

  const albumChoice = useAlbumChoice({
    requireLogin: () => deps.requireLogin(),
    albums: () => deps.albums(),
    createAlbum: async (name) => {
      const uid = userId()
      if (uid === null) return null
      return createAlbumRecord(deps.db, uid, { name, desc: '', cover: '', coverBlob: null }, {} as never)
    },
    loadAlbums: () => deps.loadAlbums(),
    showToast: (m) => deps.showToast(m),
  })

  function closeHomeImportMenu() {
    if (deps.closeHomeImportMenu) deps.closeHomeImportMenu()
    else homeMenu.value?.close()
  }

  /** Template ref of the home view's import menu, closed before a home import starts. */
  function bindHomeMenu(el: unknown) {
    homeMenu.value = el && typeof (el as { close?: unknown }).close === 'function' ? (el as { close: () => void }) : null
  }

  function markFreshTiles(records: Array<{ id?: number | null }>) {
    const ids = records.map((r) => r?.id).filter((id): id is number => id !== undefined && id !== null)
    for (const id of ids) freshTileIds.add(Number(id))
    deps.markFresh?.(ids.map(Number))
  }

  async function reloadAlbumsAndLibrary() {
    await deps.loadAlbums()
    await deps.refreshLibrary({ force: true })
  }

  /* ---------- home flow ---------- */

  function openClassify(fields: Omit<ClassifyState, 'open' | 'ticked' | 'applying'>) {
    // the run's records stay plain: a folder may bring 2000 of them
    Object.assign(classify, { ...fields, newImages: markRaw(fields.newImages), ticked: [], applying: false, open: true })
  }

  function closeClassify() {
    Object.assign(classify, emptyClassify())
  }

  async function importIntoLibraryThenClassify(source: string) {
    closeHomeImportMenu()
    if (!deps.requireLogin()) return
    deps.openAlbumId.value = 'all'
    const result = await runSource(source, { deferDuplicatePrompt: true, deferOriginalsReport: true })
    if (!result.started) return
    if (!result.newImages.length && !result.duplicates.length) {
      deps.showToast(
        result.failed > 0
          ? `这 ${result.failed} 张照片都没能读取，请检查文件是否损坏或没有读取权限`
          : '没有可导入的照片',
      )
      return
    }
    openClassify({
      newImages: result.newImages,
      existingIds: normalizeIdList(result.duplicates),
      failed: result.failed,
      batchDuplicates: result.batchDuplicates,
      originalFailed: result.originalFailed,
      originalReason: result.originalFailureReason,
    })
  }

  function refreshInBackground(logText: string) {
    Promise.resolve()
      .then(reloadAlbumsAndLibrary)
      .catch((error) => console.error(logText, error))
  }

  function openHomeLibraryPicker() {
    if (userId() === null || importBusy.value) return
    closeHomeImportMenu()
    pickers.home = true
    refreshInBackground('刷新图库快照失败')
  }

  function classifyPickedPhotos(ids: unknown[]) {
    pickers.home = false
    const list = normalizeIdList(ids)
    if (!list.length) return
    openClassify({ newImages: [], existingIds: list, failed: 0, batchDuplicates: 0, originalFailed: 0, originalReason: '' })
  }

  function onHomeImportSelect(key: string) {
    if (key === IMPORT_SOURCE.LIBRARY) openHomeLibraryPicker()
    else if (key === IMPORT_SOURCE.FOLDER) void importIntoLibraryThenClassify(IMPORT_SOURCE.FOLDER)
    else void importIntoLibraryThenClassify(IMPORT_SOURCE.FILES)
  }

  async function refreshAfterImport() {
    // The view is settled first: an album the user opens while the reload runs stays open.
    const album = deps.openAlbumId.value
    deps.showHome(album !== 'all' && deps.albums().some((a) => Number(a.id) === Number(album)))
    try {
      await deps.reloadAlbumPhotos(album)
      await reloadAlbumsAndLibrary()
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
      ...originalsFiguresOf(classify.newImages, classify.originalFailed, classify.originalReason),
    })
    closeClassify()
    void refreshAfterImport()
    if (message) deps.showToast(message)
  }

  async function confirmClassify() {
    if (classify.applying) return
    const uid = userId()
    if (uid === null) return
    const ticked = normalizeIdList(classify.ticked)
    if ((!classify.newImages.length && !classify.existingIds.length) || !ticked.length) {
      skipClassify()
      return
    }
    classify.applying = true
    let outcome = { created: 0, linked: 0, already: 0 }
    let failed = false
    try {
      const result = await applyClassifyChoice(deps.db.photos as never, uid, classify.newImages, classify.existingIds, ticked)
      outcome = result
      if (result.changed.length) {
        if (deps.notes) {
          const lists = new Map(result.changed.map((c) => [c.id, c.albumIds]))
          const batch = deps.notes.get()
          if (batch.some((r) => r.id !== undefined && lists.has(Number(r.id)))) {
            deps.notes.set(batch.map((r) => (lists.has(Number(r.id)) ? { ...r, albumIds: lists.get(Number(r.id))! } : r)))
          }
        }
        await deps.reloadAlbumPhotos(deps.openAlbumId.value)
        await reloadAlbumsAndLibrary()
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
    const originals = originalsFiguresOf(classify.newImages, classify.originalFailed, classify.originalReason)
    closeClassify()
    await refreshAfterImport()
    if (failed) {
      deps.showToast('归类失败，请稍后重试')
    } else if (outcome.created + outcome.linked + outcome.already + runFailed === 0) {
      deps.showToast('没有可归类的照片')
    } else {
      summary.figures = { ...outcome, failed: runFailed, batchDuplicates, albumNames, ...originals }
      summary.open = true
    }
  }

  /** An album made by the create dialog while the classify dialog is open is ticked there. */
  function onAlbumCreated(id: number | null | undefined) {
    if (!classify.open || id === null || id === undefined) return
    const n = Number(id)
    if (Number.isFinite(n) && !classify.ticked.includes(n)) classify.ticked = [...classify.ticked, n]
  }

  function toggleClassifyAlbum(id: number) {
    const n = Number(id)
    classify.ticked = classify.ticked.includes(n) ? classify.ticked.filter((t) => t !== n) : [...classify.ticked, n]
  }

  const closeSummary = () => (summary.open = false)

  /* ---------- album flow ---------- */

  async function importIntoOpenAlbum(key: string) {
    if (!deps.requireLogin() || importBusy.value) return
    const albumViewOpen = deps.albumOverlayOpen()
    const result = await runSource(key)
    if (!result.started) return
    markFreshTiles(result.newImages)
    deps.showHome(albumViewOpen)
  }

  function openAlbumLibraryPicker() {
    if (!deps.requireLogin()) return
    if (deps.openAlbumId.value === 'all') {
      deps.showToast('Moravel总库已包含全部照片，无需再从相册导入')
      return
    }
    if (importBusy.value) return
    pickers.album = true
    refreshInBackground('刷新图库快照失败')
  }

  function onAlbumImportSelect(key: string) {
    if (key === IMPORT_SOURCE.LIBRARY) openAlbumLibraryPicker()
    else void importIntoOpenAlbum(key)
  }

  const albumPickerTip = () =>
    `单击选中要加入「${albumName(openAlbumNumber())}」的照片（Ctrl 多选 / Shift 连选，双击看大图）后点「确定导入」；已经在相册里的照片会自动跳过。`

  async function addLibraryPhotosToOpenAlbum(ids: unknown[]) {
    pickers.album = false
    const uid = userId()
    const album = openAlbumNumber()
    if (uid === null || album === null || !deps.albums().some((a) => Number(a.id) === album)) return
    const list = normalizeIdList(ids)
    if (!list.length) return
    const outcome = await addPhotosToAlbum(deps.db.photos as never, uid, list, album, '从相册导入失败')
    if (!outcome.added.length) {
      deps.showToast(outcome.alreadyInside > 0 ? '这些照片已经在当前相册里了' : '没有可添加的照片')
      return
    }
    try {
      await deps.reloadAlbumPhotos(album)
      markFreshTiles(outcome.added.map((id) => ({ id })))
      await reloadAlbumsAndLibrary()
    } catch (error) {
      console.error('从相册导入后刷新失败', error)
    }
    deps.showToast(
      `已添加 ${outcome.added.length} 张到「${albumName(album)}」` +
        (outcome.alreadyInside > 0 ? `（${outcome.alreadyInside} 张已在该相册中）` : ''),
    )
  }

  function skipDuplicates() {
    duplicates.open = false
    duplicates.pending = []
    duplicates.count = 0
    deps.showToast('已跳过重复照片')
  }

  async function addDuplicatesToOpenAlbum() {
    duplicates.open = false
    const pending = duplicates.pending
    duplicates.pending = []
    duplicates.count = 0
    const album = openAlbumNumber()
    const uid = userId()
    if (album === null || !pending.length || uid === null) {
      deps.showToast('重复照片已跳过')
      return
    }
    const outcome = await addPhotosToAlbum(
      deps.db.photos as never,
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
    await reloadAlbumsAndLibrary()
    deps.showToast(`已为您把 ${outcome.added.length} 张重复照片添加到当前相册`)
  }

  /* ---------- notes-view flow ---------- */

  async function importFromEditor(key: string) {
    if (!deps.requireLogin() || importBusy.value) return
    chosenAlbumIds = null
    const result = await runSource(key, {
      deferOriginalsReport: true,
      pickAlbum: async (count) => {
        const answer = await albumChoice.pickImportAlbums(count)
        chosenAlbumIds = Array.isArray(answer) ? answer : null
        return answer
      },
    })
    if (result.started) importSummaryToast(result, chosenAlbumIds ?? [])
  }

  function importSummaryToast(result: ImportResult, albumIds: readonly number[]) {
    deps.showToast(
      importSummaryMessage(
        {
          newImages: result.newImages.length,
          duplicates: result.duplicates.length,
          linked: result.linked,
          failed: result.failed,
          batchDuplicates: result.batchDuplicates,
          ...originalsFiguresOf(result.newImages, result.originalFailed, result.originalFailureReason),
        },
        albumNamesFor(normalizeIdList([...albumIds]), deps.albums()),
      ),
    )
  }

  /** Layers for the main window's Escape order, by the names App uses. */
  const layers: Record<ImportLayerName, LayerEntryLike> = {
    importBusy: { isOpen: () => importBusy.value, close: () => {} },
    importAlbumChoice: { isOpen: () => albumChoice.state.open, close: () => albumChoice.cancel() },
    homeImportPicker: { isOpen: () => pickers.home, close: () => (pickers.home = false) },
    albumImportPicker: { isOpen: () => pickers.album, close: () => (pickers.album = false) },
    duplicatesPrompt: { isOpen: () => duplicates.open, close: () => skipDuplicates() },
    importSummary: { isOpen: () => summary.open, close: closeSummary },
    importClassify: { isOpen: () => classify.open, close: () => skipClassify() },
  }

  function registerLayers(register: (name: ImportLayerName, entry: LayerEntryLike) => unknown) {
    for (const name of Object.keys(layers) as ImportLayerName[]) register(name, layers[name])
  }

  const classifyNoOriginalStored = computed(
    () => originalsFiguresOf(classify.newImages, classify.originalFailed, classify.originalReason).noOriginalStored,
  )

  return {
    importBusy,
    importProgress,
    classify,
    classifyNoOriginalStored,
    summary,
    duplicates,
    pickers,
    albumChoice,
    freshTileIds,
    layers,
    registerLayers,
    bindHomeMenu,
    closeHomeImportMenu,
    importPaths,
    importPathsIfLoggedIn,
    appendToNotesBatch,
    finishBeforeQuit,
    pickAndImportFiles: sources.pickAndImportFiles,
    pickAndImportFolder: sources.pickAndImportFolder,
    onHomeImportSelect,
    importIntoLibraryThenClassify,
    openHomeLibraryPicker,
    classifyPickedPhotos,
    confirmClassify,
    skipClassify,
    toggleClassifyAlbum,
    onAlbumCreated,
    openCreateAlbum: () => deps.openCreateAlbum(),
    closeSummary,
    refreshAfterImport,
    onAlbumImportSelect,
    importIntoOpenAlbum,
    openAlbumLibraryPicker,
    albumPickerTip,
    addLibraryPhotosToOpenAlbum,
    markFreshTiles,
    skipDuplicates,
    addDuplicatesToOpenAlbum,
    importFromEditor,
    pickImportAlbums: albumChoice.pickImportAlbums,
    importSummaryToast,
  }
}

export type ImportFlows = ReturnType<typeof useImportFlows>

export const HOME_PICKER_TIP =
  '单击选中要加入相册的照片（Ctrl 多选 / Shift 连选，双击看大图）后点「确定导入」；下一步再选择要加入的相册。'
