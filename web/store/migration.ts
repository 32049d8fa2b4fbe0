// One-time copy of the older catalogue database into the current one, and the
// background conversion of photos that still carry their image as a data URL.
import Dexie, { type Table } from 'dexie'
import {
  appDb,
  type AlbumRecord,
  type DbMigrationRecord,
  type MetaRecord,
  type PhotoRecord,
  type SessionRecord,
  type TableCounts,
  type ThumbConversionRecord,
  type ThumbFields,
  type UserRecord,
} from './db'
import { THUMB_MAX_EDGE, THUMB_ONLY_MAX_EDGE, makeThumbFields, makeThumbnailFromDataUrl } from './thumbnails'
import { isOriginalRelPath } from './originalPath'
import { moveInlineThumbs } from './photoThumbs'

export const LEGACY_DB_NAME = 'MoraVelDB'
export const LEGACY_DB_VERSION = 8
export const LEGACY_DB_SCHEMA = {
  albums: '++id, userId, name, desc, cover',
  photos: '++id, userId, albumId, hash, url',
  users: '++id, username, password, createdAt',
  sessions: 'id, userId, kind, updatedAt',
  meta: 'key',
} as const

export const DB_MIGRATION_KEY = 'dbMigration:blob-v1'
export const THUMB_CONVERSION_KEY = 'dbMigration:photo-thumb-v1'

const BATCH_SIZE = 10
export const MAX_SESSION_PAYLOAD_CHARS = 4 * 1024 * 1024
const VERIFY_SAMPLE = 100
const COVER_EDGE = THUMB_MAX_EDGE
// Deleting waits for other connections to close; past this the deletion is left
// to a later start so that the start-up screen never hangs on it.
const LEGACY_DELETE_TIMEOUT_MS = 8000

export type DbMigrationPhase = 'opening' | 'counting' | 'copying' | 'verifying' | 'done'

export interface DbMigrationProgress {
  phase: DbMigrationPhase
  label: string
  percent: number
  done?: number
  total?: number
}

export type DbMigrationResult = { migrated: boolean } & DbMigrationRecord

export interface MigrateLegacyOptions {
  onProgress?: (p: DbMigrationProgress) => void
  /** how long the legacy deletion may wait for other connections (ms) */
  deleteTimeoutMs?: number
}

// The older database keeps users and meta records in the form the catalogue
// keeps them now: they are copied as they are. Albums, photos and sessions
// are converted record by record.
type LegacyDb = Dexie & {
  albums: Table<Record<string, unknown>, number>
  photos: Table<Record<string, unknown>, number>
  users: Table<UserRecord, number>
  sessions: Table<Record<string, unknown>, string>
  meta: Table<MetaRecord, string>
}

const ZERO_COUNTS: TableCounts = { users: 0, albums: 0, photos: 0, sessions: 0 }

const isBlob = (v: unknown): v is Blob => typeof Blob !== 'undefined' && v instanceof Blob
const isDataImageUrl = (v: unknown): v is string => typeof v === 'string' && /^data:image\//i.test(v)
const errMessage = (e: unknown): string => (e instanceof Error ? e.message : String(e))
const yieldToLoop = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

const thumbFields = (blob: Blob, maxEdge: number): ThumbFields => makeThumbFields(blob, { maxEdge })

/** The thumbnail edge of a photo: 400 when it has an original copy, else 1200. */
export function legacyThumbEdge(record: { original_path?: unknown }): number {
  return isOriginalRelPath(record.original_path) ? THUMB_MAX_EDGE : THUMB_ONLY_MAX_EDGE
}

function openLegacyDb(): LegacyDb {
  const db = new Dexie(LEGACY_DB_NAME) as LegacyDb
  db.version(LEGACY_DB_VERSION).stores(LEGACY_DB_SCHEMA)
  return db
}

async function countTables(db: Dexie, lenient: boolean): Promise<TableCounts> {
  const counts: TableCounts = { ...ZERO_COUNTS }
  for (const name of ['users', 'albums', 'photos', 'sessions'] as const) {
    try {
      counts[name] = await db.table(name).count()
    } catch (e) {
      if (!lenient) throw e
      counts[name] = 0
    }
  }
  return counts
}

/** Deletes the legacy database; never throws, answers whether it is gone. */
async function deleteLegacyDb(timeoutMs: number): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined
  try {
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(
        () => reject(new Error('旧数据库仍被占用，删除等待超时')),
        timeoutMs,
      )
    })
    await Promise.race([Dexie.delete(LEGACY_DB_NAME), timeout])
    return true
  } catch (e) {
    console.warn('[dbMigration] 旧数据库删除失败，将在下次启动重试', e)
    return false
  } finally {
    if (timer !== undefined) clearTimeout(timer)
  }
}

/** Converts one legacy photo record into the current form (thumbnail Blob, no data URL). */
export async function convertLegacyPhoto(record: Record<string, unknown>): Promise<PhotoRecord> {
  const copy: Record<string, unknown> = { ...record }
  const url = typeof copy.url === 'string' ? copy.url : ''
  delete copy.url

  let blob: Blob | null = null
  let edge = 0
  if (isDataImageUrl(url)) {
    const wanted = legacyThumbEdge(copy)
    try {
      blob = await makeThumbnailFromDataUrl(url, { maxEdge: wanted })
      edge = wanted
    } catch (e) {
      console.warn('[dbMigration] 缩略图转换失败，保留旧 dataURL 兜底', copy.id, e)
      blob = null
    }
  }
  if (!blob && isBlob(copy.thumb)) {
    blob = copy.thumb
    edge = typeof copy.thumbMaxEdge === 'number' ? copy.thumbMaxEdge : 0
  }
  if (blob) {
    Object.assign(copy, thumbFields(blob, edge))
  } else {
    copy.thumbVersion = 0
    if (url) copy.url = url
  }
  return copy as unknown as PhotoRecord
}

async function convertLegacyAlbum(record: Record<string, unknown>): Promise<AlbumRecord> {
  const copy: Record<string, unknown> = { ...record }
  if (typeof copy.desc !== 'string') copy.desc = ''
  copy.cover = typeof copy.cover === 'string' ? copy.cover : ''

  let fields: ThumbFields | null = null
  if (isBlob(copy.thumb)) {
    const edge = typeof copy.thumbMaxEdge === 'number' && copy.thumbMaxEdge > 0 ? copy.thumbMaxEdge : COVER_EDGE
    fields = thumbFields(copy.thumb, edge)
  } else if (isDataImageUrl(copy.cover)) {
    try {
      fields = thumbFields(await makeThumbnailFromDataUrl(copy.cover, { maxEdge: COVER_EDGE }), COVER_EDGE)
    } catch (e) {
      console.warn('[dbMigration] 相册封面转换失败，保留旧 dataURL 兜底', copy.id, e)
    }
  }
  if (fields) {
    Object.assign(copy, fields)
    delete copy.cover
  }
  return copy as unknown as AlbumRecord
}

/** Length of the payload's JSON text, or null when it cannot be written as JSON. */
function payloadJsonLength(payload: unknown): number | null {
  try {
    const text = JSON.stringify(payload ?? null)
    return typeof text === 'string' ? text.length : null
  } catch {
    return null
  }
}

function report(onProgress: MigrateLegacyOptions['onProgress'], p: DbMigrationProgress) {
  if (!onProgress) return
  try {
    onProgress(p)
  } catch {
    // a failing progress display must not stop the migration
  }
}

async function storeRecord(record: DbMigrationRecord) {
  await appDb.meta.put(record)
}

/**
 * Copies the legacy database "MoraVelDB" into the current catalogue once.
 * Fails only with "本地数据库升级失败：" + the cause; until the copy is verified
 * nothing is recorded and the legacy database is kept, so a retry copies again.
 */
export async function migrateLegacyDatabase(options: MigrateLegacyOptions = {}): Promise<DbMigrationResult> {
  const { onProgress } = options
  const deleteTimeoutMs = options.deleteTimeoutMs ?? LEGACY_DELETE_TIMEOUT_MS
  let legacy: LegacyDb | null = null
  try {
    await appDb.open()
    // A read error is not "no record": treating it so would copy again over a
    // catalogue that is already in use.
    const existing = (await appDb.meta.get(DB_MIGRATION_KEY)) as DbMigrationRecord | undefined
    if (existing && existing.status === 'done') {
      if (await Dexie.exists(LEGACY_DB_NAME)) {
        if (await deleteLegacyDb(deleteTimeoutMs)) {
          const again: DbMigrationRecord = { ...existing, legacyDeleted: true }
          await storeRecord(again)
          return { migrated: false, ...again }
        }
      }
      return { migrated: false, ...existing }
    }

    if (!(await Dexie.exists(LEGACY_DB_NAME))) {
      const fresh: DbMigrationRecord = {
        key: DB_MIGRATION_KEY,
        status: 'done',
        completedAt: Date.now(),
        legacyDeleted: true,
        freshInstall: true,
        oldCounts: { ...ZERO_COUNTS },
        newCounts: { ...ZERO_COUNTS },
      }
      await storeRecord(fresh)
      return { migrated: false, ...fresh }
    }

    report(onProgress, { phase: 'opening', label: '正在读取旧数据库…', percent: 2 })
    legacy = openLegacyDb()
    await legacy.open()
    // Counted strictly: a legacy count taken as 0 could get a full legacy
    // database deleted as empty.
    const oldCounts = await countTables(legacy, false)
    report(onProgress, {
      phase: 'counting',
      label: `发现旧照片 ${oldCounts.photos} 张，准备迁移…`,
      percent: 5,
      done: 0,
      total: oldCounts.photos,
    })

    if (!oldCounts.users && !oldCounts.albums && !oldCounts.photos && !oldCounts.sessions) {
      legacy.close()
      legacy = null
      const deleted = await deleteLegacyDb(deleteTimeoutMs)
      const record: DbMigrationRecord = {
        key: DB_MIGRATION_KEY,
        status: 'done',
        completedAt: Date.now(),
        legacyDeleted: deleted,
        oldCounts,
        newCounts: { ...ZERO_COUNTS },
      }
      await storeRecord(record)
      return { migrated: false, ...record }
    }

    // A retry after a failed copy starts from empty tables.
    await appDb.transaction('rw', [appDb.users, appDb.albums, appDb.photos, appDb.sessions, appDb.meta], async () => {
      await Promise.all([
        appDb.users.clear(),
        appDb.albums.clear(),
        appDb.photos.clear(),
        appDb.sessions.clear(),
        appDb.meta.clear(),
      ])
    })

    report(onProgress, { phase: 'copying', label: '正在迁移账户与相册…', percent: 8 })

    const users = await legacy.users.toArray()
    if (users.length) await appDb.users.bulkPut(users)

    // Covers are converted outside any transaction: thumbnail making is not
    // database work and would let a transaction commit early.
    const albums: AlbumRecord[] = []
    for (const album of await legacy.albums.toArray()) albums.push(await convertLegacyAlbum(album))
    if (albums.length) await appDb.albums.bulkPut(albums)

    let metaRecords: MetaRecord[] = []
    try {
      metaRecords = await legacy.meta.toArray()
    } catch (e) {
      console.warn('[dbMigration] 旧库 meta 读取失败', e)
    }
    if (metaRecords.length) await appDb.meta.bulkPut(metaRecords)

    let sessionsCopied = 0
    let sessionsSkipped = 0
    const sessions: SessionRecord[] = []
    for (const s of await legacy.sessions.toArray()) {
      const len = payloadJsonLength(s.payload)
      if (len === null || len > MAX_SESSION_PAYLOAD_CHARS) {
        sessionsSkipped += 1
        continue
      }
      sessions.push(s as unknown as SessionRecord)
    }
    if (sessions.length) await appDb.sessions.bulkPut(sessions)
    sessionsCopied = sessions.length

    const keys = (await legacy.photos.toCollection().primaryKeys()) as number[]
    const total = keys.length
    for (let i = 0; i < total; i += BATCH_SIZE) {
      const batchKeys = keys.slice(i, i + BATCH_SIZE)
      const batch = await legacy.photos.bulkGet(batchKeys)
      const converted: PhotoRecord[] = []
      for (const rec of batch) {
        if (rec) converted.push(await convertLegacyPhoto(rec))
      }
      if (converted.length) await appDb.photos.bulkPut(converted)
      const done = i + batchKeys.length
      report(onProgress, {
        phase: 'copying',
        label: `正在迁移照片缩略图 ${done}/${total}`,
        percent: 10 + Math.round((85 * done) / total),
        done,
        total,
      })
      await yieldToLoop()
    }

    report(onProgress, { phase: 'verifying', label: '正在校验新数据库…', percent: 96 })
    const newCounts = await countTables(appDb, true)
    if (
      newCounts.users !== oldCounts.users ||
      newCounts.albums !== oldCounts.albums ||
      newCounts.photos !== oldCounts.photos ||
      newCounts.sessions !== sessionsCopied
    ) {
      throw new Error(
        `迁移后数量不一致：旧库 ${JSON.stringify(oldCounts)}，新库 ${JSON.stringify(newCounts)}，预期编辑现场 ${sessionsCopied}`,
      )
    }

    const sample = await appDb.photos.limit(VERIFY_SAMPLE).toArray()
    const imageless = sample.filter((p) => !isBlob(p.thumb) && !p.original_path && !p.url).length
    if (imageless > 0) throw new Error(`有 ${imageless} 张照片既没有缩略图也没有原图路径，已停止删除旧库`)

    const record: DbMigrationRecord = {
      key: DB_MIGRATION_KEY,
      status: 'done',
      completedAt: Date.now(),
      legacyDeleted: false,
      oldCounts,
      newCounts,
      sessionsSkipped,
    }
    await storeRecord(record)
    try {
      legacy.close()
    } catch {
      // closing is best effort
    }
    legacy = null
    record.legacyDeleted = await deleteLegacyDb(deleteTimeoutMs)
    await storeRecord(record)
    report(onProgress, {
      phase: 'done',
      label: record.legacyDeleted ? '数据库升级完成，旧库已删除' : '数据库升级完成，旧库将在下次启动重试删除',
      percent: 100,
    })
    return { migrated: true, ...record }
  } catch (e) {
    if (legacy) {
      try {
        legacy.close()
      } catch {
        // ignore
      }
    }
    // The cause stays with it: the start words a database that cannot open by it.
    throw new Error(`本地数据库升级失败：${errMessage(e)}`, { cause: e })
  }
}

// ---------------------------------------------------------------------------
// Background conversion of data-URL photos

export type ThumbConversionResult =
  | ({ migrated: boolean; skipped: boolean } & Omit<ThumbConversionRecord, 'remaining'> & { remaining: number })
  | {
      migrated: false
      skipped?: false
      error: unknown
      converted: 0
      failed: 1
      total: 0
      remaining: null
    }

export interface ThumbConversionProgress {
  phase: 'migrating' | 'done' | 'pending'
  label: string
  percent: number
  done?: number
  total?: number
}

export interface ConvertLegacyThumbnailsOptions {
  batchSize?: number
  onProgress?: (p: ThumbConversionProgress) => void
}

let runningConversion: Promise<ThumbConversionResult> | null = null

/** Converts photos that still carry a data URL into Blob thumbnails; never fails. */
export function convertLegacyThumbnails(options: ConvertLegacyThumbnailsOptions = {}): Promise<ThumbConversionResult> {
  if (runningConversion) return runningConversion
  runningConversion = runConversion(options).finally(() => {
    runningConversion = null
  })
  return runningConversion
}

function conversionBatchSize(given: unknown): number {
  const n = Math.floor(Number(given))
  if (!Number.isFinite(n) || n === 0) return BATCH_SIZE
  return Math.min(BATCH_SIZE, Math.max(1, n))
}

function reportConversion(onProgress: ConvertLegacyThumbnailsOptions['onProgress'], p: ThumbConversionProgress) {
  if (!onProgress) return
  try {
    onProgress(p)
  } catch {
    // the progress display is not part of the conversion
  }
}

async function runConversion(options: ConvertLegacyThumbnailsOptions): Promise<ThumbConversionResult> {
  const { onProgress } = options
  try {
    await appDb.open()
    let existing: ThumbConversionRecord | undefined
    try {
      existing = (await appDb.meta.get(THUMB_CONVERSION_KEY)) as ThumbConversionRecord | undefined
    } catch {
      existing = undefined
    }
    if (existing && existing.status === 'done') {
      return {
        migrated: false,
        skipped: true,
        key: THUMB_CONVERSION_KEY,
        status: 'done',
        updatedAt: existing.updatedAt,
        converted: 0,
        failed: 0,
        total: typeof existing.total === 'number' ? existing.total : 0,
        remaining: 0,
      }
    }

    const keys = (await appDb.photos.filter((p) => isDataImageUrl(p.url)).primaryKeys()) as number[]
    const count = keys.length
    if (count === 0) {
      const record: ThumbConversionRecord = {
        key: THUMB_CONVERSION_KEY,
        status: 'done',
        updatedAt: Date.now(),
        total: 0,
        converted: 0,
        failed: 0,
        remaining: 0,
      }
      await appDb.meta.put(record)
      reportConversion(onProgress, { phase: 'done', label: '没有需要转换的历史照片', percent: 100 })
      return { migrated: false, skipped: false, ...record }
    }

    reportConversion(onProgress, {
      phase: 'migrating',
      label: `发现 ${count} 张历史照片，正在后台转换…`,
      percent: 0,
      done: 0,
      total: count,
    })
    const size = conversionBatchSize(options.batchSize)
    let converted = 0
    let failed = 0
    let firstError: unknown = null

    for (let i = 0; i < count; i += size) {
      const batchKeys = keys.slice(i, i + size)
      const records = await appDb.photos.bulkGet(batchKeys)
      const prepared: { id: number; url: string; fields: ThumbFields | null }[] = []
      // Thumbnails are made before the write transaction opens.
      for (const rec of records) {
        if (!rec || !isDataImageUrl(rec.url)) continue
        if (isBlob(rec.thumb)) {
          prepared.push({ id: rec.id, url: rec.url, fields: null })
          continue
        }
        const edge = legacyThumbEdge(rec)
        try {
          const blob = await makeThumbnailFromDataUrl(rec.url, { maxEdge: edge })
          prepared.push({ id: rec.id, url: rec.url, fields: thumbFields(blob, edge) })
        } catch (e) {
          failed += 1
          if (firstError === null) firstError = e
        }
      }
      if (prepared.length) {
        await appDb.transaction('rw', appDb.photos, async () => {
          for (const item of prepared) {
            const current = await appDb.photos.get(item.id)
            if (!current) {
              failed += 1
              continue
            }
            converted += 1
            if (current.url !== item.url) continue
            const next: PhotoRecord = { ...current }
            if (!isBlob(next.thumb) && item.fields) Object.assign(next, item.fields)
            delete next.url
            await appDb.photos.put(next)
          }
        })
      }
      const n = i + batchKeys.length
      reportConversion(onProgress, {
        phase: 'migrating',
        label: `正在后台转换历史照片 ${n}/${count}`,
        percent: Math.round((n / count) * 100),
        done: n,
        total: count,
      })
      await yieldToLoop()
    }

    const remaining = Math.max(0, count - converted)
    const record: ThumbConversionRecord = {
      key: THUMB_CONVERSION_KEY,
      status: remaining === 0 ? 'done' : 'pending',
      updatedAt: Date.now(),
      total: count,
      converted,
      failed,
      remaining,
    }
    await appDb.meta.put(record)
    if (failed > 0) {
      console.warn(`[dbMigration] ${failed} 张历史照片的 Base64 缩略图尚未转换成功，下次启动会继续重试`, firstError)
    }
    if (remaining === 0) {
      reportConversion(onProgress, {
        phase: 'done',
        label: `历史照片已全部转为 Blob（${converted} 张）`,
        percent: 100,
        done: converted,
        total: count,
      })
    } else {
      reportConversion(onProgress, {
        phase: 'pending',
        label: `历史照片已转换 ${converted}/${count} 张，剩余部分将在下次启动继续`,
        percent: Math.round((converted / count) * 100),
        done: converted,
        total: count,
      })
    }
    return { migrated: converted > 0, skipped: false, ...record }
  } catch (e) {
    console.warn('[dbMigration] 历史照片缩略图后台迁移失败，下次启动重试', e)
    return { migrated: false, error: e, converted: 0, failed: 1, total: 0, remaining: null }
  }
}

/**
 * The background work on stored thumbnails at each start: data-URL photos get
 * Blob thumbnails, then every thumbnail still inside its record moves to the
 * thumbnail database. Never fails; `converted` counts the data-URL photos only
 * (those need the snapshot read again, moved ones do not).
 */
export async function convertStoredThumbnails(): Promise<ThumbConversionResult & { moved: number }> {
  const legacy = await convertLegacyThumbnails()
  let moved = 0
  try {
    moved = (await moveInlineThumbs()).moved
  } catch (e) {
    console.warn('[thumbs] 缩略图迁入缩略图库中断，下次启动继续', e)
  }
  return { ...legacy, moved }
}
