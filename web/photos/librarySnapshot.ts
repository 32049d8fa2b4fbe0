// The in-memory copy of every photo record of the logged-in account (the
// library snapshot) and the account's album list with photo counts. The
// snapshot is a shallow reference to a plain array: with tens of thousands of
// records, deep reactivity would make every change slow. It is replaced as a
// whole, never mutated in place.
import { ref, shallowRef } from 'vue'
import { photoFromDb, type AlbumRecord, type AppDb, type PhotoRecord } from '../store'
import { albumPhotoCounts } from './photoList'

/** Records per read step: photo records are plain data, so a step takes a few milliseconds. */
export const LIBRARY_LOAD_CHUNK = 1000

/** The performance mark set whenever a snapshot has been read and applied. */
export const SNAPSHOT_LOADED_MARK = 'moravel:snapshot-loaded'

export type ProgressFn = (loaded: number, total: number) => void

/** Resolves after the next animation frame and one macrotask (a macrotask alone without frames). */
export function frameYield(): Promise<void> {
  return new Promise((resolve) => {
    const macro = () => setTimeout(resolve, 0)
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(macro)
    else macro()
  })
}

export const macrotask = (): Promise<void> => new Promise((r) => setTimeout(r, 0))

/** Time a load may keep running between two animation frames. */
export const FRAME_BUDGET_MS = 12

/**
 * A yield for one long load: a zero-delay timer while the current frame still
 * has room, the next animation frame once the steps since the last one have
 * used about a frame's time. Waiting a whole frame after every step of 200
 * records would stretch 50,000 photos over 250 frames (four seconds) although
 * each step takes a millisecond; the page still paints at least every
 * `budgetMs` of work.
 */
export function frameBudgetYield(budgetMs = FRAME_BUDGET_MS, now: () => number = () => performance.now()): () => Promise<void> {
  let frameStart = now()
  return async () => {
    if (now() - frameStart < budgetMs) return macrotask()
    await frameYield()
    frameStart = now()
  }
}

/** Range reads kept in flight while the page works through the earlier ones. */
export const READS_IN_FLIGHT = 4

// Rows as stored: each is checked once (photoFromDb) as it is kept.
type Slices = AsyncGenerator<unknown[], void, undefined>

/**
 * The table in steps of `LIBRARY_LOAD_CHUNK` consecutive ids, read as key
 * ranges with `READS_IN_FLIGHT` of them running at once (IndexedDB answers
 * them side by side, so the read takes about two thirds of the time of one
 * step after the other).
 */
async function* rangeSlices(db: AppDb, first: number, last: number): Slices {
  const steps = Math.floor((last - first) / LIBRARY_LOAD_CHUNK) + 1
  const read = (i: number) => {
    const lower = first + i * LIBRARY_LOAD_CHUNK
    const p = db.photos.where(':id').between(lower, lower + LIBRARY_LOAD_CHUNK, true, false).toArray()
    // a failed step is reported once, where it is awaited
    p.catch(() => {})
    return p
  }
  const pending: Promise<unknown[]>[] = []
  let next = 0
  while (next < Math.min(steps, READS_IN_FLIGHT)) pending.push(read(next++))
  while (pending.length) {
    const slice = await pending.shift()!
    if (next < steps) pending.push(read(next++))
    yield slice
  }
}

/** The table in steps of `LIBRARY_LOAD_CHUNK` records, each read starting after the last key of the one before. */
async function* cursorSlices(db: AppDb): Slices {
  const readAfter = (after: number | null): Promise<{ id: number }[]> =>
    (after === null ? db.photos.toCollection() : db.photos.where(':id').above(after)).limit(LIBRARY_LOAD_CHUNK).toArray()
  // The next step's read is already running while the page renders.
  let pending = readAfter(null)
  for (;;) {
    const slice = await pending
    const last = slice.length === LIBRARY_LOAD_CHUNK ? slice[slice.length - 1].id : null
    if (last !== null) pending = readAfter(last)
    yield slice
    if (last === null) return
  }
}

/**
 * All photo records of one account in id order, read in steps of 1,000 with
 * a yield between steps (by default a zero-delay timer), even without a
 * progress callback: one read of tens of thousands of records would hold the
 * page still for seconds. The default never waits for an animation frame:
 * while the GPU stack is busy (a software renderer compiling shaders at
 * start) a frame may not come for seconds, and the load would wait with it.
 * The steps walk the table in primary-key order and keep the account's
 * records. Listing the keys of the `userId` index instead costs WebKit close
 * to a second per 5,000 photos, while counting them is cheap. Where the ids
 * are dense (the usual case: records are rarely deleted), the steps are id
 * ranges read several at once; where they are sparse, ranges would mostly be
 * empty, and each step starts after the last key of the one before.
 */
export async function readAccountPhotos(
  db: AppDb,
  userId: number,
  onProgress?: ProgressFn,
  yieldFn: () => Promise<void> = macrotask,
): Promise<PhotoRecord[]> {
  const [total, stored, first, last] = await Promise.all([
    db.photos.where('userId').equals(userId).count(),
    db.photos.count(),
    db.photos.orderBy(':id').limit(1).primaryKeys(),
    db.photos.orderBy(':id').reverse().limit(1).primaryKeys(),
  ])
  if (!total) {
    onProgress?.(0, 0)
    return []
  }
  const kept: PhotoRecord[] = []
  onProgress?.(0, total)
  const [lo, hi] = [first[0], last[0]]
  const dense = typeof lo === 'number' && typeof hi === 'number' && hi - lo + 1 <= 2 * Math.max(stored, LIBRARY_LOAD_CHUNK)
  const slices = dense ? rangeSlices(db, lo, hi) : cursorSlices(db)
  for await (const slice of slices) {
    for (const row of slice) {
      const rec = photoFromDb(row)
      if (rec && rec.userId === userId) kept.push(rec)
    }
    onProgress?.(kept.length, total)
    await yieldFn()
  }
  return kept
}

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now())

function markLoaded(photos: number, readMs: number): void {
  try {
    performance.clearMarks(SNAPSHOT_LOADED_MARK)
    performance.mark(SNAPSHOT_LOADED_MARK, { detail: { photos, readMs } })
  } catch {
    // marks are for measuring only
  }
}

export interface LibrarySnapshotOptions {
  db: AppDb
  currentUserId: () => number | null | undefined
  /** releases every cached photo thumbnail URL and album cover URL */
  releaseAllUrls?: () => void
  /** releases the cover URLs of the album list before it is replaced */
  releaseCoverUrls?: () => void
  yieldFn?: () => Promise<void>
  /** runs after a refresh with the reloaded list (the album view re-derives from it) */
  onApply?: (list: PhotoRecord[]) => void
  /** runs after the album list changed (the search drops filters of gone albums) */
  onAlbumsLoaded?: (albums: AlbumRecord[]) => void
}

export interface LoadOptions {
  force?: boolean
  onProgress?: ProgressFn
}

export function useLibrarySnapshot(options: LibrarySnapshotOptions) {
  const { db } = options
  const userId = (): number | null => options.currentUserId() ?? null

  const snapshot = shallowRef<PhotoRecord[]>([])
  const libraryTotal = ref(0)
  const albums = shallowRef<AlbumRecord[]>([])
  /** A read of the records is running (the home totals stand still meanwhile). */
  const snapshotLoading = ref(false)

  // Not reactive: bookkeeping of the running load.
  let generation = 0
  let loaded = false
  let owner: number | null = null
  let inFlight: { user: number; promise: Promise<PhotoRecord[]> } | null = null

  function invalidateLibrarySnapshot() {
    generation++
    inFlight = null
    owner = null
    loaded = false
    snapshotLoading.value = false
    options.releaseAllUrls?.()
    snapshot.value = []
  }

  async function loadLibrarySnapshot(opts: LoadOptions = {}): Promise<PhotoRecord[]> {
    const user = userId()
    if (user == null) {
      invalidateLibrarySnapshot()
      return []
    }
    if (!opts.force && loaded && owner === user) {
      const n = snapshot.value.length
      opts.onProgress?.(n, n)
      return snapshot.value
    }
    if (!opts.force && inFlight && inFlight.user === user) return inFlight.promise
    if (opts.force && inFlight && inFlight.user === user) {
      try {
        await inFlight.promise
      } catch {
        /* the forced reload goes on regardless */
      }
      if (userId() !== user) return snapshot.value
    }
    const gen = ++generation
    owner = user
    loaded = false
    const promise = (async () => {
      // The total is known from the first count: the home count-up runs while the records arrive.
      const progress: ProgressFn = (done, total) => {
        if (done === 0 && gen === generation && userId() === user) libraryTotal.value = total
        opts.onProgress?.(done, total)
      }
      const readStart = now()
      snapshotLoading.value = true
      let list: PhotoRecord[]
      try {
        list = await readAccountPhotos(db, user, progress, options.yieldFn)
      } finally {
        if (gen === generation) snapshotLoading.value = false
      }
      if (gen !== generation || userId() !== user) return snapshot.value
      const readMs = now() - readStart
      snapshot.value = list
      libraryTotal.value = list.length
      loaded = true
      markLoaded(list.length, readMs)
      return list
    })()
    const marker = { user, promise }
    inFlight = marker
    const clear = () => {
      if (inFlight === marker) inFlight = null
    }
    promise.then(clear, clear)
    return promise
  }

  function withCounts(list: AlbumRecord[], photos: readonly PhotoRecord[]): AlbumRecord[] {
    const counts = albumPhotoCounts(photos)
    return list.map((a) => ({ ...a, photoCount: counts.get(a.id) ?? 0 }))
  }

  async function refreshLibrary(opts: LoadOptions = {}): Promise<PhotoRecord[]> {
    if (userId() == null) {
      invalidateLibrarySnapshot()
      return []
    }
    const list = await loadLibrarySnapshot({ force: opts.force ?? true, onProgress: opts.onProgress })
    if (userId() != null) {
      libraryTotal.value = list.length
      albums.value = withCounts(albums.value, list)
      options.onApply?.(list)
    }
    return list
  }

  async function loadAlbums(): Promise<void> {
    const user = userId()
    if (user == null) {
      options.releaseCoverUrls?.()
      albums.value = []
      libraryTotal.value = 0
      options.onAlbumsLoaded?.([])
      return
    }
    const rows = await db.albums.where('userId').equals(user).toArray()
    rows.sort((a, b) => a.id - b.id)
    options.releaseCoverUrls?.()
    const list = await loadLibrarySnapshot()
    if (userId() !== user) return
    albums.value = withCounts(rows, list)
    libraryTotal.value = list.length
    options.onAlbumsLoaded?.(albums.value)
  }

  async function countLibraryPhotos(): Promise<void> {
    const user = userId()
    libraryTotal.value = user == null ? 0 : await db.photos.where('userId').equals(user).count()
  }

  return {
    snapshot,
    libraryTotal,
    albums,
    snapshotLoading,
    loadLibrarySnapshot,
    invalidateLibrarySnapshot,
    refreshLibrary,
    loadAlbums,
    countLibraryPhotos,
    isSnapshotLoadedFor: (user: number | null) => loaded && user != null && owner === user,
  }
}

export type LibrarySnapshot = ReturnType<typeof useLibrarySnapshot>
