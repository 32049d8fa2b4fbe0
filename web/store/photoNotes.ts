// Reads and writes of photo records for the notes workspace.
import { appDb, normalizeUserId, photosFromDb, type AppDb, type PhotoRecord } from './db'
import { storableCopy } from './storableBlob'

/** The records of those ids that belong to the user, in the given order; missing ones dropped. */
export async function readOwnPhotos(ids: readonly unknown[], userId: unknown, db: AppDb = appDb): Promise<PhotoRecord[]> {
  const owner = normalizeUserId(userId)
  if (owner === null) return []
  const keys = ids.map(Number).filter((n) => Number.isFinite(n))
  if (!keys.length) return []
  return photosFromDb(await db.photos.bulkGet(keys)).filter((r) => r.userId === owner)
}

export type PhotoNoteChanges = Partial<Pick<PhotoRecord, 'date' | 'location' | 'people' | 'event' | 'isProcessed'>>

/** Writes note fields; the thumbnail goes back as a fresh copy (see storableBlob). */
export async function writePhotoNote(id: number, changes: PhotoNoteChanges, db: AppDb = appDb): Promise<void> {
  const current = await db.photos.get(id)
  if (!current) return
  const thumb = await storableCopy(current.thumb)
  await db.photos
    .where(':id')
    .equals(id)
    .modify((record) => {
      Object.assign(record, changes)
      // only where the thumbnail is still inside: a moved one must not come back
      if (thumb && record.thumb) record.thumb = thumb
    })
}
