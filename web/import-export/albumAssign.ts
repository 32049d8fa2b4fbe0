// Album membership writes of the import flows: the classify choice after an
// import, and adding library photos or duplicates to the open album.
import type { PhotoRecord } from '../store/db'
import { normalizeIdList, type ImportedPhoto } from './importResult'

/** The slice of the photos table these writes use. */
export interface PhotoStore {
  get(id: number): Promise<PhotoRecord | ImportedPhoto | undefined>
  update(id: number, changes: { albumIds: number[] }): Promise<number>
}

export interface ClassifyOutcome {
  created: number
  linked: number
  already: number
  /** Records whose album list was written, with their new lists. */
  changed: Array<{ id: number; albumIds: number[] }>
}

const owned = (record: { userId?: unknown } | undefined, userId: number) =>
  !!record && Number(record.userId) === Number(userId)

/**
 * Puts the run's new photos and the already-present ones into the ticked albums.
 * A failure on a new photo aborts (the caller reports it); a failure on an
 * already-present photo is logged and the others go on.
 */
export async function applyClassifyChoice(
  photos: PhotoStore,
  userId: number,
  newRecords: ImportedPhoto[],
  existingIds: readonly number[],
  ticked: readonly number[],
): Promise<ClassifyOutcome> {
  const outcome: ClassifyOutcome = { created: 0, linked: 0, already: 0, changed: [] }
  for (const record of newRecords) {
    if (record.id === undefined || record.id === null) continue
    const stored = await photos.get(record.id)
    if (!stored || !owned(stored, userId)) continue
    const albumIds = normalizeIdList([...normalizeIdList(stored.albumIds), ...ticked])
    await photos.update(record.id, { albumIds })
    record.albumIds = albumIds
    outcome.changed.push({ id: record.id, albumIds })
    outcome.created += 1
  }
  for (const id of existingIds) {
    try {
      const stored = await photos.get(id)
      if (!stored || !owned(stored, userId)) continue
      const before = normalizeIdList(stored.albumIds)
      if (ticked.every((a) => before.includes(a))) {
        outcome.already += 1
        continue
      }
      const albumIds = normalizeIdList([...before, ...ticked])
      await photos.update(id, { albumIds })
      outcome.changed.push({ id, albumIds })
      outcome.linked += 1
    } catch (error) {
      console.error('重复照片并入相册失败', error)
    }
  }
  return outcome
}

export interface AddToAlbumOutcome {
  added: number[]
  alreadyInside: number
}

/** Appends one album to each photo that lacks it; failures are logged with the given text. */
export async function addPhotosToAlbum(
  photos: PhotoStore,
  userId: number,
  ids: readonly number[],
  albumId: number,
  failureLog: string,
): Promise<AddToAlbumOutcome> {
  const outcome: AddToAlbumOutcome = { added: [], alreadyInside: 0 }
  for (const id of ids) {
    try {
      const stored = await photos.get(id)
      if (!stored || !owned(stored, userId)) continue
      const before = normalizeIdList(stored.albumIds)
      if (before.includes(albumId)) {
        outcome.alreadyInside += 1
        continue
      }
      await photos.update(id, { albumIds: [...before, albumId] })
      outcome.added.push(id)
    } catch (error) {
      console.error(failureLog, error)
    }
  }
  return outcome
}
