// One restore run: merges a backup package into the signed-in account.
// Albums are matched by name, photos already present (same SHA-256) are
// skipped, and every original goes through the host's import engine, which
// hashes it while copying it into the library and stores it only when the
// bytes are the ones the index names. A package is outside input: nothing
// in it can change a stored original or lead out of the package.
import {
  addPhotoRecords,
  appDb,
  getDataRoot,
  holdLibrary,
  hashOfRelPath,
  isOriginalRelPath,
  joinPath,
  makeThumbFields,
  makeThumbnailFromBytes,
  normalizeSha256Hex,
  originalAbsPath,
  withFreshThumb,
  THUMB_MAX_EDGE,
  THUMB_MIME,
  THUMB_ONLY_MAX_EDGE,
  THUMB_VERSION,
  type AlbumRecord,
  type PhotoRecord,
} from '../store'
import {
  errorCode,
  ingestFiles,
  lstat,
  openFolder,
  pathRelation,
  readBytes,
  stat,
  thumbnailFile,
  type IngestResult,
  type Result,
} from '../shell'
import {
  isThumbsRelPath,
  MANIFEST_FILE,
  ORIGINALS_FOLDER,
  parsePackageIndex,
  parsePackageManifest,
  restoredCover,
  restorePhotoPercent,
  restoreProgressOf,
  THUMBS_FOLDER,
  utf8Length,
  restoredAlbumFields,
  restoredPhotoFields,
  RESTORED_NAME_MAX_BYTES,
  RESTORED_TEXT_MAX,
  type CutCount,
  type RestoreProgress,
} from './backupPackage'
import { formatBytes } from './dataMigration'
import { cancelCheck, JobError, runPool, settleJob, sha256OfText, sniffImageMime, workAhead } from './jobTools'

const PROBE_POOL = 8
/** Package thumbnails the host draws ahead of the entry being handled. */
const THUMB_POOL = 16

/**
 * The largest manifest.json read: a manifest lists every original and
 * thumbnail in about 110 bytes each, so this holds over half a million files.
 */
export const MANIFEST_MAX_BYTES = 64 * 1024 * 1024
/**
 * The largest index.json read. A photo entry takes about 0.4 to 0.7 KB (more
 * with long notes), so 200,000 photos make 80 to 140 MB; twice that still
 * fits. A larger file is refused before it is read into the page.
 */
export const INDEX_MAX_BYTES = 256 * 1024 * 1024
/** Photo entries handled per step: their host work, their records and one bulk add. */
export const RESTORE_BATCH = 200
/** The largest thumbnail or cover file read into the page; a larger one is drawn by the host. */
const PACKAGE_IMAGE_MAX_BYTES = 16 * 1024 * 1024

export interface RestoreResult {
  packageDir: string
  albums: number
  photos: number
  withOriginal: number
  thumbOnly: number
  skippedDuplicates: number
  skippedNoMedia: number
  failedOriginal: number
  /** Index entries that were not records at all. */
  skippedInvalid: number
  /** Photos already present whose missing original was taken from the package. */
  filledOriginals: number
  warnings: string[]
  /** The text the user reads when the restore is done. */
  toastText: string
}

export interface RestoreOptions {
  account: { id: number }
  packageDir: string
  onProgress?: (p: RestoreProgress) => void
  signal?: AbortSignal
}

/** The package folder picked to restore from, granted for reading with everything below it; "" when cancelled. */
export async function pickBackupSource(opts: { title?: string } = {}): Promise<string> {
  const picked = await openFolder({ title: opts.title ?? '选择要导入的备份目录' })
  const first = Array.isArray(picked) ? picked[0] : picked
  return typeof first === 'string' ? first.trim() : ''
}

function packagePath(folder: string, rel: string): string {
  return joinPath(folder, ...rel.split('/'))
}

export function restoreToastText(r: Pick<RestoreResult, 'photos' | 'albums' | 'skippedDuplicates' | 'failedOriginal' | 'skippedNoMedia'>): string {
  let text = `导入完成：${r.photos} 张照片 · ${r.albums} 个相册 · 跳过重复 ${r.skippedDuplicates} 张`
  if (r.failedOriginal > 0) text += `；${r.failedOriginal} 张原图写入失败，仅导入缩略图`
  if (r.skippedNoMedia > 0) text += `；${r.skippedNoMedia} 张缺少图片已跳过`
  return `${text}。已增量合并，原有照片和近期操作不受影响`
}


function remapAlbumIds(ids: unknown, map: Map<number, number>): number[] {
  if (!Array.isArray(ids)) return []
  const out: number[] = []
  for (const raw of ids) {
    const n = Number(raw)
    if (Number.isFinite(n) && map.has(n)) out.push(map.get(n)!)
  }
  return out
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

async function drawThumb(bytes: Uint8Array, maxEdge: number, tag: string): Promise<Blob | null> {
  try {
    return await makeThumbnailFromBytes(bytes, sniffImageMime(bytes), { maxEdge })
  } catch (e) {
    console.error(`[restoreRunner] ${tag}`, e)
    return null
  }
}

type PackageImage = { bytes: Uint8Array } | { tooBig: true }

/**
 * A picture file of the package as bytes, or `tooBig` when it is larger than
 * the page reads; null when missing, unreadable, empty, a link or (through a
 * linked folder) outside the package.
 */
async function readPackageImage(path: string, packageDir: string): Promise<PackageImage | null> {
  try {
    const st = await lstat(path)
    if (!st.isFile || st.isSymlink) return null
    if (!(await pathRelation(path, packageDir)).aInsideB) return null
    if (Number(st.size) > PACKAGE_IMAGE_MAX_BYTES) return { tooBig: true }
    const bytes = await readBytes(path)
    return bytes.length > 0 ? { bytes } : null
  } catch {
    // unreadable counts as missing: the caller says so in its warning
    return null
  }
}

/**
 * The host's thumbnail of a package file, made where the file lies: the page
 * never holds the file. `missing` when the file is not there to read (absent,
 * a link, outside the package), else `thumb` null when the host's decoder
 * takes it for no picture (`undecodable`) or makes nothing of it.
 */
async function hostThumb(
  path: string,
  packageDir: string,
  tag: string,
  maxEdge = THUMB_MAX_EDGE,
): Promise<{ thumb: Blob | null; missing: boolean; undecodable: boolean }> {
  try {
    const made = await thumbnailFile(path, packageDir, maxEdge)
    return {
      thumb: made.thumb.length ? new Blob([made.thumb as Uint8Array<ArrayBuffer>], { type: THUMB_MIME }) : null,
      missing: false,
      undecodable: false,
    }
  } catch (e) {
    const code = errorCode(e)
    if (code === 'invalid_data') {
      console.error(`[restoreRunner] ${tag}`, e)
      return { thumb: null, missing: false, undecodable: true }
    }
    return { thumb: null, missing: true, undecodable: false }
  }
}

type MadeThumb = { missing: boolean; thumb: Blob | null; bytes: Uint8Array | null }

/**
 * A picture of the package at most `maxEdge` on its long side. The host draws
 * it where the file lies; a file its decoder does not take is read into the
 * page (when small enough) and drawn here, and kept as it is when the page
 * cannot draw it either.
 */
async function packageThumb(path: string, packageDir: string, maxEdge: number, tag: string): Promise<MadeThumb> {
  const made = await hostThumb(path, packageDir, tag, maxEdge)
  if (!made.undecodable) return { missing: made.missing, thumb: made.thumb, bytes: null }
  const read = await readPackageImage(path, packageDir)
  if (!read) return { missing: true, thumb: null, bytes: null }
  if ('tooBig' in read) return { missing: false, thumb: null, bytes: null }
  return { missing: false, thumb: await drawThumb(read.bytes, maxEdge, tag), bytes: read.bytes }
}

/** A JSON file of the package as text, refused unread when it is larger than `max` bytes. */
async function readPackageJson(path: string, name: string, max: number, missing: string): Promise<string> {
  let size: number
  try {
    size = Number((await stat(path)).size)
  } catch {
    // whatever the host's reason, the user is told the file is not there
    throw new JobError('not_found', missing)
  }
  const tooBig = (n: number) =>
    new JobError('refused', `${name} 太大（${formatBytes(n)}），超过了 ${formatBytes(max)} 的上限，不像是Moravel备份包，已停止导入`)
  if (size > max) throw tooBig(size)
  let text: string
  try {
    // By the byte route: an index of many photos is longer than the host
    // answers as text.
    text = new TextDecoder('utf-8', { fatal: true }).decode(await readBytes(path))
  } catch {
    throw new JobError('not_found', missing)
  }
  // The file may have grown since it was measured.
  if (text.length > max) throw tooBig(utf8Length(text))
  return text
}

/** Merges the package; a refusal, a failure or a cancel (`canceled`) is answered, never thrown. */
export function runRestore(opts: RestoreOptions): Promise<Result<RestoreResult>> {
  return settleJob(() => holdLibrary('导入备份', () => restore(opts)), '导入备份失败，请稍后重试')
}

async function restore(opts: RestoreOptions): Promise<RestoreResult> {
  const checkCancel = cancelCheck(opts.signal, '导入已取消')
  const report = (label: string, percent: number, done = 0, total = 0) => {
    try {
      opts.onProgress?.(restoreProgressOf(label, percent, done, total))
    } catch (e) {
      console.error('[restoreRunner] 进度回调出错', e)
    }
  }
  const userId = opts.account.id
  if (!Number.isInteger(userId) || userId <= 0) throw new JobError('invalid_argument', '请先登录账号再导入备份')
  const packageDir = opts.packageDir.trim()
  if (!packageDir) throw new JobError('invalid_argument', '请先选择要导入的备份目录')
  const result: RestoreResult = {
    packageDir: opts.packageDir,
    albums: 0,
    photos: 0,
    withOriginal: 0,
    thumbOnly: 0,
    skippedDuplicates: 0,
    skippedNoMedia: 0,
    failedOriginal: 0,
    skippedInvalid: 0,
    filledOriginals: 0,
    warnings: [],
    toastText: '',
  }
  const warn = (text: string) => result.warnings.push(text)

  checkCancel()
  report('正在读取备份清单…', 2)
  const manifestText = await readPackageJson(
    joinPath(packageDir, MANIFEST_FILE),
    MANIFEST_FILE,
    MANIFEST_MAX_BYTES,
    '所选目录里找不到 manifest.json，请选择完整的Moravel备份目录',
  )
  const manifest = parsePackageManifest(manifestText)
  checkCancel()
  let indexText = await readPackageJson(
    joinPath(packageDir, manifest.indexFile),
    manifest.indexFile,
    INDEX_MAX_BYTES,
    '备份包里找不到 index.json，包可能已损坏',
  )
  if (manifest.indexBytes > 0 && utf8Length(indexText) !== manifest.indexBytes)
    throw new JobError('invalid_data', 'index.json 字节数不匹配，备份包可能已损坏')
  if (manifest.indexSha256) {
    const digest = await sha256OfText(indexText, '[restoreRunner]')
    if (digest && digest !== manifest.indexSha256) throw new JobError('hash_mismatch', 'index.json 校验值不匹配，备份包可能已损坏')
  }
  const index = parsePackageIndex(indexText)
  indexText = '' // the parsed entries are all that is needed now
  const N = index.photos.length
  const cuts: CutCount = { count: 0 }

  // Albums: merged by name, else added.
  report('正在导入相册…', 6)
  checkCancel()
  const albumMap = new Map<number, number>()
  const nameMap = new Map<string, number>()
  const existing: Array<{ id: number; name: string }> = []
  await appDb.albums.where('userId').equals(userId).each((a) => {
    existing.push({ id: a.id, name: a.name })
  })
  existing.sort((a, b) => a.id - b.id)
  for (const a of existing) if (a.name && !nameMap.has(a.name)) nameMap.set(a.name, a.id)

  for (const entry of index.albums) {
    checkCancel()
    if (!isRecord(entry)) {
      result.skippedInvalid++
      continue
    }
    const pkgId = entry.id
    if (typeof pkgId !== 'number' || !Number.isInteger(pkgId) || pkgId <= 0) continue
    // An album name is the user's own text ("2024/旅行" is fine); only control characters go.
    const albumFields = restoredAlbumFields(entry, cuts)
    const name = albumFields.name
    if (name && nameMap.has(name)) {
      albumMap.set(pkgId, nameMap.get(name)!)
      continue
    }
    const shown = name || String(pkgId)
    let coverImage: Blob | null = null
    let coverWarned = false
    if (isThumbsRelPath(entry.coverFile)) {
      const cover = await packageThumb(
        packagePath(joinPath(packageDir, THUMBS_FOLDER), entry.coverFile as string),
        packageDir,
        THUMB_MAX_EDGE,
        '重建相册封面失败',
      )
      if (cover.missing) {
        warn(`相册「${shown}」的封面文件缺失，已退回默认封面`)
        coverWarned = true
      }
      coverImage = cover.thumb
      if (!coverImage && !coverWarned) warn(`相册「${shown}」的封面无法解码，已退回默认封面`)
    }
    // Only the fields of an album record are kept.
    const record: Omit<AlbumRecord, 'id'> = coverImage
      ? { ...albumFields, userId, ...makeThumbFields(coverImage, { maxEdge: THUMB_MAX_EDGE }) }
      : { ...albumFields, userId, cover: restoredCover(entry.cover) }
    const newId = await appDb.albums.add(record)
    albumMap.set(pkgId, newId)
    result.albums++
    if (name) nameMap.set(name, newId)
  }

  checkCancel()
  report('正在导入照片…', 10, 0, N)

  // What the account holds: hashes, and for each the record that has it.
  const present = new Map<string, { id: number; original_path: string }>()
  await appDb.photos.where('userId').equals(userId).each((p) => {
    if (p.hash && !present.has(p.hash)) present.set(p.hash, { id: p.id, original_path: p.original_path })
  })

  const library = await getDataRoot()
  const originalsRoot = joinPath(packageDir, ORIGINALS_FOLDER)
  // An original is taken only under the hash its path names, and only when
  // that is the entry's hash too.
  const originalOf = (entry: Record<string, unknown>): string =>
    isOriginalRelPath(entry.original_path) && hashOfRelPath(entry.original_path as string) === normalizeSha256Hex(entry.hash)
      ? (entry.original_path as string)
      : ''

  // The entries go in batches: a batch's originals go through the host, its
  // records are made and added in one step, and its entries are let go, so
  // the run's own memory stays that of one batch whatever the package holds.
  for (let first = 0; first < N; first += RESTORE_BATCH) {
    const last = Math.min(N, first + RESTORE_BATCH) // exclusive

    // Which entries send their original through the host: new ones, and those
    // already present whose own original is missing from the library.
    const candidates: number[] = []
    const fillIns = new Set<number>()
    const toProbe: Array<{ k: number; rel: string }> = []
    for (let k = first; k < last; k++) {
      const entry = index.photos[k]
      if (!isRecord(entry) || !originalOf(entry)) continue
      const had = present.get(normalizeSha256Hex(entry.hash))
      if (!had) candidates.push(k)
      else toProbe.push({ k, rel: had.original_path })
    }
    await runPool(
      toProbe,
      PROBE_POOL,
      async ({ k, rel }) => {
        const abs = isOriginalRelPath(rel) ? await originalAbsPath(rel) : ''
        const st = abs ? await stat(abs).catch(() => null) : null
        if (!st || !st.isFile) fillIns.add(k)
      },
      checkCancel,
    )
    for (const k of fillIns) candidates.push(k)
    candidates.sort((a, b) => a - b)

    // The thumbnails of the batch's entries without an original are drawn ahead, a few at once.
    const thumbsDir = joinPath(packageDir, THUMBS_FOLDER)
    const thumbOnly: number[] = []
    for (let k = first; k < last; k++) {
      const entry = index.photos[k]
      if (isRecord(entry) && !isOriginalRelPath(entry.original_path) && isThumbsRelPath(entry.thumb_path) && !present.has(normalizeSha256Hex(entry.hash)))
        thumbOnly.push(k)
    }
    const thumbPaths = thumbOnly.map((k) => packagePath(thumbsDir, (index.photos[k] as Record<string, unknown>).thumb_path as string))
    const thumbsAhead = workAhead(thumbPaths, THUMB_POOL, (path) => packageThumb(path, packageDir, THUMB_ONLY_MAX_EDGE, '重建缩略图失败'))
    const thumbAt = new Map(thumbOnly.map((k, i) => [k, i]))

    // The host works one group ahead while the page handles the outcomes in order.
    const rels = candidates.map((k) => originalOf(index.photos[k] as Record<string, unknown>))
    const outcomes = candidates.length
      ? ingestFiles(
          rels.map((rel) => packagePath(originalsRoot, rel)),
          rels.map((rel) => rel.slice(rel.lastIndexOf('.') + 1)),
          library,
          rels.map(hashOfRelPath),
          packageDir,
        )
      : null
    let nextCandidate = 0
    const outcomeFor = async (k: number): Promise<IngestResult | null> => {
      if (nextCandidate >= candidates.length || candidates[nextCandidate] !== k || !outcomes) return null
      nextCandidate++
      const step = await outcomes.next()
      return step.done ? null : step.value
    }

    const ready: Array<Omit<PhotoRecord, 'id'>> = []
    const readyHashes: string[] = []
    let failure: unknown = null
    try {
      for (let k = first + 1; k <= last; k++) {
        checkCancel()
        const entry = index.photos[k - 1]
        index.photos[k - 1] = null
        const percent = restorePhotoPercent(k, N)
        const done = () => report('正在导入照片…', percent, k, N)
        const outcome = await outcomeFor(k - 1)
        if (!isRecord(entry)) {
          result.skippedInvalid++
          done()
          continue
        }
        const fields = restoredPhotoFields(entry, cuts)
        const hash = fields.hash
        const shown = fields.name || hash || '(无名字)'
        const had = hash ? present.get(hash) : undefined
        if (had) {
          result.skippedDuplicates++
          if (outcome && outcome.ok && outcome.originalPath && !outcome.originalError && fillIns.has(k - 1)) {
            await fillOriginal(had.id, outcome.originalPath)
            had.original_path = outcome.originalPath
            result.filledOriginals++
          }
          done()
          continue
        }
        const original = isOriginalRelPath(entry.original_path) ? (entry.original_path as string) : ''
        const thumbPath = isThumbsRelPath(entry.thumb_path) ? (entry.thumb_path as string) : ''
        let storedPath = ''
        let thumb: Blob | null = null
        let maxEdge = THUMB_ONLY_MAX_EDGE
        let notStored = ''
        if (original) {
          const checked = originalOf(entry) !== ''
          const otherBytes = !checked || (outcome !== null && !outcome.ok && outcome.code === 'hash_mismatch')
          const writeFailed = checked && outcome !== null && outcome.ok && (!outcome.originalPath || !!outcome.originalError)
          if (checked && outcome?.ok) {
            // The named bytes: the host drew the thumbnail while it read them.
            thumb = new Blob([outcome.thumb as Uint8Array<ArrayBuffer>], { type: THUMB_MIME })
            maxEdge = THUMB_MAX_EDGE
            if (!writeFailed) storedPath = outcome.originalPath
            else {
              console.error('[restoreRunner] 原图写入失败', outcome.originalError)
              notStored = `照片「${shown}」的原图写入本地库失败，仅导入缩略图`
            }
          } else if (checked && outcome && !outcome.ok && outcome.code === 'invalid_data') {
            // The right bytes, but no picture: nothing was stored and nothing can be shown.
          } else {
            // Other bytes than the index names: never stored, and never read into
            // the page; the host draws the thumbnail from the package's file.
            const made = otherBytes ? await hostThumb(packagePath(originalsRoot, original), packageDir, '重建缩略图失败') : null
            if (!made || made.missing) {
              result.skippedNoMedia++
              warn(`照片「${shown}」在包里找不到原图，已跳过`)
              done()
              continue
            }
            thumb = made.thumb
            maxEdge = THUMB_MAX_EDGE
            notStored = `照片「${shown}」的原图校验失败，仅导入缩略图`
          }
        } else if (thumbPath) {
          const ahead = thumbAt.get(k - 1)
          const made = await (ahead !== undefined
            ? thumbsAhead.take(ahead)
            : packageThumb(packagePath(thumbsDir, thumbPath), packageDir, THUMB_ONLY_MAX_EDGE, '重建缩略图失败'))
          thumb = made.thumb ?? (made.bytes ? new Blob([made.bytes as Uint8Array<ArrayBuffer>], { type: sniffImageMime(made.bytes) }) : null)
        }
        if (!thumb) {
          result.skippedNoMedia++
          warn(`照片「${shown}」既无原图也无缩略图，已跳过`)
          done()
          continue
        }
        if (notStored) {
          result.failedOriginal++
          warn(notStored)
        }
        // Only the fields of a photo record are kept.
        ready.push({
          ...fields,
          userId,
          albumIds: remapAlbumIds(entry.albumIds, albumMap),
          thumb,
          original_path: storedPath,
          thumbVersion: THUMB_VERSION,
          thumbMaxEdge: maxEdge,
          thumbMime: thumb.type || THUMB_MIME,
        })
        // A later entry of the same content is a duplicate of this one (its id is known once the batch is added).
        if (hash) present.set(hash, { id: 0, original_path: storedPath })
        readyHashes.push(hash)
        result.photos++
        if (storedPath) result.withOriginal++
        else result.thumbOnly++
        done()
      }
    } catch (e) {
      failure = e
    }
    // A cancel stops asking; the group already in the host finishes there.
    await outcomes?.return(undefined).catch(() => undefined)
    // What was made before a cancel or a failure is kept, as each photo is once it is ready.
    try {
      const ids = await addPhotoRecords(ready)
      ids.forEach((id, i) => {
        const had = readyHashes[i] ? present.get(readyHashes[i]) : undefined
        if (had && had.id === 0) had.id = id
      })
    } catch (e) {
      failure ??= e
    }
    if (failure) throw failure
  }

  if (cuts.count > 0) {
    warn(
      `有 ${cuts.count} 段文字超过长度上限，已截断（名称最多 ${RESTORED_NAME_MAX_BYTES} 字节，备注和说明最多 ${RESTORED_TEXT_MAX} 个字）`,
    )
  }

  checkCancel()
  report('导入完成', 100, N, N)
  result.toastText = restoreToastText(result)
  return result
}

/**
 * Gives a present photo the original it lacked. A thumbnail still inside an
 * older record goes back with it as a fresh copy.
 */
async function fillOriginal(id: number, rel: string): Promise<void> {
  const rec = await appDb.photos.get(id)
  if (!rec) return
  await appDb.photos.update(id, await withFreshThumb({ original_path: rel }, rec))
}
