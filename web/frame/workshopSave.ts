// What the workshop hands the main window to store in the library, and the
// answer it gets back. The workshop prepares bytes and decisions; the main
// window writes the catalogue and the original copies.
import type { Result } from '../store'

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
