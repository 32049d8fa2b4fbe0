// One import run: the host reads, hashes and stores each file; the run adds the new photos in
// one bulk add and merges library duplicates into explicitly chosen albums.
// It knows nothing of the screen: the caller shows progress, refreshes views
// and reports the outcome.
import type { ImportOptions, ImportResult, LibraryDuplicate } from './importResult'
import { baseNameOf, isImportablePath } from './pathHelpers'
import { normalizeIdList, withFreshThumb, writeAlbumMembership, type NewPhotoRecord, type PhotoRecord } from '../store'
import { THUMB_MAX_EDGE, THUMB_MIME, THUMB_VERSION } from '../store'
import { readableName, type IngestResult } from '../shell'
import { reasonOf } from './importTexts'

/** The slice of the photos table the pipeline uses (a Dexie table satisfies it). */
export interface PhotoTableLike {
  where(index: string): {
    equals(value: number): { toArray(): Promise<PhotoRecord[]> }
    anyOf(values: readonly string[]): { toArray(): Promise<PhotoRecord[]> }
  }
  get(id: number): Promise<PhotoRecord | undefined>
  update(id: number, changes: Partial<PhotoRecord>): Promise<number>
}

export interface ImportPipelineDeps {
  photos: PhotoTableLike
  /** Adds the new records in one go (their thumbnails go to the thumbnail store); resolves to their ids in order. */
  addPhotos(records: NewPhotoRecord[]): Promise<readonly number[] | void>
  /** All photo records of the account in id order; read in slices so the page keeps painting. */
  readAccountPhotos?(userId: number): Promise<PhotoRecord[]>
  extFromFileName(name: string): string
  /**
   * The host's import engine: it reads, hashes, stores the original copy and
   * makes the thumbnail of each file, and yields the outcomes in the order of
   * the paths.
   */
  ingest(paths: string[], exts: string[]): AsyncIterator<IngestResult>
  /** Lets the page paint between photos. */
  yieldToPage(): Promise<void>
}

/** What one run needs to know from its caller. */
export interface ImportRun {
  userId: number
  /** The album open now ("all" for the library); new photos join it unless albums were chosen. */
  openAlbumId(): number | 'all'
  onProgress(current: number, total: number): void
  /** Asked before each photo: true ends the run there, keeping the photos done so far. */
  stopRequested?(): boolean
}

export interface ImportRunOutcome extends ImportResult {
  /** Photos whose content the library already held, each once. */
  libraryDuplicates: LibraryDuplicate[]
  /** The run ended early on request. */
  stopped: boolean
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

function formatOf(name: string): string {
  return name.slice(name.lastIndexOf('.') + 1).toUpperCase()
}

/** One file's content as the host read, hashed and stored it. */
interface FileTake {
  hash: string
  size: number
  thumb: Blob
  /** Where the host stored the original copy: its relative path, "" when none. */
  original(): Promise<string>
}

/** The host's outcome for one file as a take; a file it could not take throws its error. */
function hostTake(result: IngestResult): FileTake {
  if (!result.ok) throw new Error(result.message)
  const thumb = new Blob([result.thumb as Uint8Array<ArrayBuffer>], { type: THUMB_MIME })
  return {
    hash: result.hash,
    size: result.size,
    thumb,
    original: async () => {
      if (result.originalError) throw new Error(result.originalError)
      return result.originalPath
    },
  }
}

export function createImportPipeline(deps: ImportPipelineDeps) {
  /** Working counters of one run. */
  interface RunState {
    originalFailed: number
    firstReason: string
  }

  const noteOriginalFailure = (run: RunState, error?: unknown) => {
    run.originalFailed += 1
    if (error !== undefined && !run.firstReason) run.firstReason = reasonOf(errorMessage(error))
  }

  /** Gives a record without an original copy the copy from later bytes of the same content. */
  async function fillMissingOriginal(run: RunState, record: NewPhotoRecord, take: FileTake): Promise<void> {
    if (record.original_path) return
    let relPath: string
    try {
      relPath = await take.original()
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
        // The thumbnail goes back as a fresh copy, or the tiles showing it break.
        const stored = await deps.photos.get(record.id)
        await deps.photos.update(record.id, await withFreshThumb({ original_path: relPath }, stored))
      } catch (error) {
        console.error('补写原图路径失败', error)
        noteOriginalFailure(run, error)
        return
      }
    }
    record.original_path = relPath
  }

  async function mergeDuplicatesIntoAlbums(userId: number, ids: number[], albumIds: number[]): Promise<number> {
    if (!albumIds.length || !ids.length) return 0
    const entries = await writeAlbumMembership(deps.photos, userId, ids, albumIds, { failureLog: '重复照片并入相册失败' })
    return entries.filter((e) => e.status === 'changed').length
  }

  const readAccount = (userId: number): Promise<PhotoRecord[]> =>
    deps.readAccountPhotos ? deps.readAccountPhotos(userId) : deps.photos.where('userId').equals(userId).toArray()

  /** Ids of freshly added records by their hashes, when the bulk add gave no key list. */
  async function findIdsByHash(userId: number, records: NewPhotoRecord[]): Promise<void> {
    const rows = await deps.photos.where('hash').anyOf(records.map((r) => r.hash)).toArray()
    const idByHash = new Map<string, number>()
    rows
      .filter((r) => r.userId === userId && r.hash)
      .sort((a, b) => a.id - b.id)
      .forEach((r) => idByHash.set(r.hash, r.id))
    for (const record of records) {
      const id = idByHash.get(record.hash)
      if (id !== undefined) record.id = id
    }
  }

  async function importPaths(paths: string[], runInfo: ImportRun, options: ImportOptions = {}): Promise<ImportRunOutcome> {
    const userId = runInfo.userId
    const explicitAlbums = Array.isArray(options.albumIds) ? normalizeIdList(options.albumIds) : null
    const newRecords: NewPhotoRecord[] = []
    const batch = new Map<string, NewPhotoRecord>()
    const libraryDuplicates: LibraryDuplicate[] = []
    const run: RunState = { originalFailed: 0, firstReason: '' }
    let failed = 0
    let batchDuplicates = 0
    let stopped = false

    const hashIndex = new Map<string, PhotoRecord>()
    for (const record of await readAccount(userId)) {
      if (typeof record.hash === 'string' && record.hash) hashIndex.set(record.hash, record)
    }

    const openAlbum = runInfo.openAlbumId()
    const albumsForNew = (): number[] => {
      if (explicitAlbums) return [...explicitAlbums]
      return openAlbum === 'all' ? [] : [openAlbum]
    }

    // The host works ahead on its threads; its outcomes come in the order of the paths.
    const importable = paths.filter((p) => isImportablePath(p))
    const hostResults = importable.length
      ? deps.ingest(importable, importable.map((p) => deps.extFromFileName(baseNameOf(p))))
      : null
    const nextHostTake = async (): Promise<FileTake> => {
      const step = await hostResults!.next()
      if (step.done) throw new Error('宿主未能完成这次调用')
      return hostTake(step.value)
    }

    try {
      for (let i = 0; i < paths.length; i += 1) {
        if (runInfo.stopRequested?.()) {
          stopped = true
          break
        }
        const path = paths[i]
        if (isImportablePath(path)) {
          try {
            // Bytes of the name that are not UTF-8 are stored as the user reads them.
            const name = readableName(baseNameOf(path))
            const take = await nextHostTake()
            const hash = take.hash

            const earlier = batch.get(hash)
            const known = earlier ? undefined : hashIndex.get(hash)
            if (earlier) {
              await fillMissingOriginal(run, earlier, take)
              batchDuplicates += 1
            } else if (known) {
              await fillMissingOriginal(run, known, take)
              if (!libraryDuplicates.some((d) => d.id === known.id)) {
                libraryDuplicates.push({ hash, id: known.id })
              }
            } else {
              let originalPath = ''
              try {
                originalPath = await take.original()
              } catch (error) {
                console.error('原图写入失败', error)
                noteOriginalFailure(run, error)
              }
              const record: NewPhotoRecord = {
                userId,
                name,
                rawSize: take.size,
                format: formatOf(name),
                thumb: take.thumb,
                hash,
                original_path: originalPath || '',
                thumbVersion: THUMB_VERSION,
                thumbMaxEdge: THUMB_MAX_EDGE,
                thumbMime: take.thumb.type,
                date: '',
                location: '',
                people: '',
                event: '',
                albumIds: albumsForNew(),
                isProcessed: false,
              }
              newRecords.push(record)
              batch.set(hash, record)
            }
          } catch (error) {
            console.error('读取失败', path, error)
            failed += 1
          }
        }
        runInfo.onProgress(i + 1, paths.length)
        // Give the page a frame between files so the progress stays live.
        await deps.yieldToPage()
      }
    } finally {
      await hostResults?.return?.(undefined)
    }

    if (newRecords.length) {
      const keys = await deps.addPhotos(newRecords)
      if (Array.isArray(keys) && keys.length === newRecords.length) {
        newRecords.forEach((record, index) => (record.id = keys[index]))
      } else {
        await findIdsByHash(userId, newRecords)
      }
    }

    const linked =
      explicitAlbums && libraryDuplicates.length
        ? await mergeDuplicatesIntoAlbums(
            userId,
            libraryDuplicates.map((d) => d.id),
            explicitAlbums,
          )
        : 0

    return {
      // every record has its id now, unless the bulk add lost it
      newImages: newRecords.filter((r): r is PhotoRecord => r.id !== undefined),
      duplicates: libraryDuplicates.map((d) => d.id),
      failed,
      linked,
      originalFailed: run.originalFailed,
      batchDuplicates,
      libraryDuplicates,
      originalFailureReason: run.firstReason,
      stopped,
    }
  }

  return { importPaths }
}

/** The result record of a run, without what only the caller's reporting needs. */
export function resultOf(outcome: ImportRunOutcome): ImportResult {
  const { newImages, duplicates, failed, linked, originalFailed, originalFailureReason, batchDuplicates } = outcome
  return { newImages, duplicates, failed, linked, originalFailed, originalFailureReason, batchDuplicates }
}
