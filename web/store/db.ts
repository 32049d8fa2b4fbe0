// The page's one catalogue database and the record types stored in it.
import Dexie, { type EntityTable, type Table } from 'dexie'

export const DB_NAME = 'MoraVelDB2'
export const DB_SCHEMA_VERSION = 1

// The index strings are part of the stored schema: never change them.
export const DB_SCHEMA = {
  albums: '++id, userId, name, desc',
  photos: '++id, userId, albumId, hash',
  users: '++id, username, password, createdAt',
  sessions: 'id, userId, kind, updatedAt',
  meta: 'key',
} as const

export interface ThumbFields {
  /**
   * Albums keep their cover here. Photo records written now keep their
   * thumbnail in the thumbnail database (photoThumbs.ts); older ones carry
   * it here until the move at start takes it out.
   */
  thumb: Blob
  /** 3 for the current maker; 0 on a converted older photo whose inline image failed */
  thumbVersion: number
  /** 400, or 1200 when the thumbnail is the photo's only image */
  thumbMaxEdge: number
  thumbMime: string
}

export interface PhotoNote {
  date?: string
  location?: string
  people?: string
  event?: string
}

export interface PhotoRecord extends Partial<ThumbFields> {
  id: number
  userId: number
  name: string
  rawSize: number
  format: string
  hash: string
  original_path: string
  date: string
  location: string
  people: string
  event: string
  albumIds: number[]
  isProcessed: boolean
  /** older records only: a data: or blob: URL of the image */
  url?: string
  /** older records only: read, never written */
  note?: string | PhotoNote
}

/** A stored id (of a record or an account) as a positive integer; numeric text counts, anything else is null. */
export function normalizeUserId(value: unknown): number | null {
  if (value === null || value === undefined || typeof value === 'boolean') return null
  if (typeof value === 'string' && value.trim() === '') return null
  if (typeof value !== 'number' && typeof value !== 'string') return null
  const n = Number(value)
  return Number.isInteger(n) && n > 0 ? n : null
}

/** Entries as numbers, non-finite ones dropped, repeats removed (first kept): for ids read from outside. */
export function normalizeIdList(values: unknown): number[] {
  if (!Array.isArray(values)) return []
  const out: number[] = []
  for (const value of values) {
    if (value === null || value === undefined || value === '') continue
    const n = Number(value)
    if (Number.isFinite(n) && !out.includes(n)) out.push(n)
  }
  return out
}

const PHOTO_TEXT_FIELDS = ['name', 'format', 'hash', 'original_path', 'date', 'location', 'people', 'event'] as const

/**
 * A photo record as read from the catalogue, checked once where it leaves the
 * database: null unless its id and owner are positive integers (written as
 * numbers or as numeric text). Older records are repaired in a copy: album ids
 * become a list of numbers, a text field holding anything but text and a size
 * that is not a number are dropped, `isProcessed` becomes a boolean. A record
 * already in shape is answered as it is.
 */
export function photoFromDb(raw: unknown): PhotoRecord | null {
  if (!raw || typeof raw !== 'object') return null
  const rec = raw as Record<string, unknown>
  const id = normalizeUserId(rec.id)
  const userId = normalizeUserId(rec.userId)
  if (id === null || userId === null) return null
  const idsOk = Array.isArray(rec.albumIds) && rec.albumIds.every((x) => Number.isInteger(x) && (x as number) > 0)
  const textOk = (k: (typeof PHOTO_TEXT_FIELDS)[number]) => rec[k] === undefined || typeof rec[k] === 'string'
  const sizeOk = rec.rawSize === undefined || (typeof rec.rawSize === 'number' && Number.isFinite(rec.rawSize))
  const flagOk = rec.isProcessed === undefined || typeof rec.isProcessed === 'boolean'
  if (id === rec.id && userId === rec.userId && idsOk && sizeOk && flagOk && PHOTO_TEXT_FIELDS.every(textOk)) return raw as PhotoRecord
  const fixed: Record<string, unknown> = { ...rec, id, userId, albumIds: normalizeIdList(rec.albumIds).filter((n) => n > 0) }
  for (const k of PHOTO_TEXT_FIELDS) if (!textOk(k)) delete fixed[k]
  if (!sizeOk) delete fixed.rawSize
  if (!flagOk) fixed.isProcessed = !!rec.isProcessed
  return fixed as unknown as PhotoRecord
}

/** The records that pass `photoFromDb`, in order. */
export function photosFromDb(rows: readonly unknown[]): PhotoRecord[] {
  const out: PhotoRecord[] = []
  for (const row of rows) {
    const rec = photoFromDb(row)
    if (rec) out.push(rec)
  }
  return out
}

/** What printing reads of a photo: its name and whatever of the record it has (an edited picture: its url). */
export type PrintablePhoto = Pick<PhotoRecord, 'name'> & Partial<PhotoRecord>

export interface AlbumRecord extends Partial<ThumbFields> {
  id: number
  userId: number
  name: string
  desc: string
  createdAt: number
  /** present only while the album has no cover image */
  cover?: string
  /** kept in memory by the album list, never stored */
  photoCount?: number
}

export interface UserRecord {
  id: number
  username: string
  password: string
  createdAt: number
  avatar: string
  accountKey: string
}

export interface SessionRecord {
  id: string
  userId: number | null
  accountKey: string
  /** "workshop-journal": items added to a workshop scene since its last whole write. */
  kind: 'workshop' | 'workshop-journal'
  updatedAt: number
  payload: unknown
}

export interface TableCounts {
  users: number
  albums: number
  photos: number
  sessions: number
}

export interface LibraryIdRecord {
  key: 'libraryId'
  value: string
  updatedAt: number
}

export interface DbMigrationRecord {
  key: 'dbMigration:blob-v1'
  status: 'done'
  completedAt: number
  legacyDeleted: boolean
  freshInstall?: true
  oldCounts: TableCounts
  newCounts: TableCounts
  sessionsSkipped?: number
}

export interface ThumbConversionRecord {
  key: 'dbMigration:photo-thumb-v1'
  status: 'done' | 'pending'
  updatedAt: number
  total: number
  converted: number
  failed: number
  remaining: number
}

export type MetaRecord = LibraryIdRecord | DbMigrationRecord | ThumbConversionRecord

export type AppDb = Dexie & {
  albums: EntityTable<AlbumRecord, 'id'>
  photos: EntityTable<PhotoRecord, 'id'>
  users: EntityTable<UserRecord, 'id'>
  sessions: EntityTable<SessionRecord, 'id'>
  // Every meta record carries its own key, so a plain table keeps the union intact.
  meta: Table<MetaRecord, string>
}

/** Declared at page load, opened by Dexie on first use. */
export const appDb = new Dexie(DB_NAME) as AppDb
appDb.version(DB_SCHEMA_VERSION).stores(DB_SCHEMA)

const LIBRARY_ID_KEY = 'libraryId'

/** The catalogue's library id, or "" when it has none or cannot be read. */
export async function readLibraryId(): Promise<string> {
  try {
    const rec = (await appDb.meta.get(LIBRARY_ID_KEY)) as Partial<LibraryIdRecord> | undefined
    return typeof rec?.value === 'string' ? rec.value.trim() : ''
  } catch (e) {
    console.error('读取图库标识失败', e)
    return ''
  }
}

export async function writeLibraryId(id?: string | null): Promise<string> {
  const value = id == null ? '' : String(id).trim()
  if (!value) throw new Error('图库标识不能为空')
  await appDb.meta.put({ key: LIBRARY_ID_KEY, value, updatedAt: Date.now() })
  return value
}
