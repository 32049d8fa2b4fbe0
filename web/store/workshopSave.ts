// Saving the image workshop's results into the library. The workshop prepares
// bytes and decisions and hands them over as a request; this half checks
// owners, stores original copies through the hardened writer, makes missing
// thumbnails, overwrites, merges albums, adds new photos in one bulk add, and
// answers with one summary message. One save runs at a time.
import { fail, failureOf, ok, type Result } from '../shell'
import type { PhotoRecord, ThumbFields } from './db'
import { storeOriginal, type StoredOriginal, type WriteOriginalInput } from './originals'
import { addPhotoRecords, pageStores, setPhotoThumb, type PhotoStores } from './photoThumbs'
import { makeThumbFields, makeThumbnailFromBytes } from './thumbnails'

/** Bytes the workshop produced, with what a photo record needs to know of them. */
export interface WorkshopSavePayload {
  bytes: Uint8Array
  mime: string
  rawSize: number
  /** the extension in upper case: "JPG", "PNG", "WEBP", or the source's own */
  format: string
  /** SHA-256 hex of the bytes; a content tag when no digest was available */
  hash: string
  isProcessed: true
  thumb?: Blob
  thumbVersion?: number
  thumbMaxEdge?: number
  thumbMime?: string
}

export interface WorkshopNewRecord extends WorkshopSavePayload {
  userId: unknown
  name: string
  date: string
  location: string
  people: string
  event: string
  albumIds: number[]
}

export interface WorkshopOverwriteTarget {
  photoId: number
  userId: unknown
  /** albums the photo gains; without them it keeps its own */
  albumIds?: number[]
  payload: WorkshopSavePayload
}

export interface WorkshopAlbumMerge {
  photoId: number
  userId: unknown
  albumIds: number[]
}

export interface WorkshopSaveRequest {
  records?: WorkshopNewRecord[]
  overwriteTargets?: WorkshopOverwriteTarget[]
  albumMerges?: WorkshopAlbumMerge[]
  /** photos already in the library whose albums needed no change */
  deduped?: number
  /** items whose bytes could not be produced */
  failed?: number
}

/** The summary shown after the save ("已导出 3 张到相册，…"), or why nothing was saved. */
export type WorkshopSaveResult = Result<string>

export interface WorkshopSaveDeps {
  currentUserId: () => number | null
  /** the signed-in account's albums */
  albums: () => readonly { id: number }[]
  /** reloads the album view, the album list and the library snapshot */
  reload: () => Promise<void>
  /** the catalogue and thumbnail database (the page's own by default) */
  stores?: PhotoStores
  /** stores an original copy (with the host's thumbnail of it, when the host made one) */
  writeOriginal?: (input: WriteOriginalInput) => Promise<Result<StoredOriginal>>
  makeThumb?: (bytes: Uint8Array, mime: string) => Promise<Blob>
}

export interface WorkshopSaveCounts {
  overwritten: number
  added: number
  merged: number
  alreadyInAlbum: number
  deduped: number
  failed: number
  originalsNotStored: number
  thumbsFailed: number
}

export function workshopSaveMessage(c: WorkshopSaveCounts): string {
  const parts: string[] = []
  if (c.overwritten > 0) parts.push(`已覆盖 ${c.overwritten} 张原图`)
  if (c.added > 0) parts.push(`已导出 ${c.added} 张到相册`)
  if (c.merged > 0) parts.push(`已添加 ${c.merged} 张到所选相册`)
  if (c.deduped + c.alreadyInAlbum > 0) parts.push(`${c.deduped + c.alreadyInAlbum} 张已在所选相册中，未重复保存`)
  if (c.failed > 0) parts.push(`${c.failed} 张处理失败`)
  if (c.originalsNotStored > 0) parts.push(`${c.originalsNotStored} 张原图未能存入原图副本`)
  if (c.thumbsFailed > 0) parts.push(`${c.thumbsFailed} 张因缩略图生成失败未存入相册`)
  return parts.length > 0 ? parts.join('，') : '没有图片保存成功'
}

const count = (v: number | undefined) => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, Math.floor(v)) : 0)

/** Each id once, in order. */
const distinct = (ids: readonly number[]) => [...new Set(ids)]

export function createWorkshopSaver(deps: WorkshopSaveDeps) {
  const stores = (): PhotoStores => deps.stores ?? pageStores()
  const storeCopy = deps.writeOriginal ?? storeOriginal
  const makeThumb = deps.makeThumb ?? ((bytes: Uint8Array, mime: string) => makeThumbnailFromBytes(bytes, mime))
  let running = false

  /** The stored original's path ("" when it could not be stored) and the host's thumbnail of it. */
  async function originalOf(payload: WorkshopSavePayload, failText: string): Promise<StoredOriginal> {
    const res = await storeCopy({ hash: payload.hash, ext: payload.format.toLowerCase(), bytes: payload.bytes }).catch((e: unknown) => failureOf(e))
    if (res.ok) return res.value
    console.error(failText, res.message)
    return { rel: '', thumb: null }
  }

  /** The payload's thumbnail fields, normalised, else the host's, else made from the bytes; null when that fails. */
  async function thumbOf(payload: WorkshopSavePayload, stored: StoredOriginal): Promise<ThumbFields | null> {
    if (payload.thumb instanceof Blob) return makeThumbFields(payload.thumb)
    if (stored.thumb) return makeThumbFields(new Blob([stored.thumb as Uint8Array<ArrayBuffer>], { type: 'image/jpeg' }))
    try {
      return makeThumbFields(await makeThumb(payload.bytes, payload.mime))
    } catch {
      // counted by the caller (kept the old thumbnail, or the record is skipped) and logged there
      return null
    }
  }

  async function saveWorkshopResults(request: WorkshopSaveRequest): Promise<WorkshopSaveResult> {
    if (running) return fail('unavailable', '上一批还在写入相册，请稍候')
    const userId = deps.currentUserId()
    if (userId === null) return fail('refused', '账号状态已失效，请重新登录后再保存')
    running = true
    try {
      const st = stores()
      const table = st.db.photos
      const ownAlbums = new Set(deps.albums().map((a) => a.id))
      const ownAlbumIds = (ids: readonly number[] = []) => distinct(ids).filter((id) => ownAlbums.has(id))
      const c: WorkshopSaveCounts = {
        overwritten: 0,
        added: 0,
        merged: 0,
        alreadyInAlbum: 0,
        deduped: count(request?.deduped),
        failed: count(request?.failed),
        originalsNotStored: 0,
        thumbsFailed: 0,
      }
      const own = async (id: number) => {
        const photo = await table.get(id)
        return photo && photo.userId === userId ? photo : null
      }

      for (const target of request?.overwriteTargets ?? []) {
        const photo = await own(target.photoId)
        if (!photo) continue
        // A new hash is never written beside the old original: without the new copy the photo stays as it is.
        const stored = await originalOf(target.payload, '覆盖原图写入失败')
        const original = stored.rel
        if (!original) {
          c.originalsNotStored += 1
          continue
        }
        const thumb = await thumbOf(target.payload, stored)
        if (!thumb) console.warn('[工坊] 覆盖记录生成缩略图失败，保留旧缩略图')
        const { rawSize, format, hash } = target.payload
        const { thumb: thumbBlob, ...thumbInfo } = thumb ?? {}
        const changes: Partial<PhotoRecord> = { rawSize, format, hash, isProcessed: true, original_path: original, ...thumbInfo }
        const extra = ownAlbumIds(target.albumIds)
        if (extra.length > 0) changes.albumIds = distinct([...photo.albumIds, ...extra])
        await table.update(photo.id, changes)
        if (thumbBlob instanceof Blob) await setPhotoThumb(photo.id, thumbBlob, st)
        c.overwritten += 1
      }

      for (const merge of request?.albumMerges ?? []) {
        const photo = await own(merge.photoId)
        if (!photo) continue
        const have = photo.albumIds
        const add = ownAlbumIds(merge.albumIds).filter((id) => !have.includes(id))
        if (add.length === 0) {
          c.alreadyInAlbum += 1
          continue
        }
        await table.update(photo.id, { albumIds: [...have, ...add] })
        c.merged += 1
      }

      const added: Omit<PhotoRecord, 'id'>[] = []
      for (const r of request?.records ?? []) {
        const stored = await originalOf(r, '导出原图写入失败')
        const original = stored.rel
        if (!original) c.originalsNotStored += 1
        const thumb = await thumbOf(r, stored)
        if (!thumb) {
          console.warn('[工坊] 导出记录生成缩略图失败，跳过入库')
          c.thumbsFailed += 1
          continue
        }
        const text = (v: unknown) => (typeof v === 'string' ? v : '')
        added.push({
          userId,
          name: text(r.name),
          rawSize: r.rawSize,
          format: text(r.format),
          hash: text(r.hash),
          original_path: original,
          date: text(r.date),
          location: text(r.location),
          people: text(r.people),
          event: text(r.event),
          albumIds: ownAlbumIds(r.albumIds),
          isProcessed: true,
          ...thumb,
        })
      }
      await addPhotoRecords(added, st)
      c.added = added.length

      if (c.overwritten + c.added + c.merged > 0) {
        try {
          await deps.reload()
        } catch (e) {
          console.error('刷新图库快照失败', e)
        }
      }
      const message = workshopSaveMessage(c)
      return c.overwritten + c.added + c.merged + c.deduped + c.alreadyInAlbum > 0 ? ok(message) : fail('failed', message)
    } catch (e) {
      console.error('工坊写入相册失败', e)
      return fail(failureOf(e).code, '写入相册失败，请检查控制台')
    } finally {
      running = false
    }
  }

  return { saveWorkshopResults, isSaving: () => running }
}
