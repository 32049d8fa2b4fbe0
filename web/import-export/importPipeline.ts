import {
  emptyImportResult,
  normalizeIdList,
  type ImportedPhoto,
  type ImportOptions,
  type ImportResult,
  type LibraryDuplicate,
} from './importResult'
import { baseNameOf, imageMimeFromPath, isImportablePath } from './pathHelpers'
import { THUMB_MAX_EDGE, THUMB_VERSION } from '../store/thumbnails'

/** The slice of the photos table the pipeline uses (a Dexie table satisfies it). */
export interface PhotoTableLike {
  where(index: string): {
    equals(value: unknown): { toArray(): Promise<ImportedPhoto[]> }
    anyOf(values: unknown[]): { toArray(): Promise<ImportedPhoto[]> }
  }
  get(id: number): Promise<ImportedPhoto | undefined>
  update(id: number, changes: Partial<ImportedPhoto>): Promise<number>
  bulkAdd(records: ImportedPhoto[], options: { allKeys: true }): Promise<unknown>
}

export interface NotesBatchAccess {
  get(): ImportedPhoto[]
  set(list: ImportedPhoto[]): void
  persist(): Promise<void> | void
}

export interface ImportPipelineDeps {
  photos: PhotoTableLike
  /** All photo records of the account in id order; read in slices so the page keeps painting. */
  readAccountPhotos?(userId: number): Promise<ImportedPhoto[]>
  getUserId(): number | null
  getOpenAlbumId(): number | string
  getActiveView(): string
  requireLogin(): boolean
  setBusy(busy: boolean): void
  setProgress(current: number, total: number): void
  clearSelection(): void
  readBytes(path: string): Promise<Uint8Array>
  sha256Hex(bytes: Uint8Array): Promise<string>
  writeOriginal(input: { hash: string; ext: string; bytes: Uint8Array }): Promise<string>
  extFromFileName(name: string): string
  makeThumbnail(file: Blob): Promise<Blob>
  /** Reloads the open album's photos and shows them. */
  reloadOpenAlbum(albumId: number | string): Promise<void>
  loadAlbums(): Promise<void>
  refreshLibrary(options: { force: boolean }): Promise<unknown>
  notes?: NotesBatchAccess
  openDuplicatesPrompt(list: LibraryDuplicate[]): void
  showToast(message: string): void
  /** Lets the page paint between photos. */
  yieldToPage(): Promise<void>
}

const NOTES_VIEW = 'editor'

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

function wrapAsFile(bytes: Uint8Array, name: string, type: string): Blob {
  const parts = [bytes as Uint8Array<ArrayBuffer>]
  return typeof File === 'function' ? new File(parts, name, { type }) : new Blob(parts, { type })
}

function formatOf(name: string): string {
  return name.slice(name.lastIndexOf('.') + 1).toUpperCase()
}

export function createImportPipeline(deps: ImportPipelineDeps) {
  /** Working counters of one run. */
  interface RunState {
    originalFailed: number
    firstReason: string
  }

  const noteOriginalFailure = (run: RunState, error?: unknown) => {
    run.originalFailed += 1
    if (error !== undefined && !run.firstReason) run.firstReason = errorMessage(error)
  }

  /** Gives a record without an original copy the copy from later bytes of the same content. */
  async function fillMissingOriginal(
    run: RunState,
    record: ImportedPhoto,
    hash: string,
    fileName: string,
    bytes: Uint8Array,
  ): Promise<void> {
    if (record.original_path) return
    let relPath: string
    try {
      relPath = await deps.writeOriginal({ hash, ext: deps.extFromFileName(fileName), bytes })
    } catch (error) {
      console.error('原图写入失败', error)
      noteOriginalFailure(run, error)
      return
    }
    if (!relPath) {
      noteOriginalFailure(run)
      return
    }
    if (record.id !== undefined && record.id !== null) {
      try {
        await deps.photos.update(record.id, { original_path: relPath })
      } catch (error) {
        console.error('补写原图路径失败', error)
        noteOriginalFailure(run, error)
        return
      }
    }
    record.original_path = relPath
  }

  async function mergeDuplicatesIntoAlbums(ids: unknown[], albumIds: unknown[]): Promise<number> {
    const albums = normalizeIdList(albumIds)
    const photoIds = (Array.isArray(ids) ? ids : []).filter((id) => id !== null && id !== undefined)
    if (!albums.length || !photoIds.length) return 0
    const userId = deps.getUserId()
    let changed = 0
    for (const id of photoIds) {
      try {
        const record = await deps.photos.get(Number(id))
        if (!record || Number(record.userId) !== Number(userId)) continue
        const before = normalizeIdList(record.albumIds)
        const next = normalizeIdList([...before, ...albums])
        if (next.length === before.length) continue
        await deps.photos.update(Number(id), { albumIds: next })
        changed += 1
      } catch (error) {
        console.error('重复照片并入相册失败', error)
      }
    }
    return changed
  }

  async function appendToNotesBatch(ids: unknown[]): Promise<void> {
    const userId = deps.getUserId()
    const notes = deps.notes
    if (userId === null || !notes) return
    const wanted = normalizeIdList((Array.isArray(ids) ? ids : []).filter((id) => id !== null && id !== undefined))
    if (!wanted.length) return
    const fresh = (await deps.photos.where('id').anyOf(wanted).toArray()).filter(
      (r) => Number(r.userId) === Number(userId),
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

  const readAccount = (userId: number): Promise<ImportedPhoto[]> =>
    deps.readAccountPhotos ? deps.readAccountPhotos(userId) : deps.photos.where('userId').equals(userId).toArray()

  async function importPaths(paths: string[], options: ImportOptions = {}): Promise<ImportResult> {
    const startedInNotes = deps.getActiveView() === NOTES_VIEW
    const userId = deps.getUserId()
    if (userId === null || !Array.isArray(paths) || paths.length === 0) return emptyImportResult()

    const explicitAlbums = Array.isArray(options.albumIds) ? normalizeIdList(options.albumIds) : null
    const newRecords: ImportedPhoto[] = []
    const batch = new Map<string, ImportedPhoto>()
    const libraryDuplicates: LibraryDuplicate[] = []
    const run: RunState = { originalFailed: 0, firstReason: '' }
    let failed = 0
    let batchDuplicates = 0

    deps.setBusy(true)
    try {
      deps.setProgress(0, paths.length)
      deps.clearSelection()

      const hashIndex = new Map<string, ImportedPhoto>()
      for (const record of await readAccount(userId)) {
        if (typeof record.hash === 'string' && record.hash) hashIndex.set(record.hash, record)
      }

      const openAlbum = deps.getOpenAlbumId()
      const albumsForNew = (): number[] => {
        if (explicitAlbums) return [...explicitAlbums]
        return openAlbum === 'all' ? [] : normalizeIdList([openAlbum])
      }

      // At most one thumbnail is in flight: the worker makes it while the next
      // file is read, hashed and stored. A file whose content equals the one
      // in flight waits for it, so the outcome is that of one file at a time.
      let pending: { path: string; hash: string; record: ImportedPhoto; thumb: Promise<Blob> } | null = null
      const settle = async () => {
        if (!pending) return
        const { path, hash, record, thumb } = pending
        pending = null
        try {
          record.thumb = await thumb
          record.thumbMime = record.thumb.type
          newRecords.push(record)
          batch.set(hash, record)
        } catch (error) {
          console.error('读取失败', path, error)
          failed += 1
        }
      }

      for (let i = 0; i < paths.length; i += 1) {
        const path = paths[i]
        if (isImportablePath(path)) {
          try {
            const bytes = await deps.readBytes(path)
            const mime = imageMimeFromPath(path)
            const name = baseNameOf(path)
            const file = wrapAsFile(bytes, name, mime)
            const hash = await deps.sha256Hex(bytes)
            if (pending?.hash === hash) await settle()

            const earlier = batch.get(hash)
            const known = earlier ? undefined : hashIndex.get(hash)
            if (earlier) {
              await fillMissingOriginal(run, earlier, hash, name, bytes)
              batchDuplicates += 1
            } else if (known) {
              await fillMissingOriginal(run, known, hash, name, bytes)
              if (!libraryDuplicates.some((d) => d.id === known.id)) {
                libraryDuplicates.push({ hash, id: Number(known.id) })
              }
            } else {
              let originalPath = ''
              try {
                originalPath = await deps.writeOriginal({ hash, ext: deps.extFromFileName(name), bytes })
              } catch (error) {
                console.error('原图写入失败', error)
                noteOriginalFailure(run, error)
              }
              const thumb = deps.makeThumbnail(file)
              thumb.catch(() => {}) // reported when it is settled
              const record: ImportedPhoto = {
                userId,
                name,
                rawSize: bytes.byteLength,
                format: formatOf(name),
                thumb: file,
                hash,
                original_path: originalPath || '',
                thumbVersion: THUMB_VERSION,
                thumbMaxEdge: THUMB_MAX_EDGE,
                thumbMime: '',
                date: '',
                location: '',
                people: '',
                event: '',
                albumIds: albumsForNew(),
                isProcessed: false,
              }
              // the previous new file first, so records keep the order of the paths
              await settle()
              pending = { path, hash, record, thumb }
            }
          } catch (error) {
            console.error('读取失败', path, error)
            failed += 1
          }
        }
        deps.setProgress(i + 1, paths.length)
        // Give the page a frame between files so the progress stays live.
        await deps.yieldToPage()
      }
      await settle()

      if (newRecords.length) {
        const keys = await deps.photos.bulkAdd(newRecords, { allKeys: true })
        if (Array.isArray(keys) && keys.length === newRecords.length) {
          newRecords.forEach((record, index) => (record.id = Number(keys[index])))
        } else {
          const idByHash = new Map<string, number>()
          for (const record of await readAccount(userId)) {
            if (record.hash) idByHash.set(record.hash, Number(record.id))
          }
          for (const record of newRecords) {
            const id = idByHash.get(record.hash)
            if (id !== undefined) record.id = id
          }
        }
        await deps.reloadOpenAlbum(deps.getOpenAlbumId())
        await deps.loadAlbums()
        await deps.refreshLibrary({ force: true })
        if (startedInNotes && deps.notes) {
          deps.notes.set([...deps.notes.get(), ...newRecords])
          await deps.notes.persist()
        }
      }
    } finally {
      deps.setBusy(false)
    }

    let linked = 0
    if (libraryDuplicates.length) {
      if (explicitAlbums) {
        linked = await mergeDuplicatesIntoAlbums(
          libraryDuplicates.map((d) => d.id),
          explicitAlbums,
        )
        if (linked > 0) {
          await deps.loadAlbums()
          await deps.refreshLibrary({ force: true })
          if (deps.getActiveView() === NOTES_VIEW) await appendToNotesBatch(libraryDuplicates.map((d) => d.id))
        }
      } else if (!options.deferDuplicatePrompt) {
        deps.openDuplicatesPrompt([...libraryDuplicates])
      }
    }

    if (run.originalFailed > 0) {
      deps.showToast(
        `有 ${run.originalFailed} 张原图没能写入原图副本，照片仍可正常查看；重新导入同一批即可补齐` +
          (run.firstReason ? `（原因：${run.firstReason}）` : ''),
      )
    }
    if (batchDuplicates > 0) {
      deps.showToast(`同一批里有 ${batchDuplicates} 张照片内容重复，已只收一次`)
    }

    return {
      newImages: newRecords,
      duplicates: libraryDuplicates.map((d) => d.id),
      failed,
      linked,
      originalFailed: run.originalFailed,
      batchDuplicates,
    }
  }

  async function importPathsIfLoggedIn(paths: string[], options: ImportOptions = {}): Promise<ImportResult> {
    if (!deps.requireLogin()) return emptyImportResult()
    if (!Array.isArray(paths) || paths.length === 0) return emptyImportResult()
    return importPaths(paths, options)
  }

  return { importPaths, importPathsIfLoggedIn, mergeDuplicatesIntoAlbums, appendToNotesBatch }
}

export type ImportPipeline = ReturnType<typeof createImportPipeline>
