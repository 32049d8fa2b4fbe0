// The one writer of photo album membership: every flow that puts photos into
// albums (or moves them between albums) goes through `writeAlbumMembership`,
// so that owner checks, list order and "no change, no write" hold everywhere.
import { normalizeIdList, normalizeUserId } from './db'
import { withFreshThumb } from './storableBlob'

/** The slice of the photos table the writer uses (a Dexie table satisfies it). */
export interface MembershipTable {
  get(id: number): Promise<{ userId?: unknown; albumIds?: unknown; thumb?: unknown } | undefined>
  update(id: number, changes: { albumIds: number[]; thumb?: Blob }): Promise<number>
}

export type MembershipStatus = 'changed' | 'unchanged' | 'skipped' | 'failed'

export interface MembershipEntry {
  id: number
  /** skipped: missing or of another account; failed: the read or the write threw */
  status: MembershipStatus
  /** the album list before the write (normalised); empty when skipped or failed */
  before: number[]
  /** the album list as stored after the call */
  albumIds: number[]
  /** the source album was taken out of the list */
  moved: boolean
}

export interface MembershipOptions {
  /** album taken out of each list (a move); ignored when it is among the targets */
  moveFrom?: number | null
  /** logged with the error of a photo that failed; the others go on */
  failureLog: string
  /** rethrow the first failure instead of logging it and going on */
  stopOnFailure?: boolean
}

/**
 * Appends the target albums to each photo's list (its own albums first, then
 * the targets in their order, no repeats) and, for a move, removes the source
 * album. Photos of other accounts and missing photos are skipped; a list that
 * would not change is not written. Ids are handled one by one, in order.
 */
export async function writeAlbumMembership(
  photos: MembershipTable,
  userId: number,
  ids: readonly unknown[],
  targets: readonly unknown[],
  options: MembershipOptions,
): Promise<MembershipEntry[]> {
  const wanted = normalizeIdList([...targets])
  const source = options.moveFrom ?? null
  const doMove = source !== null && !wanted.includes(source)
  const out: MembershipEntry[] = []
  for (const raw of ids) {
    if (raw === null || raw === undefined || raw === '') continue
    const id = Number(raw)
    if (!Number.isFinite(id)) continue
    try {
      const stored = await photos.get(id)
      if (!stored || normalizeUserId(stored.userId) !== userId) {
        out.push({ id, status: 'skipped', before: [], albumIds: [], moved: false })
        continue
      }
      const before = normalizeIdList(stored.albumIds)
      let next = normalizeIdList([...before, ...wanted])
      const moved = doMove && next.includes(source)
      if (moved) next = next.filter((x) => x !== source)
      if (next.length === before.length && next.every((x, i) => x === before[i])) {
        out.push({ id, status: 'unchanged', before, albumIds: before, moved: false })
        continue
      }
      // The thumbnail goes back as a fresh copy, or the tiles showing it break.
      await photos.update(id, await withFreshThumb({ albumIds: next }, stored))
      out.push({ id, status: 'changed', before, albumIds: next, moved })
    } catch (error) {
      if (options.stopOnFailure) throw error
      console.error(options.failureLog, error)
      out.push({ id, status: 'failed', before: [], albumIds: [], moved: false })
    }
  }
  return out
}
