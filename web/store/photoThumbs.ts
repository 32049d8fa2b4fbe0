// Photo thumbnails live in a database of their own, keyed by photo id, so that
// the photo records stay plain data: WebKit reads a record that holds a Blob
// several times slower than one that does not, and the library snapshot reads
// every record at start. Tiles read the thumbnails they show, one by one.
//
// Records written before this kept their thumbnail inside (`thumb`). The two
// shapes live side by side: readers take the one inside the record until it
// has been moved, and `moveInlineThumbs` moves them in batches at every start.
// Two databases share no transaction, so each batch copies first, waits for
// the copy to commit, and only then drops `thumb` from the records; a stop
// between the two leaves both copies, and the next run finishes the batch.
import Dexie, { type Table } from 'dexie'
import { appDb, type AppDb, type PhotoRecord } from './db'
import { storableCopy } from './storableBlob'
import { THUMB_MIME } from './thumbnails'

export const THUMB_DB_NAME = 'MoraVelThumbs'
export const THUMB_DB_VERSION = 1
export const THUMB_DB_SCHEMA = { thumbs: 'id' } as const

export interface PhotoThumbRow {
  /** the photo's id in the catalogue */
  id: number
  blob: Blob
}

export type ThumbDb = Dexie & { thumbs: Table<PhotoThumbRow, number> }

export function openThumbDb(name: string = THUMB_DB_NAME): ThumbDb {
  const db = new Dexie(name) as ThumbDb
  db.version(THUMB_DB_VERSION).stores(THUMB_DB_SCHEMA)
  return db
}

/** Declared at page load, opened by Dexie on first use. */
export const thumbDb = openThumbDb()

/** The catalogue and the thumbnail database one call works on (the page's own by default). */
export interface PhotoStores {
  db: AppDb
  thumbs: ThumbDb
}

export const pageStores = (): PhotoStores => ({ db: appDb, thumbs: thumbDb })

const isBlob = (v: unknown): v is Blob => typeof Blob !== 'undefined' && v instanceof Blob

function photoIdOf(v: unknown): number | null {
  if (v === null || v === undefined || v === '' || typeof v === 'object') return null
  const n = Number(v)
  return Number.isFinite(n) ? n : null
}

// ── change notices ────────────────────────────────────────────────────────

type ThumbsChanged = (ids: readonly number[]) => void
const changeListeners = new Set<ThumbsChanged>()

/** Called with the photo ids whose stored thumbnail was written, moved or deleted. */
export function onPhotoThumbsChanged(fn: ThumbsChanged): () => void {
  changeListeners.add(fn)
  return () => changeListeners.delete(fn)
}

function announce(ids: readonly number[]): void {
  if (!ids.length) return
  for (const fn of changeListeners) {
    try {
      fn(ids)
    } catch (e) {
      console.warn('[thumbs] 缩略图变更通知失败', e)
    }
  }
}

// Photos whose inline thumbnail this page moved out (or replaced), with that
// thumbnail's size and type (null: whatever it was). A record read before the
// move still carries that Blob, but WebKit may delete its stored file with the
// rewrite, so such a Blob is no longer read. A record written inline again
// since (a different thumbnail) is read as it is.
const movedOut = new Map<number, { size: number; type: string } | null>()

/** True when the record's own `thumb` is the one to show. */
export function inlineThumbCurrent(record: { id?: unknown; thumb?: unknown }): boolean {
  if (!isBlob(record.thumb)) return false
  const id = photoIdOf(record.id)
  if (id === null || !movedOut.has(id)) return true
  const moved = movedOut.get(id)
  return !!moved && (moved.size !== record.thumb.size || moved.type !== record.thumb.type)
}

// Thumbnail writes of this page run one at a time, so that a batch of the
// conversion never copies an older thumbnail over one set meanwhile.
let writeChain: Promise<unknown> = Promise.resolve()
function exclusive<T>(fn: () => Promise<T>): Promise<T> {
  const run = writeChain.then(fn, fn)
  writeChain = run.catch(() => {}) // the caller of `run` hears its failure; the chain goes on
  return run
}

// ── writers and readers ───────────────────────────────────────────────────

export type NewPhotoRecord = Omit<PhotoRecord, 'id'> & { id?: number }

/**
 * Adds photo records; a `thumb` they carry is stored in the thumbnail
 * database instead of the record. Resolves to the new ids in order. Should
 * the thumbnails fail to store, they go into their records after all (the
 * conversion moves them later), so none is lost.
 */
export async function addPhotoRecords(records: readonly NewPhotoRecord[], stores: PhotoStores = pageStores()): Promise<number[]> {
  if (!records.length) return []
  const thumbs: Array<Blob | null> = []
  const plain = records.map((r) => {
    const { thumb, ...rest } = r as NewPhotoRecord & { thumb?: unknown }
    thumbs.push(isBlob(thumb) ? thumb : null)
    if (isBlob(thumb) && !rest.thumbMime) rest.thumbMime = thumb.type || THUMB_MIME
    return rest as PhotoRecord
  })
  const keys = await stores.db.photos.bulkAdd(plain, { allKeys: true })
  const ids = (keys as unknown[]).map(Number)
  const rows: PhotoThumbRow[] = []
  ids.forEach((id, i) => {
    const blob = thumbs[i]
    if (blob) rows.push({ id, blob })
  })
  if (rows.length) {
    try {
      await exclusive(() => stores.thumbs.thumbs.bulkPut(rows))
    } catch (e) {
      console.warn('[thumbs] 缩略图库写入失败，缩略图暂存在照片记录里', e)
      await stores.db.transaction('rw', stores.db.photos, async () => {
        for (const row of rows) await stores.db.photos.update(row.id, { thumb: row.blob })
      })
    }
    announce(rows.map((r) => r.id))
  }
  return ids
}

/** Stores the photo's thumbnail, replacing the one it had (in either shape). */
export async function setPhotoThumb(id: number, blob: Blob, stores: PhotoStores = pageStores()): Promise<void> {
  const key = photoIdOf(id)
  if (key === null) throw new Error('照片编号无效')
  await exclusive(async () => {
    await stores.thumbs.thumbs.put({ id: key, blob })
    // A thumbnail left inside the record would hide this one, and be moved over it later.
    await stores.db.photos
      .where(':id')
      .equals(key)
      .modify((r) => {
        delete (r as Partial<PhotoRecord>).thumb
        r.thumbMime = blob.type || THUMB_MIME
      })
  })
  movedOut.set(key, null)
  announce([key])
}

/**
 * The photo's thumbnail: the record's own while it still carries one, else
 * the thumbnail database's. Given an id alone, the record is read when the
 * thumbnail database has nothing for it.
 */
export async function readPhotoThumb(idOrRecord: unknown, stores: PhotoStores = pageStores()): Promise<Blob | undefined> {
  const rec = typeof idOrRecord === 'object' && idOrRecord !== null ? (idOrRecord as { id?: unknown; thumb?: unknown }) : null
  if (rec && inlineThumbCurrent(rec)) return rec.thumb as Blob
  const id = photoIdOf(rec ? rec.id : idOrRecord)
  if (id === null) return undefined
  const row = await stores.thumbs.thumbs.get(id)
  if (row && isBlob(row.blob)) return row.blob
  if (!rec) {
    const stored = await stores.db.photos.get(id)
    if (stored && isBlob(stored.thumb)) return stored.thumb
  }
  // moved, but the copy is gone: the record's own is all there is
  return rec && isBlob(rec.thumb) ? rec.thumb : undefined
}

/** The stored thumbnails of these photos, by id; photos without one are left out. */
export async function readPhotoThumbs(ids: readonly number[], stores: PhotoStores = pageStores()): Promise<Map<number, Blob>> {
  const out = new Map<number, Blob>()
  if (!ids.length) return out
  const rows = await stores.thumbs.thumbs.bulkGet([...ids])
  rows.forEach((row, i) => {
    if (row && isBlob(row.blob)) out.set(ids[i], row.blob)
  })
  return out
}

/** Deletes the thumbnails of these photos from the thumbnail database. */
export async function deletePhotoThumbs(ids: readonly unknown[], stores: PhotoStores = pageStores()): Promise<void> {
  const keys = ids.map(photoIdOf).filter((n): n is number => n !== null)
  if (!keys.length) return
  await exclusive(() => stores.thumbs.thumbs.bulkDelete(keys))
  announce(keys)
}

/** Deletes photo records together with their thumbnails. */
export async function deletePhotoRecords(ids: readonly number[], stores: PhotoStores = pageStores()): Promise<void> {
  if (!ids.length) return
  await stores.db.photos.bulkDelete([...ids])
  await deletePhotoThumbs(ids, stores)
}

/**
 * Removes thumbnails whose photo is gone. Thumbnail keys are listed before
 * photo keys: a photo is always added before its thumbnail, so a thumbnail
 * that is listed has its photo among the keys listed after it.
 */
export async function purgeOrphanThumbs(stores: PhotoStores = pageStores()): Promise<number> {
  const thumbIds = (await stores.thumbs.thumbs.toCollection().primaryKeys()) as number[]
  if (!thumbIds.length) return 0
  const photoIds = new Set(await stores.db.photos.toCollection().primaryKeys())
  const gone = thumbIds.filter((id) => !photoIds.has(id))
  if (gone.length) await deletePhotoThumbs(gone, stores)
  return gone.length
}

// ── the conversion ────────────────────────────────────────────────────────

/** Records read per step; a write of 5,000 thumbnails of 15 KB was seen to abort. */
export const THUMB_MOVE_BATCH = 1000

export interface MoveInlineThumbsOptions {
  stores?: PhotoStores
  batchSize?: number
  /** between steps; a timer by default */
  yieldFn?: () => Promise<void>
  /** after the copies of a batch committed, before `thumb` is dropped from its records */
  afterCopy?: (ids: readonly number[]) => Promise<void> | void
  onProgress?: (p: { scanned: number; moved: number }) => void
}

export interface MoveInlineThumbsResult {
  /** records whose thumbnail now lives in the thumbnail database only */
  moved: number
  /** inline thumbnails that could not be read (left where they are) */
  unreadable: number
  /** thumbnails removed because their photo is gone */
  purged: number
}

const timerYield = (): Promise<void> => new Promise((r) => setTimeout(r, 0))

let runningMove: Promise<MoveInlineThumbsResult> | null = null

/**
 * Moves every thumbnail still kept inside a photo record into the thumbnail
 * database, then purges thumbnails of photos that are gone. Safe to run at
 * any start and to stop anywhere: a thumbnail leaves its record only after
 * its copy committed. One run at a time; a second call joins the first.
 */
export function moveInlineThumbs(options: MoveInlineThumbsOptions = {}): Promise<MoveInlineThumbsResult> {
  if (runningMove) return runningMove
  runningMove = runMove(options).finally(() => {
    runningMove = null
  })
  return runningMove
}

async function runMove(options: MoveInlineThumbsOptions): Promise<MoveInlineThumbsResult> {
  const stores = options.stores ?? pageStores()
  const { db } = stores
  const size = Math.max(1, Math.floor(Number(options.batchSize) || THUMB_MOVE_BATCH))
  const yieldFn = options.yieldFn ?? timerYield
  let after: number | null = null
  let scanned = 0
  let moved = 0
  let unreadable = 0
  for (;;) {
    const from = after
    const slice: PhotoRecord[] = await (from === null ? db.photos.toCollection() : db.photos.where(':id').above(from)).limit(size).toArray()
    if (!slice.length) break
    after = slice[slice.length - 1].id
    scanned += slice.length
    const inline = slice.filter((r) => isBlob(r.thumb))
    if (inline.length) {
      const done = await exclusive(async () => {
        // Fresh bytes: the copy must not share a stored file with the record it leaves.
        const copies = await Promise.all(inline.map((r) => storableCopy(r.thumb)))
        const rows: PhotoThumbRow[] = []
        const sizes = new Map<number, Blob>()
        inline.forEach((r, i) => {
          const copy = copies[i]
          if (!copy) {
            unreadable += 1
            return
          }
          rows.push({ id: r.id, blob: copy })
          sizes.set(r.id, copy)
        })
        if (!rows.length) return []
        await stores.thumbs.thumbs.bulkPut(rows)
        const ids = rows.map((r) => r.id)
        await options.afterCopy?.(ids)
        const dropped: number[] = []
        await db.transaction('rw', db.photos, async () => {
          const current = await db.photos.bulkGet(ids)
          const next: PhotoRecord[] = []
          current.forEach((cur, i) => {
            const copy = sizes.get(ids[i])!
            // A record rewritten since it was read keeps its (newer) thumbnail for the next run.
            if (!cur || !isBlob(cur.thumb) || cur.thumb.size !== copy.size || cur.thumb.type !== copy.type) return
            const { thumb: _moved, ...rest } = cur
            if (!rest.thumbMime) rest.thumbMime = copy.type || THUMB_MIME
            next.push(rest as PhotoRecord)
            dropped.push(ids[i])
          })
          if (next.length) await db.photos.bulkPut(next)
        })
        return dropped.map((id) => ({ id, size: sizes.get(id)!.size, type: sizes.get(id)!.type }))
      })
      for (const { id, size, type } of done) movedOut.set(id, { size, type })
      moved += done.length
      announce(done.map((d) => d.id))
    }
    options.onProgress?.({ scanned, moved })
    if (slice.length < size) break
    await yieldFn()
  }
  const purged = await purgeOrphanThumbs(stores)
  return { moved, unreadable, purged }
}
