// The main window's import runs, one at a time: the busy card and its
// progress, the run itself and the views refreshed after it, the notes batch
// brought up to date, and quitting while a run goes on.
import { reactive, ref } from 'vue'
import { ingestFiles, openFiles, openFolder } from '../shell'
import {
  addPhotoRecords,
  extFromFileName,
  getDataRoot,
  thumbDb,
  waitLibraryFree,
  type Result,
} from '../store'
import { frameBudgetYield, frameYield, readAccountPhotos } from '../photos'
import { NOTES_VIEW } from '../frame'
import { IMPORT_SOURCE } from './importConstants'
import { scanImageFolders } from './folderScan'
import { createImportPipeline, resultOf, type ImportRunOutcome } from './importPipeline'
import { createImportSources, type SourceOptions } from './importSources'
import { emptyImportResult, type ImportOptions, type ImportResult, type LibraryDuplicate } from './importResult'
import { batchDuplicatesMessage, originalsFailedMessage } from './importTexts'
import type { FlowContext } from './flowContext'

async function* ingestIntoLibrary(paths: string[], exts: string[]) {
  yield* ingestFiles(paths, exts, await getDataRoot())
}

export function useImportRunner(ctx: FlowContext, offerDuplicates: (list: LibraryDuplicate[]) => void) {
  const { deps } = ctx
  const busy = ref(false)
  const progress = reactive({ current: 0, total: 0 })
  const setProgress = (current: number, total: number) => Object.assign(progress, { current, total })

  const pipeline = createImportPipeline({
    photos: deps.db.photos,
    addPhotos: (records) => addPhotoRecords(records, { db: deps.db, thumbs: thumbDb }),
    // a no-op progress callback makes the read go in slices of 1,000 with a frame between them
    readAccountPhotos: (uid) => readAccountPhotos(deps.db, uid, () => {}, deps.yieldToPage ?? frameYield),
    extFromFileName,
    // The host reads, hashes, copies and draws the files.
    ingest: ingestIntoLibrary,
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

  /** Puts library photos the run linked into albums into the notes batch (fresh records, in id order after it). */
  async function appendToNotesBatch(ids: readonly number[]): Promise<void> {
    const uid = ctx.userId()
    const notes = deps.notes
    if (uid === null || !notes || !ids.length) return
    const fresh = (await deps.db.photos.where('id').anyOf([...ids]).toArray()).filter((r) => r.userId === uid)
    if (!fresh.length) return
    const byId = new Map(fresh.map((r) => [r.id, r]))
    const batch = notes.get().map((entry) => {
      const replacement = byId.get(entry.id)
      if (replacement) byId.delete(entry.id)
      return replacement ?? entry
    })
    const added = [...byId.values()].sort((a, b) => a.id - b.id)
    notes.set([...batch, ...added])
    await notes.persist()
  }

  /** The views after a run, refreshed once: the open album, the album list, the library, the notes batch. */
  async function refreshAfterRun(outcome: ImportRunOutcome, startedInNotes: boolean) {
    if (!outcome.newImages.length && outcome.linked === 0) return
    if (outcome.newImages.length) await deps.reloadAlbumPhotos(deps.openAlbumId.value)
    await ctx.reloadAlbumsAndLibrary()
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
    const uid = ctx.userId()
    if (uid === null || paths.length === 0 || quitting) return emptyImportResult()
    let outcome: ImportRunOutcome
    busy.value = true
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
      busy.value = false
    }
    const explicitAlbums = Array.isArray(options.albumIds)
    if (outcome.libraryDuplicates.length && !explicitAlbums && !options.deferDuplicatePrompt) {
      offerDuplicates([...outcome.libraryDuplicates])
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

  const sources = createImportSources({
    requireLogin: () => deps.requireLogin(),
    openFiles: (o) => openFiles(o),
    openFolder: (o) => openFolder(o),
    scanImageFolders: (folder) => scanImageFolders(folder),
    importPathsIfLoggedIn: async (paths, options) => {
      if (!deps.requireLogin() || !paths.length) return emptyImportResult()
      return importPaths(paths, options)
    },
    setBusy: (value) => (busy.value = value),
    setProgress,
    showToast: (m) => deps.showToast(m),
  })

  /** Picks files or a folder (by the import menu's key) and imports them; why not, when no run took place. */
  const runSource = (key: string, options?: SourceOptions): Promise<Result<ImportResult>> =>
    key === IMPORT_SOURCE.FOLDER ? sources.pickAndImportFolder(options) : sources.pickAndImportFiles(options)

  return { busy, progress, importPaths, finishBeforeQuit, runSource }
}

export type ImportRunner = ReturnType<typeof useImportRunner>
