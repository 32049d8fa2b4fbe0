// Keeps each local account's values its own: the envelope around per-account
// browser-storage values, the purges of leftovers of deleted accounts, and the
// choice of a new account id that old records never used.
import { appDb, normalizeUserId } from './db'

export const ENVELOPE_VERSION = 2

export const NOTE_PRESETS_KEY_PREFIX = 'moravel:note-presets-user-'
export const CUSTOM_NOTE_PRESETS_KEY_PREFIX = 'moravel:note-presets-custom-user-'
export const EDITOR_BATCH_KEY_PREFIX = 'moravel:editor-batch-user-'

// Order matters: the first matching prefix decides (the custom prefix is not a
// prefix of the plain one, but keep the listed order anyway).
export const MEMORY_KEY_PREFIXES = [
  NOTE_PRESETS_KEY_PREFIX,
  CUSTOM_NOTE_PRESETS_KEY_PREFIX,
  EDITOR_BATCH_KEY_PREFIX,
] as const

export interface UserEnvelope<T = unknown> {
  version: number
  userId: number
  accountKey: string
  savedAt: number
  data: T
}

export type EnvelopeStatus = 'missing' | 'legacy' | 'foreign' | 'ok'

export interface ParsedEnvelope<T = unknown> {
  status: EnvelopeStatus
  data: T | null
}

export { normalizeUserId }

export function normalizeAccountKey(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

export function newAccountKey(): string {
  try {
    const uuid = globalThis.crypto?.randomUUID?.()
    if (uuid) return `acct-${uuid}`
  } catch {
    // fall through to the time-based form
  }
  return `acct-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`
}

export function makeUserEnvelope<T>(
  userId: unknown,
  accountKey: unknown,
  data: T,
  opts: { now?: number } = {},
): UserEnvelope<T> | null {
  const id = normalizeUserId(userId)
  const key = normalizeAccountKey(accountKey)
  if (id === null || !key) return null
  const now = opts.now
  const savedAt = typeof now === 'number' && Number.isFinite(now) && now > 0 ? now : Date.now()
  return { version: ENVELOPE_VERSION, userId: id, accountKey: key, savedAt, data }
}

export function parseUserEnvelope<T = unknown>(
  stored: unknown,
  currentUserId: unknown,
  currentAccountKey: unknown,
): ParsedEnvelope<T> {
  if (stored === undefined || stored === null || stored === '') return { status: 'missing', data: null }
  let value: unknown = stored
  if (typeof stored === 'string') {
    try {
      value = JSON.parse(stored)
    } catch {
      return { status: 'legacy', data: null }
    }
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { status: 'legacy', data: null }
  const env = value as Record<string, unknown>
  if (Number(env.version) !== ENVELOPE_VERSION) return { status: 'legacy', data: null }
  const curId = normalizeUserId(currentUserId)
  const curKey = normalizeAccountKey(currentAccountKey)
  const storedId = normalizeUserId(env.userId)
  const storedKey = normalizeAccountKey(env.accountKey)
  if (curId === null || !curKey || storedId === null || storedId !== curId || !storedKey || storedKey !== curKey) {
    return { status: 'foreign', data: null }
  }
  return { status: 'ok', data: env.data as T }
}

/** Owner check for records that carry userId and accountKey (the guest has neither). */
export function sameUserScope(
  storedUserId: unknown,
  storedAccountKey: unknown,
  currentUserId: unknown,
  currentAccountKey: unknown,
): boolean {
  const storedId = normalizeUserId(storedUserId)
  const storedKey = normalizeAccountKey(storedAccountKey)
  const curId = normalizeUserId(currentUserId)
  const curKey = normalizeAccountKey(currentAccountKey)
  if (curId === null) return storedId === null && storedKey === '' && curKey === ''
  return storedId === curId && curKey !== '' && storedKey === curKey
}

export function accountIdOfMemoryKey(key: unknown): number | null {
  if (typeof key !== 'string') return null
  const prefix = MEMORY_KEY_PREFIXES.find((p) => key.startsWith(p))
  if (!prefix) return null
  const rest = key.slice(prefix.length)
  const colon = rest.indexOf(':')
  return normalizeUserId(colon >= 0 ? rest.slice(0, colon) : rest)
}

/** The part of the Storage interface the purges need. */
export interface KeyedStorage {
  readonly length: number
  key(index: number): string | null
  removeItem(key: string): void
}

function purgeKeys(storage: KeyedStorage | null | undefined, choose: (id: number) => boolean): number {
  if (!storage || typeof storage.key !== 'function' || typeof storage.removeItem !== 'function') return 0
  let keys: string[] = []
  try {
    for (let i = 0; i < storage.length; i++) {
      const k = storage.key(i)
      if (k !== null) keys.push(k)
    }
  } catch {
    return 0
  }
  keys = keys.filter((k) => {
    const id = accountIdOfMemoryKey(k)
    return id !== null && choose(id)
  })
  for (const k of keys) {
    try {
      storage.removeItem(k)
    } catch {
      // a key that cannot be removed stays; the next purge tries again
    }
  }
  return keys.length
}

export function purgeForeignMemoryKeys(storage: KeyedStorage | null | undefined, existingUserIds: Iterable<unknown>): number {
  const existing = new Set<number>()
  for (const id of existingUserIds ?? []) {
    const n = normalizeUserId(id)
    if (n !== null) existing.add(n)
  }
  return purgeKeys(storage, (id) => !existing.has(id))
}

export function purgeAccountMemoryKeys(storage: KeyedStorage | null | undefined, userId: unknown): number {
  const target = normalizeUserId(userId)
  if (target === null) return 0
  return purgeKeys(storage, (id) => id === target)
}

export interface OrphanPurgeResult {
  photos: number
  albums: number
  sessions: number
  total: number
}

type OwnedTable = typeof appDb.photos | typeof appDb.albums | typeof appDb.sessions

/**
 * Primary keys of the table's records whose owner is not among `owners`.
 * Reads keys and counts only (no record values, so no thumbnails), and never
 * walks the `userId` index with a cursor: in WebKit that walk costs seconds
 * per few thousand photos, while counting an index range and listing the
 * primary keys of one are cheap. A record without a usable userId is missing
 * from that index and therefore counts as ownerless.
 */
async function orphanKeysOf(table: OwnedTable, owners: Set<number>): Promise<Array<string | number>> {
  const t = table as typeof appDb.photos
  return appDb.transaction('r', table, async () => {
    const ids = [...owners]
    // The usual start: every record is filed under an existing owner's id, so
    // the owners' counts add up to the table's and nothing needs listing.
    const [total, ...perOwner] = await Promise.all([t.count(), ...ids.map((id) => t.where('userId').equals(id).count())])
    if (perOwner.reduce((a, b) => a + b, 0) === total) return []

    // Index keys sort numbers first, then dates, then text: an owner stored
    // as a number is found by its own range, one stored as text (e.g. "2")
    // only among the text keys, which are read with their values.
    const textRange = () => t.where('userId').aboveOrEqual('')
    const [all, ownedByNumber, textCount] = await Promise.all([
      t.toCollection().primaryKeys() as Promise<Array<string | number>>,
      Promise.all(ids.map((id) => t.where('userId').equals(id).primaryKeys() as Promise<Array<string | number>>)),
      textRange().count(),
    ])
    const owned = new Set<string | number>(ownedByNumber.flat())
    if (textCount > 0) {
      const [textKeys, textPks] = await Promise.all([
        textRange().keys(),
        textRange().primaryKeys() as Promise<Array<string | number>>,
      ])
      textPks.forEach((pk, i) => {
        const id = normalizeUserId(textKeys[i])
        if (id !== null && owners.has(id)) owned.add(pk)
      })
    }
    return all.filter((pk) => !owned.has(pk))
  })
}

/** Deletes photos, albums and sessions whose owner is not an existing user. */
export async function purgeOrphanRecords(): Promise<OrphanPurgeResult> {
  const userKeys = await appDb.users.toCollection().primaryKeys()
  const owners = new Set<number>()
  for (const k of userKeys) {
    const n = normalizeUserId(k)
    if (n !== null) owners.add(n)
  }
  const [photoKeys, albumKeys, sessionKeys] = await Promise.all([
    orphanKeysOf(appDb.photos, owners),
    orphanKeysOf(appDb.albums, owners),
    orphanKeysOf(appDb.sessions, owners),
  ])
  const total = photoKeys.length + albumKeys.length + sessionKeys.length
  if (total > 0) {
    await appDb.transaction('rw', appDb.photos, appDb.albums, appDb.sessions, async () => {
      if (photoKeys.length) await appDb.photos.bulkDelete(photoKeys as number[])
      if (albumKeys.length) await appDb.albums.bulkDelete(albumKeys as number[])
      if (sessionKeys.length) await appDb.sessions.bulkDelete(sessionKeys as string[])
    })
  }
  return { photos: photoKeys.length, albums: albumKeys.length, sessions: sessionKeys.length, total }
}

/** One above every id that users or any owned record has used. */
// WebKitGTK cannot open a "nextunique" key cursor on an index of an empty
// store ("Unable to open cursor"); an empty table has no owners anyway.
async function ownerKeys(table: typeof appDb.photos | typeof appDb.albums | typeof appDb.sessions) {
  return (await table.count()) === 0 ? [] : table.orderBy('userId').uniqueKeys()
}

export async function nextUserId(): Promise<number> {
  const [userKeys, photoOwners, albumOwners, sessionOwners] = await Promise.all([
    appDb.users.toCollection().primaryKeys(),
    ownerKeys(appDb.photos),
    ownerKeys(appDb.albums),
    ownerKeys(appDb.sessions),
  ])
  // Keys are compared as numbers: IndexedDB sorts text keys after all numbers,
  // so the last key of an index is not necessarily the largest id.
  let max = 0
  for (const k of [...userKeys, ...photoOwners, ...albumOwners, ...sessionOwners]) {
    const n = normalizeUserId(k)
    if (n !== null && n > max) max = n
  }
  return max + 1
}
