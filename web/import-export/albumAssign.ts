// Album membership of the import flows: the classify choice after an import,
// and adding library photos or duplicates to the open album. The writes go
// through the store's one membership writer.
import { writeAlbumMembership, type MembershipTable, type PhotoRecord } from '../store'

/** The slice of the photos table these writes use. */
export type PhotoStore = MembershipTable

interface ClassifyOutcome {
  created: number
  linked: number
  already: number
  /** Records whose album list was written, with their new lists. */
  changed: Array<{ id: number; albumIds: number[] }>
}

/**
 * Puts the run's new photos and the already-present ones into the ticked albums.
 * A failure on a new photo aborts (the caller reports it); a failure on an
 * already-present photo is logged and the others go on.
 */
export async function applyClassifyChoice(
  photos: PhotoStore,
  userId: number,
  newRecords: readonly PhotoRecord[],
  existingIds: readonly number[],
  ticked: readonly number[],
): Promise<ClassifyOutcome> {
  const outcome: ClassifyOutcome = { created: 0, linked: 0, already: 0, changed: [] }
  for (const record of newRecords) {
    const [entry] = await writeAlbumMembership(photos, userId, [record.id], ticked, {
      failureLog: '导入后归类失败',
      stopOnFailure: true,
    })
    if (!entry || (entry.status !== 'changed' && entry.status !== 'unchanged')) continue
    record.albumIds = entry.albumIds
    outcome.changed.push({ id: record.id, albumIds: entry.albumIds })
    outcome.created += 1
  }
  const entries = await writeAlbumMembership(photos, userId, existingIds, ticked, {
    failureLog: '重复照片并入相册失败',
  })
  for (const entry of entries) {
    if (entry.status === 'unchanged') outcome.already += 1
    if (entry.status !== 'changed') continue
    outcome.changed.push({ id: entry.id, albumIds: entry.albumIds })
    outcome.linked += 1
  }
  return outcome
}

interface AddToAlbumOutcome {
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
  for (const entry of await writeAlbumMembership(photos, userId, ids, [albumId], { failureLog })) {
    if (entry.status === 'unchanged') outcome.alreadyInside += 1
    else if (entry.status === 'changed') outcome.added.push(entry.id)
  }
  return outcome
}
