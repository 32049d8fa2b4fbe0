// Storage statistics of the overview tab and their per-account cache, and the
// cached count of the cleanup badge.
import { appDb, readPhotoThumbs, thumbByteSizeOf, type PhotoRecord } from '../store'

const STORAGE_STATS_KEY_PREFIX = 'moravel.storageStats.'
const ORPHAN_BADGE_KEY_PREFIX = 'moravel.orphanBadge.'
const ORPHAN_BADGE_MAX_AGE_MS = 10 * 60 * 1000

export interface StorageStats {
  photoCount: number
  albumCount: number
  thumbBytes: number
  originalsBytes: number
}

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>

function storage(): Storage | null {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null
  } catch {
    return null
  }
}

function readJson(key: string, from: Storage | null): unknown {
  try {
    const text = from?.getItem(key)
    return text ? JSON.parse(text) : null
  } catch {
    return null
  }
}

function writeJson(key: string, value: unknown, to: Storage | null): void {
  try {
    to?.setItem(key, JSON.stringify(value))
  } catch {
    // a full or missing storage only loses the cache
  }
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

export function readStorageStats(userId: number, from: Storage | null = storage()): StorageStats | null {
  const v = readJson(STORAGE_STATS_KEY_PREFIX + userId, from) as Record<string, unknown> | null
  if (!v || typeof v !== 'object' || v.version !== 2) return null
  const { photoCount, albumCount, thumbBytes, originalsBytes } = v
  if (![photoCount, albumCount, thumbBytes, originalsBytes].every(finite)) return null
  return { photoCount, albumCount, thumbBytes, originalsBytes } as StorageStats
}

export function writeStorageStats(userId: number, stats: StorageStats, to: Storage | null = storage()): void {
  writeJson(STORAGE_STATS_KEY_PREFIX + userId, { version: 2, ...stats }, to)
}

export interface OrphanBadge {
  count: number
  at: number
}

export function readOrphanBadge(userId: number, from: Storage | null = storage()): OrphanBadge | null {
  const v = readJson(ORPHAN_BADGE_KEY_PREFIX + userId, from) as Record<string, unknown> | null
  if (!v || typeof v !== 'object' || !finite(v.count) || !finite(v.at)) return null
  return { count: Math.max(0, v.count), at: v.at }
}

export function writeOrphanBadge(userId: number, count: number, at = Date.now(), to: Storage | null = storage()): void {
  writeJson(ORPHAN_BADGE_KEY_PREFIX + userId, { count, at }, to)
}

export function orphanBadgeFresh(badge: OrphanBadge | null, now = Date.now()): boolean {
  return !!badge && now - badge.at >= 0 && now - badge.at < ORPHAN_BADGE_MAX_AGE_MS
}

/** Photos and albums of the account. */
export async function countAccount(userId: number): Promise<{ photoCount: number; albumCount: number }> {
  const [photoCount, albumCount] = await Promise.all([
    appDb.photos.where('userId').equals(userId).count(),
    appDb.albums.where('userId').equals(userId).count(),
  ])
  return { photoCount, albumCount }
}

/** Sum of the account's thumbnail sizes, whether inside the records or in the thumbnail database. */
export async function thumbBytesOfUser(userId: number): Promise<number> {
  let total = 0
  const ids: number[] = []
  await appDb.photos
    .where('userId')
    .equals(userId)
    .each((p) => {
      const inline = inlineThumbBytes(p)
      if (inline !== null) total += inline
      else ids.push(p.id)
    })
  for (let i = 0; i < ids.length; i += 1000) {
    for (const blob of (await readPhotoThumbs(ids.slice(i, i + 1000))).values()) total += blob.size
  }
  return total
}

/** The size of a thumbnail kept inside the record itself, or null when it lives in the thumbnail database. */
function inlineThumbBytes(p: PhotoRecord): number | null {
  if (p.thumb instanceof Blob || p.url) return thumbByteSizeOf({ thumb: p.thumb, url: p.url })
  return null
}

/** Sum of the recorded sizes of the account's photos that have an original copy. */
export async function originalsBytesOfUser(userId: number): Promise<number> {
  let total = 0
  await appDb.photos
    .where('userId')
    .equals(userId)
    .each((p) => {
      if (p.original_path && finite(p.rawSize) && p.rawSize > 0) total += p.rawSize
    })
  return total
}
