// Album records: the preset covers and the adding of a new album, shared by
// the album dialogs and the import flows.
import type { AlbumRecord, AppDb, ThumbFields } from './db'

export const COVER_MAX_EDGE = 400

export const ALBUM_COVER_PRESETS = Object.freeze([
  'linear-gradient(135deg, #FF9A9E 0%, #FECFEF 100%)',
  'linear-gradient(120deg, #a1c4fd 0%, #c2e9fb 100%)',
  'linear-gradient(to right, #4facfe 0%, #00f2fe 100%)',
  'linear-gradient(135deg, #667eea 0%, #764ba2 100%)',
])

export function defaultAlbumCover(name?: unknown): string {
  const len = typeof name === 'string' ? name.length : 0
  return ALBUM_COVER_PRESETS[len % 4]
}

export interface ThumbDeps {
  /** 400 px thumbnail of a data: image URL */
  makeThumbnailFromDataUrl: (text: string, opts: { maxEdge: number }) => Promise<Blob>
}

export function thumbFieldsOf(blob: Blob, maxEdge = COVER_MAX_EDGE): ThumbFields {
  return { thumb: blob, thumbVersion: 3, thumbMaxEdge: maxEdge, thumbMime: blob.type || 'image/jpeg' }
}

const isDataUrl = (t: unknown): t is string => typeof t === 'string' && /^data:/i.test(t)
export interface AlbumFormValues {
  name: string
  desc: string
  cover: string
  coverBlob: Blob | null
}

/** Adds an album; an empty name adds nothing (null). */
export async function createAlbumRecord(
  db: AppDb,
  userId: number,
  form: AlbumFormValues,
  thumbs: ThumbDeps,
  now = Date.now(),
): Promise<number | null> {
  const name = form.name.trim()
  if (!name) return null
  const rec: Record<string, unknown> = { userId, name, desc: (form.desc ?? '').trim(), createdAt: now }
  if (form.coverBlob) {
    Object.assign(rec, thumbFieldsOf(form.coverBlob))
  } else if (isDataUrl(form.cover)) {
    try {
      Object.assign(rec, thumbFieldsOf(await thumbs.makeThumbnailFromDataUrl(form.cover, { maxEdge: COVER_MAX_EDGE })))
    } catch (e) {
      console.warn('[相册] 封面生成缩略图失败，改用默认封面', e)
      rec.cover = defaultAlbumCover(name)
    }
  } else {
    rec.cover = defaultAlbumCover(name)
  }
  return (await db.albums.add(rec as unknown as AlbumRecord)) as number
}

