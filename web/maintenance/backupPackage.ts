// The backup package: a plain folder with manifest.json, index.json, the
// original copies under Originals and fallback images under Thumbs. This
// module fixes its layout, the two JSON files, the sanitising of records,
// the name rules, both parsers with their checks and texts, and the progress
// records. Pure: no files.
import { isOriginalRelPath, normalizeSha256Hex, type AlbumRecord, type PhotoNote, type PhotoRecord } from '../store'
import { JobError } from './jobTools'

const PACKAGE_FORMAT = 'moravel-package'
const MANIFEST_FORMAT_VERSION = 1
const INDEX_FORMAT_VERSION = 2
export const MANIFEST_FILE = 'manifest.json'
export const INDEX_FILE = 'index.json'
export const ORIGINALS_FOLDER = 'Originals'
export const THUMBS_FOLDER = 'Thumbs'
export const COVERS_FOLDER = 'covers'
export const PARTIAL_SUFFIX = '.partial'
const ORIGINALS_LAYOUT_NAME = 'bucket2-sha256'
const THUMB_EXT = 'jpg'
export const AVATAR_MAX_BYTES = 524288
export const AVATAR_FILE = 'avatar.jpg'
const APP_TITLE = 'Moravel图册管理'
const PACKAGE_BASE_NAME = 'Moravel备份'
const MAX_THUMBS_REL_LENGTH = 96
const MAX_SANITISE_DEPTH = 6

// ---- small value rules ----

export function positiveIntOf(x: unknown): number {
  return typeof x === 'number' && Number.isFinite(x) && x > 0 ? Math.floor(x) : 0
}

function validDateOf(x: unknown): Date | null {
  let d: Date | null = null
  if (x instanceof Date) d = x
  else if (typeof x === 'string' && x !== '') d = new Date(x)
  else if (typeof x === 'number' && Number.isFinite(x)) d = new Date(x)
  return d && Number.isFinite(d.getTime()) ? d : null
}

function isoTimeOf(x?: unknown): string {
  return (validDateOf(x) ?? new Date()).toISOString()
}

function epochMsOf(x: unknown): number {
  if (typeof x === 'number') return Number.isFinite(x) && x > 0 ? Math.floor(x) : 0
  if (typeof x === 'string' && x !== '') {
    const t = Date.parse(x)
    return Number.isFinite(t) ? t : 0
  }
  return 0
}

export function utf8Length(text: unknown): number {
  return new TextEncoder().encode(typeof text === 'string' ? text : '').length
}

/** JSON as the package writes it: two-space indentation, no trailing newline. */
export function packageJson(value: unknown): string {
  return JSON.stringify(value, null, 2)
}

// ---- names ----

const pad2 = (n: number) => String(n).padStart(2, '0')

export function packageTimestamp(date: unknown = new Date()): string {
  if (!(date instanceof Date) || !Number.isFinite(date.getTime())) return ''
  const d = date
  return (
    `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}_` +
    `${pad2(d.getHours())}-${pad2(d.getMinutes())}-${pad2(d.getSeconds())}`
  )
}

export function packageFolderName(date: unknown = new Date()): string {
  return `${PACKAGE_BASE_NAME}_${packageTimestamp(date) || packageTimestamp(new Date())}`
}

export function thumbFileNameOf(photo: unknown): string {
  const rec = isPlainObject(photo) ? photo : {}
  const hash = normalizeSha256Hex(rec.hash)
  if (hash) return `${hash}.${THUMB_EXT}`
  const id = positiveIntOf(rec.id)
  return id ? `id-${id}.${THUMB_EXT}` : ''
}

export function coverFileNameOf(albumId: unknown): string {
  const id = positiveIntOf(albumId)
  return id ? `${COVERS_FOLDER}/album-${id}.${THUMB_EXT}` : ''
}

const THUMB_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/

function isThumbName(name: string): boolean {
  return (
    name.length > 0 &&
    name.length <= MAX_THUMBS_REL_LENGTH &&
    !name.startsWith('.') &&
    !name.includes('..') &&
    THUMB_NAME.test(name)
  )
}

export function isThumbsRelPath(text: unknown): boolean {
  if (typeof text !== 'string' || text.length === 0 || text.length > MAX_THUMBS_REL_LENGTH) return false
  const parts = text.split('/')
  if (parts.length === 1) return isThumbName(parts[0])
  return parts.length === 2 && parts[0] === COVERS_FOLDER && isThumbName(parts[1])
}

// ---- sanitising ----

function isPlainObject(v: unknown): v is Record<string, unknown> {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return false
  const proto = Object.getPrototypeOf(v)
  return proto === Object.prototype || proto === null
}

const isBlob = (v: unknown) => typeof Blob !== 'undefined' && v instanceof Blob
const OMIT = Symbol('omit')
const BASE64ISH = /^[A-Za-z0-9+/=\s]*$/

function sanitiseValue(value: unknown, depth: number): unknown {
  if (depth > MAX_SANITISE_DEPTH) return null
  if (isBlob(value)) return OMIT
  if (typeof value === 'string') {
    if (/^(data|blob|file):/i.test(value)) return ''
    if (value.length > 2048 && BASE64ISH.test(value.slice(0, 256))) return ''
    return value
  }
  if (typeof value === 'number' || typeof value === 'boolean' || value === null) return value
  if (value instanceof Date) return Number.isFinite(value.getTime()) ? value.toISOString() : null
  if (Array.isArray(value)) return value.map((v) => {
    const s = sanitiseValue(v, depth + 1)
    return s === OMIT ? null : s
  })
  if (isPlainObject(value)) {
    const out: Record<string, unknown> = {}
    for (const [k, v] of Object.entries(value)) {
      const s = sanitiseValue(v, depth + 1)
      if (s !== OMIT) out[k] = s
    }
    return out
  }
  return OMIT
}

/** A JSON-safe copy of a record; undefined where the value is left out entirely. */
export function sanitiseForPackage(value: unknown, depth = 0): unknown {
  const s = sanitiseValue(value, depth)
  return s === OMIT ? undefined : s
}

function sanitisedObjectOf(record: unknown): Record<string, unknown> {
  const s = isPlainObject(record) ? sanitiseForPackage(record) : null
  return isPlainObject(s) ? s : {}
}

function without(obj: Record<string, unknown>, keys: readonly string[]): Record<string, unknown> {
  const out = { ...obj }
  for (const k of keys) delete out[k]
  return out
}

const textOr = (v: unknown) => (typeof v === 'string' ? v : '')
const THUMB_FIELDS = ['thumb', 'thumbVersion', 'thumbMaxEdge', 'thumbMime'] as const

// ---- file lists ----

export interface PackageFileEntry {
  path: string
  bytes: number
}

function normaliseFileList(list: unknown): PackageFileEntry[] {
  if (!Array.isArray(list)) return []
  const out: PackageFileEntry[] = []
  for (const e of list) {
    if (!isPlainObject(e) || typeof e.path !== 'string' || e.path === '') continue
    out.push({ path: e.path, bytes: positiveIntOf(e.bytes) })
  }
  return out
}

const sumBytes = (list: PackageFileEntry[]) => list.reduce((s, e) => s + e.bytes, 0)

// ---- builders ----

export function buildPackageAlbum(album: unknown, opts: { coverFile?: string } = {}): Record<string, unknown> {
  const raw = isPlainObject(album) ? album : {}
  const s = without(sanitisedObjectOf(album), THUMB_FIELDS)
  const coverFile = opts.coverFile ?? ''
  const imageCover = isBlob(raw.thumb) || (typeof raw.cover === 'string' && /^data:/i.test(raw.cover))
  return {
    ...s,
    id: positiveIntOf(raw.id),
    userId: positiveIntOf(raw.userId),
    name: textOr(raw.name),
    desc: textOr(raw.desc),
    cover: imageCover ? '' : textOr(raw.cover),
    coverFile: imageCover && isThumbsRelPath(coverFile) ? coverFile : '',
    createdAt: epochMsOf(s.createdAt),
  }
}

export function buildPackagePhoto(
  photo: unknown,
  opts: { originalCopied?: boolean; thumbPath?: string } = {},
): Record<string, unknown> {
  const raw = isPlainObject(photo) ? photo : {}
  const s = without(sanitisedObjectOf(photo), [...THUMB_FIELDS, 'url', 'original_path', 'thumb_path'])
  const originalPath = opts.originalCopied && isOriginalRelPath(raw.original_path) ? (raw.original_path as string) : ''
  const thumbPath = opts.thumbPath ?? ''
  return {
    ...s,
    id: positiveIntOf(raw.id),
    userId: positiveIntOf(raw.userId),
    rawSize: positiveIntOf(raw.rawSize),
    name: textOr(raw.name),
    format: textOr(raw.format),
    hash: normalizeSha256Hex(raw.hash),
    original_path: originalPath,
    thumb_path: originalPath ? '' : isThumbsRelPath(thumbPath) ? thumbPath : '',
    albumIds: Array.isArray(raw.albumIds) ? raw.albumIds.map(Number).filter(Number.isFinite) : [],
    isProcessed: raw.isProcessed === true,
  }
}

interface PackageAccount {
  userId: unknown
  username: unknown
  avatarFile?: unknown
}

export function buildPackageIndex(opts: {
  exportedAt: unknown
  account: PackageAccount
  albums: readonly unknown[]
  coverFiles?: ReadonlyMap<number, string> | Record<number, string>
  photos: readonly Record<string, unknown>[]
}): Record<string, unknown> {
  const covers = opts.coverFiles ?? {}
  const coverOf = (id: number): string =>
    covers instanceof Map ? (covers.get(id) ?? '') : ((covers as Record<number, string>)[id] ?? '')
  const albums = [...opts.albums]
    .map((a) => ({ a, id: positiveIntOf(isPlainObject(a) ? a.id : 0) }))
    .sort((x, y) => x.id - y.id)
    .map(({ a, id }) => buildPackageAlbum(a, { coverFile: coverOf(id) }))
  return {
    formatVersion: INDEX_FORMAT_VERSION,
    exportedAt: isoTimeOf(opts.exportedAt),
    account: {
      userId: positiveIntOf(opts.account.userId),
      username: textOr(opts.account.username),
      avatarFile: isThumbsRelPath(opts.account.avatarFile) ? opts.account.avatarFile : '',
    },
    albums,
    photos: [...opts.photos],
  }
}

export interface PackageCounts {
  albums: number
  photos: number
  photosWithOriginal: number
  photosThumbOnly: number
}

export function buildPackageManifest(opts: {
  createdAt?: unknown
  appVersion?: unknown
  account: { userId: unknown; username: unknown }
  counts: Partial<Record<keyof PackageCounts, unknown>>
  index: { bytes: unknown; sha256: unknown }
  originals: { files: unknown }
  thumbs: { files: unknown }
  source: { platform: unknown; appLocalDataDir: unknown }
  warnings?: readonly unknown[]
}): Record<string, unknown> {
  const originals = normaliseFileList(opts.originals.files).sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0))
  const thumbs = normaliseFileList(opts.thumbs.files)
  const sha = typeof opts.index.sha256 === 'string' ? opts.index.sha256.trim().toLowerCase() : ''
  return {
    format: PACKAGE_FORMAT,
    formatVersion: MANIFEST_FORMAT_VERSION,
    completed: true,
    createdAt: isoTimeOf(opts.createdAt),
    app: { name: APP_TITLE, version: textOr(opts.appVersion) },
    account: { userId: positiveIntOf(opts.account.userId), username: textOr(opts.account.username) },
    counts: {
      albums: positiveIntOf(opts.counts.albums),
      photos: positiveIntOf(opts.counts.photos),
      photosWithOriginal: positiveIntOf(opts.counts.photosWithOriginal),
      photosThumbOnly: positiveIntOf(opts.counts.photosThumbOnly),
    },
    index: { file: INDEX_FILE, bytes: positiveIntOf(opts.index.bytes), sha256: sha, formatVersion: INDEX_FORMAT_VERSION },
    originals: {
      dir: ORIGINALS_FOLDER,
      layout: ORIGINALS_LAYOUT_NAME,
      count: originals.length,
      bytes: sumBytes(originals),
      files: originals,
    },
    thumbs: { dir: THUMBS_FOLDER, count: thumbs.length, bytes: sumBytes(thumbs), files: thumbs },
    source: {
      platform: textOr(opts.source.platform),
      originalsLayout: ORIGINALS_LAYOUT_NAME,
      appLocalDataDir: textOr(opts.source.appLocalDataDir),
    },
    warnings: (opts.warnings ?? []).map((w) => String(w)),
  }
}

// ---- parsers ----

interface ParsedManifest {
  manifest: Record<string, unknown>
  indexFile: string
  indexBytes: number
  indexSha256: string
  originalsFiles: PackageFileEntry[]
  thumbsFiles: PackageFileEntry[]
  counts: PackageCounts
}

const blockOf = (v: unknown): Record<string, unknown> => (isPlainObject(v) ? v : {})
const pathText = (e: unknown): string => (isPlainObject(e) && typeof e.path === 'string' ? e.path : '')
const shownPath = (p: string) => p || '(空)'

/** A package that cannot be taken: the first failing check's text. */
const unfit = (text: string) => new JobError('invalid_data', text)

function parseJsonObject(text: unknown, badJson: string, badShape: string) {
  let value: unknown
  try {
    value = JSON.parse(String(text))
  } catch {
    throw unfit(badJson)
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw unfit(badShape)
  return value as Record<string, unknown>
}

/** Checks manifest.json's text; throws an `invalid_data` JobError with the first failing check's message. */
export function parsePackageManifest(text: unknown): ParsedManifest {
  const m = parseJsonObject(text, 'manifest.json 不是有效的 JSON，备份包可能已损坏', '备份包的 manifest.json 结构不正确')
  if (m.format !== PACKAGE_FORMAT) throw unfit('这不是Moravel完整备份包（manifest.format 不匹配）')
  const v = positiveIntOf(m.formatVersion)
  if (v === 0) throw unfit('备份包缺少 manifest.formatVersion，无法判断结构版本')
  if (v > MANIFEST_FORMAT_VERSION) throw unfit(`备份包来自更新版本的Moravel（v${v}），请先升级软件再导入`)
  if (m.completed !== true) throw unfit('这份备份没有完成（manifest.completed 不为 true），不能导入')
  const index = blockOf(m.index)
  const indexFile = index.file == null ? '' : String(index.file)
  if (indexFile !== INDEX_FILE) throw unfit(`备份包的索引文件缺失或命名异常：${shownPath(indexFile)}`)
  const sha = typeof index.sha256 === 'string' ? index.sha256.trim().toLowerCase() : ''
  if (sha !== '' && !/^[0-9a-f]{64}$/.test(sha)) throw unfit('备份包的索引校验值格式异常（manifest.index.sha256）')
  const originals = blockOf(m.originals)
  if (!Array.isArray(originals.files)) throw unfit('备份包缺少原图清单（manifest.originals.files）')
  if (originals.dir !== undefined && originals.dir !== ORIGINALS_FOLDER)
    throw unfit(`备份包的原图目录名异常：${String(originals.dir)}`)
  for (const e of originals.files) {
    const p = pathText(e)
    if (!isOriginalRelPath(p)) throw unfit(`原图清单里包含不合法路径：${shownPath(p)}`)
  }
  const thumbs = blockOf(m.thumbs)
  if (thumbs.files !== undefined && thumbs.files !== null && !Array.isArray(thumbs.files))
    throw unfit('备份包的缩略图清单结构不正确（manifest.thumbs.files）')
  if (thumbs.dir !== undefined && thumbs.dir !== THUMBS_FOLDER) throw unfit(`备份包的缩略图目录名异常：${String(thumbs.dir)}`)
  for (const e of Array.isArray(thumbs.files) ? thumbs.files : []) {
    const p = pathText(e)
    if (!isThumbsRelPath(p)) throw unfit(`缩略图清单里包含不合法路径：${shownPath(p)}`)
  }
  const counts = blockOf(m.counts)
  return {
    manifest: m,
    indexFile: INDEX_FILE,
    indexBytes: positiveIntOf(index.bytes),
    indexSha256: sha,
    originalsFiles: normaliseFileList(originals.files),
    thumbsFiles: normaliseFileList(thumbs.files),
    counts: {
      albums: positiveIntOf(counts.albums),
      photos: positiveIntOf(counts.photos),
      photosWithOriginal: positiveIntOf(counts.photosWithOriginal),
      photosThumbOnly: positiveIntOf(counts.photosThumbOnly),
    },
  }
}

/** Checks index.json's text; answers its album and photo lists as they stand. */
export function parsePackageIndex(text: unknown): { albums: unknown[]; photos: unknown[] } {
  const idx = parseJsonObject(text, 'index.json 不是有效的 JSON，备份包可能已损坏', '备份包的 index.json 结构不正确')
  const n = Number(idx.formatVersion)
  if (n === 0 || Number.isNaN(n)) throw unfit('备份包索引缺少 formatVersion，无法判断结构版本')
  if (n > INDEX_FORMAT_VERSION) throw unfit(`备份包索引来自更新版本的Moravel（v${n}），请先升级软件再导入`)
  if (!Array.isArray(idx.albums) || !Array.isArray(idx.photos))
    throw unfit('备份包索引缺少 albums / photos 段，无法恢复')
  return { albums: idx.albums, photos: idx.photos }
}

// ---- progress ----

export type BackupPhase = 'scanning' | 'probing' | 'copying' | 'thumbs' | 'finalizing' | 'done'

const BACKUP_PHASES: Readonly<Record<Exclude<BackupPhase, 'done'>, { label: string; weight: number; start: number }>> =
  Object.freeze({
    scanning: { label: '正在统计照片与相册…', weight: 5, start: 0 },
    probing: { label: '正在核对原图…', weight: 5, start: 5 },
    copying: { label: '正在复制原图…', weight: 75, start: 10 },
    thumbs: { label: '正在导出兜底缩略图…', weight: 10, start: 85 },
    finalizing: { label: '正在整理备份清单…', weight: 5, start: 95 },
  })

export interface BackupProgress {
  phase: BackupPhase | string
  label: string
  done: number
  total: number
  bytesDone: number
  bytesTotal: number
  percent: number
}

const countOf = (x: unknown) => {
  const n = Number(x)
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0
}

export function backupProgressOf(opts: {
  phase: string
  done?: number
  total?: number
  bytesDone?: number
  bytesTotal?: number
}): BackupProgress {
  const done = countOf(opts.done)
  const total = countOf(opts.total)
  const d = total > 0 ? total : done
  const fraction = d > 0 ? Math.min(1, done / d) : 0
  const info = Object.hasOwn(BACKUP_PHASES, opts.phase) ? BACKUP_PHASES[opts.phase as keyof typeof BACKUP_PHASES] : null
  const value = (info?.start ?? 0) + (info?.weight ?? 0) * fraction
  return {
    phase: opts.phase,
    label: info?.label ?? '',
    done,
    total,
    bytesDone: countOf(opts.bytesDone),
    bytesTotal: countOf(opts.bytesTotal),
    percent: Math.round(Math.min(value, 99) * 10) / 10,
  }
}

/** The one record with 100 percent: the end of a successful backup. */
export function backupDoneProgress(opts: { done: number; total: number; bytesDone: number; bytesTotal: number }): BackupProgress {
  return {
    phase: 'done',
    label: '备份完成',
    done: countOf(opts.done),
    total: countOf(opts.total),
    bytesDone: countOf(opts.bytesDone),
    bytesTotal: countOf(opts.bytesTotal),
    percent: 100,
  }
}

export interface RestoreProgress {
  label: string
  percent: number
  done: number
  total: number
}

export function restoreProgressOf(label: string, percent: number, done = 0, total = 0): RestoreProgress {
  return { label, percent: Math.max(0, Math.min(100, Math.round(percent))), done, total }
}

/** Percent of the k-th of n photo entries (k from 1) during a restore. */
export function restorePhotoPercent(k: number, n: number): number {
  return n > 0 ? 10 + (90 * k) / n : 100
}

// ---- restored records are outside input ----

/** A restored text without control characters ("" for anything but text); `keepLines` keeps line breaks and tabs. */
function withoutControlChars(value: unknown, keepLines = false): string {
  if (typeof value !== 'string') return ''
  // eslint-disable-next-line no-control-regex
  return keepLines ? value.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g, '') : value.replace(/[\u0000-\u001f\u007f-\u009f]/g, '')
}

/** A restored file name: its last path segment, without control characters. */
export function restoredName(value: unknown): string {
  if (typeof value !== 'string') return ''
  return withoutControlChars(value.split(/[/\\]/).pop() ?? '')
}

/** A restored album cover text: "" for anything that is no plain CSS text of ours (images, url(…)). */
export function restoredCover(value: unknown): string {
  if (typeof value !== 'string') return ''
  if (/^data:image\//i.test(value) || /url\s*\(/i.test(value)) return ''
  return value
}

/** The longest restored name: a file name's limit, in UTF-8 bytes (album names too). */
export const RESTORED_NAME_MAX_BYTES = 255
/** The longest restored note, description or older note text, in characters; the forms never come near it. */
export const RESTORED_TEXT_MAX = 4096
/** The longest restored format tag (an upper-cased extension has at most 8 characters). */
const RESTORED_FORMAT_MAX = 16

/** Counts the texts that had to be cut. */
export interface CutCount {
  count: number
}

/** The text cut to `max` characters (whole code points); counted when cut. */
function cutChars(text: string, max: number, cuts?: CutCount): string {
  if (text.length <= max) return text
  const points = Array.from(text)
  if (points.length <= max) return text
  if (cuts) cuts.count++
  return points.slice(0, max).join('')
}

/** The text cut to `maxBytes` UTF-8 bytes (whole code points); counted when cut. */
function cutBytes(text: string, maxBytes: number, cuts?: CutCount): string {
  if (utf8Length(text) <= maxBytes) return text
  if (cuts) cuts.count++
  let out = ''
  let bytes = 0
  for (const ch of text) {
    const n = utf8Length(ch)
    if (bytes + n > maxBytes) break
    out += ch
    bytes += n
  }
  return out
}

const PHOTO_NOTE_FIELDS = ['date', 'location', 'people', 'event'] as const

/** An older record's `note`: its text, or its four note fields as texts; undefined for anything else. */
function restoredOlderNote(value: unknown, cuts?: CutCount): string | PhotoNote | undefined {
  if (typeof value === 'string') return cutChars(withoutControlChars(value, true), RESTORED_TEXT_MAX, cuts)
  if (!isPlainObject(value)) return undefined
  const out: PhotoNote = {}
  for (const k of PHOTO_NOTE_FIELDS) out[k] = cutChars(withoutControlChars(value[k], true), RESTORED_TEXT_MAX, cuts)
  return out
}

/**
 * The fields of a restored photo entry that a photo record keeps, each of its
 * kind whatever the package says: the name cut to its last segment, the hash
 * "" unless it is SHA-256 hex, texts cut to their limits (counted in `cuts`).
 * Nothing else of the entry is taken.
 */
export type RestoredPhotoFields = Pick<PhotoRecord, 'name' | 'hash' | 'rawSize' | 'isProcessed' | 'format' | 'date' | 'location' | 'people' | 'event' | 'note'>

export function restoredPhotoFields(entry: Record<string, unknown>, cuts?: CutCount): RestoredPhotoFields {
  const out: RestoredPhotoFields = {
    name: cutBytes(restoredName(entry.name), RESTORED_NAME_MAX_BYTES, cuts),
    hash: normalizeSha256Hex(entry.hash),
    rawSize: positiveIntOf(entry.rawSize),
    isProcessed: entry.isProcessed === true,
    format: cutChars(withoutControlChars(entry.format), RESTORED_FORMAT_MAX, cuts),
    date: '',
    location: '',
    people: '',
    event: '',
  }
  for (const k of PHOTO_NOTE_FIELDS) out[k] = cutChars(withoutControlChars(entry[k], true), RESTORED_TEXT_MAX, cuts)
  const note = restoredOlderNote(entry.note, cuts)
  if (note !== undefined) out.note = note
  return out
}

/** The same for an album entry: name and description as text (control characters dropped, cut), a creation time. */
export function restoredAlbumFields(entry: Record<string, unknown>, cuts?: CutCount): Pick<AlbumRecord, 'name' | 'desc' | 'createdAt'> {
  return {
    name: cutBytes(withoutControlChars(entry.name), RESTORED_NAME_MAX_BYTES, cuts),
    desc: cutChars(withoutControlChars(entry.desc, true), RESTORED_TEXT_MAX, cuts),
    createdAt: epochMsOf(entry.createdAt) || Date.now(),
  }
}
