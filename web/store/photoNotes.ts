// Reads and writes of photo records for the notes workspace.
import { normalizeUserId } from './accountScope'
import { appDb, type AppDb, type PhotoRecord } from './db'

/** The records of those ids that belong to the user, in the given order; missing ones dropped. */
export async function readOwnPhotos(ids: readonly unknown[], userId: unknown, db: AppDb = appDb): Promise<PhotoRecord[]> {
  const owner = normalizeUserId(userId)
  if (owner === null) return []
  const keys = ids.map(Number).filter((n) => Number.isFinite(n))
  if (!keys.length) return []
  const records = await db.photos.bulkGet(keys)
  return records.filter((r): r is PhotoRecord => !!r && normalizeUserId(r.userId) === owner)
}

export type PhotoNoteChanges = Partial<Pick<PhotoRecord, 'date' | 'location' | 'people' | 'event' | 'isProcessed'>>

/**
 * Writes note fields. The record's thumbnail goes back as a fresh copy of its
 * bytes: WebKit, given back the very Blob it read from the record, may keep
 * one stored file for the old and the new value and then delete it with the
 * old one, which leaves the record with a Blob that cannot be read or stored
 * again ("Error preparing Blob/File data to be stored in object store").
 */
export async function writePhotoNote(id: number, changes: PhotoNoteChanges, db: AppDb = appDb): Promise<void> {
  const current = await db.photos.get(id)
  if (!current) return
  let thumb: Blob | null = null
  if (typeof Blob !== 'undefined' && current.thumb instanceof Blob) {
    try {
      thumb = new Blob([await current.thumb.arrayBuffer()], { type: current.thumb.type })
    } catch (e) {
      console.warn('[notes] 缩略图读不出来，备注照常写入', e)
    }
  }
  await db.photos
    .where(':id')
    .equals(id)
    .modify((record) => {
      Object.assign(record, changes)
      if (thumb) record.thumb = thumb
    })
}
