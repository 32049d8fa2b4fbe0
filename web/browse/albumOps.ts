// Album and photo writes of the main window: create, edit, delete albums, add
// photos to albums or move them, delete photos. Every function checks that the
// records belong to the given account and leaves reloading to its caller.
import {
  ALBUM_COVER_PRESETS,
  COVER_MAX_EDGE,
  defaultAlbumCover,
  thumbFieldsOf,
  type AlbumFormValues,
  type AlbumRecord,
  type AppDb,
  type PhotoRecord,
  type ThumbDeps,
  deletePhotoThumbs,
  withFreshThumb,
  writeAlbumMembership,
} from '../store'
import { macrotask } from '../photos'

export {
  ALBUM_COVER_PRESETS,
  COVER_MAX_EDGE,
  createAlbumRecord,
  defaultAlbumCover,
  thumbFieldsOf,
  type AlbumFormValues,
  type ThumbDeps,
} from '../store'

export const DELETE_CHUNK = 200

/** A CSS background for an image URL, quoted so that the URL cannot end the value. */
export function cssImageBackground(url: string): string {
  const quoted = url.replace(/[\r\n\f]/g, '').replace(/["\\]/g, (c) => (c === '"' ? '%22' : '%5C'))
  return `url("${quoted}") center/cover`
}

const isImageUrl = (t: string) => /^blob:/i.test(t) || /^data:image\//i.test(t)

/**
 * Background of an album card. A stored cover text is used as CSS only when it
 * is one of the preset gradients or an image URL (blob:/data:); any other text
 * falls back to the preset for the album's name, so a crafted record cannot
 * load outside resources through the style sheet.
 */
export function albumCardBackground(album: Partial<AlbumRecord> | null | undefined, coverUrl = ''): string {
  const fallback = defaultAlbumCover(album?.name)
  if (coverUrl && isImageUrl(coverUrl)) return cssImageBackground(coverUrl)
  const text = typeof album?.cover === 'string' ? album.cover.trim() : ''
  if (!text) return fallback
  if ((ALBUM_COVER_PRESETS as readonly string[]).includes(text)) return text
  if (isImageUrl(text)) return cssImageBackground(text)
  return fallback
}

const isDataUrl = (t: unknown): t is string => typeof t === 'string' && /^data:/i.test(t)
const isObjectUrl = (t: unknown): t is string => typeof t === 'string' && /^blob:/i.test(t)

export type EditResult = 'saved' | 'missing' | 'cover-failed'

/** Writes name, description and cover of an album of the account. */
export async function saveAlbumRecord(
  db: AppDb,
  userId: number,
  albumId: number,
  form: AlbumFormValues,
  thumbs: ThumbDeps,
): Promise<EditResult> {
  const stored = await db.albums.get(albumId)
  if (!stored || stored.userId !== userId) return 'missing'
  const next: Record<string, unknown> = { ...stored, name: form.name.trim(), desc: (form.desc ?? '').trim() }
  delete next.photoCount
  const dropThumb = () => {
    delete next.thumb
    delete next.thumbVersion
    delete next.thumbMaxEdge
    delete next.thumbMime
  }
  if (form.coverBlob) {
    Object.assign(next, thumbFieldsOf(form.coverBlob))
    delete next.cover
  } else if (isDataUrl(form.cover)) {
    try {
      Object.assign(next, thumbFieldsOf(await thumbs.makeThumbnailFromDataUrl(form.cover, { maxEdge: COVER_MAX_EDGE })))
      delete next.cover
    } catch (e) {
      console.warn('[相册] 封面生成缩略图失败', e)
      return 'cover-failed'
    }
  } else if (isObjectUrl(form.cover)) {
    if (next.thumb) delete next.cover
  } else {
    next.cover = form.cover ?? ''
    dropThumb()
  }
  await db.albums.put(next as unknown as AlbumRecord)
  return 'saved'
}

export interface ProgressDeps {
  onProgress?: (current: number, total: number) => void
  /** releases the cached thumbnail URL of a deleted photo */
  releaseThumbUrl?: (id: number) => void
  yieldFn?: () => Promise<void>
}

export interface ChunkResult {
  /** photos deleted or detached before the run ended */
  done: number
  total: number
  error?: unknown
}

// Works through ids in slices; a failure stops the run and reports how far it got.
async function inSlices(
  total: number,
  step: (from: number, to: number) => Promise<void>,
  deps: ProgressDeps,
): Promise<ChunkResult> {
  let done = 0
  try {
    for (let i = 0; i < total; i += DELETE_CHUNK) {
      const end = Math.min(total, i + DELETE_CHUNK)
      await step(i, end)
      done = end
      deps.onProgress?.(done, total)
      await (deps.yieldFn ?? macrotask)()
    }
    return { done, total }
  } catch (error) {
    return { done, total, error }
  }
}

async function deleteIds(db: AppDb, ids: number[], deps: ProgressDeps): Promise<ChunkResult> {
  return inSlices(ids.length, async (from, to) => {
    const slice = ids.slice(from, to)
    for (const id of slice) deps.releaseThumbUrl?.(id)
    await db.photos.bulkDelete(slice)
    await deletePhotoThumbs(slice)
  }, deps)
}

async function detachFrom(db: AppDb, photos: PhotoRecord[], albumId: number, deps: ProgressDeps): Promise<ChunkResult> {
  return inSlices(photos.length, async (from, to) => {
    const rows = photos.slice(from, to).filter((p) => Array.isArray(p.albumIds))
    // Thumbnails still inside their records go back as fresh copies (read
    // before the transaction, which must not wait on anything but the database).
    const stored = await db.photos.bulkGet(rows.map((p) => p.id))
    const changes = await Promise.all(
      rows.map((p, i) => withFreshThumb({ albumIds: p.albumIds.filter((x) => Number(x) !== albumId) }, stored[i])),
    )
    await db.transaction('rw', db.photos, async () => {
      for (const [i, p] of rows.entries()) await db.photos.update(p.id, changes[i])
    })
  }, deps)
}

function inAlbum(photo: PhotoRecord, albumId: number): boolean {
  return Array.isArray(photo.albumIds) && photo.albumIds.some((x) => Number(x) === albumId)
}

export interface DeleteAlbumResult extends ChunkResult {
  /** false when the album was gone or belongs to another account */
  found: boolean
  albumDeleted: boolean
}

/** Deletes an album, and with `withPhotos` its photos; otherwise its photos only lose the membership. */
export async function deleteAlbumRecord(
  db: AppDb,
  userId: number,
  albumId: number,
  withPhotos: boolean,
  deps: ProgressDeps & { onStart?: (total: number) => void } = {},
): Promise<DeleteAlbumResult> {
  const album = await db.albums.get(albumId)
  if (!album || album.userId !== userId) return { found: false, albumDeleted: false, done: 0, total: 0 }
  const photos = (await db.photos.where('userId').equals(userId).toArray()).filter((p) => inAlbum(p, albumId))
  deps.onStart?.(photos.length)
  const run = withPhotos
    ? await deleteIds(db, photos.map((p) => p.id), deps)
    : await detachFrom(db, photos, albumId, deps)
  if (run.error) return { ...run, found: true, albumDeleted: false }
  await db.albums.delete(albumId)
  return { ...run, found: true, albumDeleted: true }
}

/** The photos of the account among the ids (any-of query), in id order. */
export async function ownPhotos(db: AppDb, userId: number, ids: readonly unknown[]): Promise<PhotoRecord[]> {
  const keys = [...new Set(ids.map(Number).filter(Number.isFinite))]
  if (!keys.length) return []
  const rows = await db.photos.where('id').anyOf(keys).toArray()
  return rows.filter((p) => p.userId === userId)
}

export interface DeletePhotosResult extends ChunkResult {
  /** ids that were deleted or detached */
  affectedIds: number[]
}

/**
 * Deletes photos of the account, or with `fromAlbumId` only removes them from
 * that album. A failure part-way keeps what was already done and reports it.
 */
export async function deletePhotoRecords(
  db: AppDb,
  userId: number,
  ids: readonly unknown[],
  fromAlbumId: number | null,
  deps: ProgressDeps & { onStart?: (total: number) => void } = {},
): Promise<DeletePhotosResult> {
  const photos = await ownPhotos(db, userId, ids)
  deps.onStart?.(photos.length)
  if (!photos.length) return { done: 0, total: 0, affectedIds: [] }
  const run = fromAlbumId == null
    ? await deleteIds(db, photos.map((p) => p.id), deps)
    : await detachFrom(db, photos, fromAlbumId, deps)
  return { ...run, affectedIds: photos.slice(0, run.done).map((p) => p.id) }
}

export interface MembershipResult {
  changed: number
  moved: number
  failed: number
  /** ids whose album list was written, with the new list */
  updates: Map<number, number[]>
}

/**
 * Appends the target albums to each photo's list (no repeats, target order);
 * when moving, also removes the source album. A failed photo is logged and
 * counted; the others are still written.
 */
export async function applyMembership(
  db: AppDb,
  userId: number,
  photoIds: readonly unknown[],
  targets: readonly number[],
  source: number | null,
  move: boolean,
): Promise<MembershipResult> {
  const result: MembershipResult = { changed: 0, moved: 0, failed: 0, updates: new Map() }
  const entries = await writeAlbumMembership(db.photos, userId, photoIds, targets, {
    moveFrom: move ? source : null,
    failureLog: '批量加入相册失败',
  })
  for (const entry of entries) {
    if (entry.status === 'failed') result.failed++
    if (entry.status !== 'changed') continue
    result.changed++
    if (entry.moved) result.moved++
    result.updates.set(entry.id, entry.albumIds)
  }
  return result
}

/** The toast after adding or moving photos. */
export function membershipMessage(r: MembershipResult, targetNames: string, sourceName: string): string {
  if (r.failed && !r.changed) return `加入相册失败：${r.failed} 张照片没有写入，请重试`
  let text: string
  if (!r.changed) text = `这些照片已经都在【${targetNames}】中`
  else if (r.moved) text = `已把 ${r.changed} 张照片迁移到【${targetNames}】，并从【${sourceName}】中移出`
  else text = `已把 ${r.changed} 张照片加入【${targetNames}】`
  return r.failed ? `${text}；${r.failed} 张照片写入失败` : text
}

/** Normalised target ids: numbers, finite, no repeats, only albums of the list. */
export function targetAlbumIds(ticked: readonly unknown[], albums: readonly { id: unknown }[]): number[] {
  const known = new Set(albums.map((a) => Number(a.id)))
  const out: number[] = []
  for (const raw of ticked) {
    const id = Number(raw)
    if (Number.isFinite(id) && known.has(id) && !out.includes(id)) out.push(id)
  }
  return out
}

/** An album whose trimmed name equals the given name exactly. */
export function findAlbumByName<A extends { name?: unknown }>(albums: readonly A[], name: string): A | undefined {
  const wanted = name.trim()
  return albums.find((a) => typeof a.name === 'string' && a.name.trim() === wanted)
}

/** Photo ids from ids or records: missing ones dropped, repeats removed. */
export function uniqueIds(items: readonly unknown[] | null | undefined): (number | string)[] {
  const out: (number | string)[] = []
  const seen = new Set<string>()
  for (const item of items ?? []) {
    const id = item && typeof item === 'object' ? (item as { id?: unknown }).id : item
    if (id == null || id === '') continue
    const key = String(id)
    if (seen.has(key)) continue
    seen.add(key)
    out.push(id as number | string)
  }
  return out
}
