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
  type PhotoRecord,
} from '../store'
import { errorText, ingestFiles, isDesktopShell, lstat, openFolder, pathRelation, readBytes, readText, stat, type IngestResult } from '../shell'
import {
  isThumbsRelPath,
  MANIFEST_FILE,
  ORIGINALS_FOLDER,
  parsePackageIndex,
  parsePackageManifest,
  restoredCover,
  restoredName,
  restorePhotoPercent,
  restoreProgressOf,
  RestoreCancelledError,
  RestoreRunnerError,
  THUMBS_FOLDER,
  utf8Length,
  restoredAlbumFields,
  restoredPhotoFields,
  type RestoreProgress,
} from './backupPackage'
import { cancelCheck, runPool, sha256OfText, sniffImageMime } from './jobTools'

const PROBE_POOL = 8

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
  account: { id: unknown }
  packageDir: string
  onProgress?: (p: RestoreProgress) => void
  signal?: AbortSignal
}

/** The package folder picked to restore from, granted for reading with everything below it; "" when cancelled. */
export async function pickBackupSource(opts: { title?: string } = {}): Promise<string> {
  if (!isDesktopShell()) return ''
  const picked = await openFolder({ title: opts.title ?? '选择要导入的备份目录' })
  const first = Array.isArray(picked) ? picked[0] : picked
  return typeof first === 'string' ? first.trim() : ''
}

export function packagePath(folder: string, rel: string): string {
  return joinPath(folder, ...rel.split('/'))
}

export function restoreToastText(r: Pick<RestoreResult, 'photos' | 'albums' | 'skippedDuplicates' | 'failedOriginal' | 'skippedNoMedia'>): string {
  let text = `导入完成：${r.photos} 张照片 · ${r.albums} 个相册 · 跳过重复 ${r.skippedDuplicates} 张`
  if (r.failedOriginal > 0) text += `；${r.failedOriginal} 张原图写入失败，仅导入缩略图`
  if (r.skippedNoMedia > 0) text += `；${r.skippedNoMedia} 张缺少图片已跳过`
  return `${text}。已增量合并，原有照片和近期操作不受影响`
}

/** Adds one restored photo record; its thumbnail goes to the thumbnail database. */
async function addRestoredPhoto(record: Omit<PhotoRecord, 'id'>): Promise<number> {
  const [id] = await addPhotoRecords([record])
  return Number(id)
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

/** A file of the package as bytes; null when missing, unreadable, empty, a link or (through a linked folder) outside it. */
async function readPackageFile(path: string, packageDir: string): Promise<Uint8Array | null> {
  try {
    const st = await lstat(path)
    if (!st.isFile || st.isSymlink) return null
    if (!(await pathRelation(path, packageDir)).aInsideB) return null
    const bytes = await readBytes(path)
    return bytes.length > 0 ? bytes : null
  } catch {
    return null
  }
}

export async function runRestore(opts: RestoreOptions): Promise<RestoreResult> {
  return holdLibrary('导入备份', () => restore(opts))
}

async function restore(opts: RestoreOptions): Promise<RestoreResult> {
  const checkCancel = cancelCheck(opts.signal, () => new RestoreCancelledError())
  const report = (label: string, percent: number, done = 0, total = 0) => {
    try {
      opts.onProgress?.(restoreProgressOf(label, percent, done, total))
    } catch (e) {
      console.error('[restoreRunner] 进度回调出错', e)
    }
  }
  const userId = Number(opts.account?.id)
  if (!Number.isInteger(userId) || userId <= 0) throw new RestoreRunnerError('请先登录账号再导入备份')
  const packageDir = String(opts.packageDir ?? '').trim()
  if (!packageDir) throw new RestoreRunnerError('请先选择要导入的备份目录')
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
  let manifestText: string
  try {
    manifestText = await readText(joinPath(packageDir, MANIFEST_FILE))
  } catch {
    throw new RestoreRunnerError('所选目录里找不到 manifest.json，请选择完整的Moravel备份目录')
  }
  let manifest
  try {
    manifest = parsePackageManifest(manifestText)
  } catch (e) {
    throw new RestoreRunnerError(errorText(e))
  }
  checkCancel()
  let indexText: string
  try {
    indexText = await readText(joinPath(packageDir, manifest.indexFile))
  } catch {
    throw new RestoreRunnerError('备份包里找不到 index.json，包可能已损坏')
  }
  if (manifest.indexBytes > 0 && utf8Length(indexText) !== manifest.indexBytes)
    throw new RestoreRunnerError('index.json 字节数不匹配，备份包可能已损坏')
  if (manifest.indexSha256) {
    const digest = await sha256OfText(indexText, '[restoreRunner]')
    if (digest && digest !== manifest.indexSha256) throw new RestoreRunnerError('index.json 校验值不匹配，备份包可能已损坏')
  }
  const index = parsePackageIndex(indexText)
  const N = index.photos.length

  // Albums: merged by name, else added.
  report('正在导入相册…', 6)
  checkCancel()
  const albumMap = new Map<number, number>()
  const nameMap = new Map<string, number>()
  const existing: Array<{ id: number; name: unknown }> = []
  await appDb.albums.where('userId').equals(userId).each((a) => {
    existing.push({ id: Number(a.id), name: a.name })
  })
  existing.sort((a, b) => a.id - b.id)
  for (const a of existing) if (typeof a.name === 'string' && a.name && !nameMap.has(a.name)) nameMap.set(a.name, a.id)

  for (const entry of index.albums) {
    checkCancel()
    if (!isRecord(entry)) {
      result.skippedInvalid++
      continue
    }
    const pkgId = entry.id
    if (typeof pkgId !== 'number' || !Number.isInteger(pkgId) || pkgId <= 0) continue
    // An album name is the user's own text ("2024/旅行" is fine); only control characters go.
    const { name } = restoredAlbumFields(entry) as { name: string }
    if (name && nameMap.has(name)) {
      albumMap.set(pkgId, nameMap.get(name)!)
      continue
    }
    const shown = name || String(pkgId)
    let coverImage: Blob | null = null
    let coverWarned = false
    if (isThumbsRelPath(entry.coverFile)) {
      const bytes = await readPackageFile(packagePath(joinPath(packageDir, THUMBS_FOLDER), entry.coverFile as string), packageDir)
      if (!bytes) {
        warn(`相册「${shown}」的封面文件缺失，已退回默认封面`)
        coverWarned = true
      } else {
        coverImage = await drawThumb(bytes, THUMB_MAX_EDGE, '重建相册封面失败')
      }
      if (!coverImage && !coverWarned) warn(`相册「${shown}」的封面无法解码，已退回默认封面`)
    }
    const record: Record<string, unknown> = { ...entry, ...restoredAlbumFields(entry), userId, cover: restoredCover(entry.cover) }
    for (const k of ['id', 'coverFile', 'thumb', 'thumbVersion', 'thumbMaxEdge', 'thumbMime']) delete record[k]
    if (coverImage) {
      Object.assign(record, makeThumbFields(coverImage, { maxEdge: THUMB_MAX_EDGE }))
      delete record.cover
    }
    const newId = Number(await appDb.albums.add(record as never))
    albumMap.set(pkgId, newId)
    result.albums++
    if (name) nameMap.set(name, newId)
  }

  checkCancel()
  report('正在导入照片…', 10, 0, N)

  // What the account holds: hashes, and for each the record that has it.
  const present = new Map<string, { id: number; original_path: unknown }>()
  await appDb.photos.where('userId').equals(userId).each((p) => {
    if (typeof p.hash === 'string' && p.hash && !present.has(p.hash)) present.set(p.hash, { id: Number(p.id), original_path: p.original_path })
  })

  // Which entries send their original through the host: new ones, and those
  // already present whose own original is missing from the library.
  const library = await getDataRoot()
  const originalsRoot = joinPath(packageDir, ORIGINALS_FOLDER)
  const candidates: number[] = []
  const fillIns = new Set<number>()
  const toProbe: Array<{ k: number; rel: unknown }> = []
  // An original is taken only under the hash its path names, and only when
  // that is the entry's hash too.
  const originalOf = (entry: Record<string, unknown>): string =>
    isOriginalRelPath(entry.original_path) && (entry.original_path as string).slice(3, 67) === normalizeSha256Hex(entry.hash)
      ? (entry.original_path as string)
      : ''
  index.photos.forEach((entry, k) => {
    if (!isRecord(entry) || !originalOf(entry)) return
    const hash = normalizeSha256Hex(entry.hash)
    const had = present.get(hash)
    if (!had) candidates.push(k)
    else toProbe.push({ k, rel: had.original_path })
  })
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

  // The host works one group ahead while the page handles the outcomes in order.
  const ingestPaths: string[] = []
  const ingestExts: string[] = []
  const ingestExpect: string[] = []
  for (const k of candidates) {
    const e = index.photos[k] as Record<string, unknown>
    const rel = originalOf(e)
    ingestPaths.push(packagePath(originalsRoot, rel))
    ingestExts.push(rel.slice(rel.lastIndexOf('.') + 1))
    ingestExpect.push(rel.slice(3, 67))
  }
  const outcomes = candidates.length ? ingestFiles(ingestPaths, ingestExts, library, ingestExpect, packageDir) : null
  let nextCandidate = 0
  const outcomeFor = async (k: number): Promise<IngestResult | null> => {
    if (nextCandidate >= candidates.length || candidates[nextCandidate] !== k || !outcomes) return null
    nextCandidate++
    const step = await outcomes.next()
    return step.done ? null : step.value
  }

  try {
    for (let k = 1; k <= N; k++) {
      checkCancel()
      const entry = index.photos[k - 1]
      const percent = restorePhotoPercent(k, N)
      const done = () => report('正在导入照片…', percent, k, N)
      const outcome = await outcomeFor(k - 1)
      if (!isRecord(entry)) {
        result.skippedInvalid++
        done()
        continue
      }
      const fields = restoredPhotoFields(entry)
      const hash = fields.hash as string
      const shown = (fields.name as string) || hash || '(无名字)'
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
        if (checked && outcome?.ok && !writeFailed) {
          storedPath = outcome.originalPath
          thumb = new Blob([outcome.thumb as Uint8Array<ArrayBuffer>], { type: THUMB_MIME })
          maxEdge = THUMB_MAX_EDGE
        } else if (checked && outcome && !outcome.ok && outcome.code === 'invalid_data') {
          // The right bytes, but no picture: nothing was stored and nothing can be shown.
        } else {
          // Not stored: the photo comes in with a thumbnail drawn from the package's bytes.
          const bytes = otherBytes || writeFailed ? await readPackageFile(packagePath(originalsRoot, original), packageDir) : null
          if (!bytes) {
            result.skippedNoMedia++
            warn(`照片「${shown}」在包里找不到原图，已跳过`)
            done()
            continue
          }
          if (writeFailed) console.error('[restoreRunner] 原图写入失败', outcome?.ok ? outcome.originalError : '')
          notStored = otherBytes ? `照片「${shown}」的原图校验失败，仅导入缩略图` : `照片「${shown}」的原图写入本地库失败，仅导入缩略图`
          thumb = await drawThumb(bytes, THUMB_ONLY_MAX_EDGE, '重建缩略图失败')
        }
      } else if (thumbPath) {
        const bytes = await readPackageFile(packagePath(joinPath(packageDir, THUMBS_FOLDER), thumbPath), packageDir)
        if (bytes) {
          thumb =
            (await drawThumb(bytes, THUMB_ONLY_MAX_EDGE, '重建缩略图失败')) ??
            new Blob([bytes as Uint8Array<ArrayBuffer>], { type: sniffImageMime(bytes) })
        }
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
      const record: Record<string, unknown> = {
        ...entry,
        ...fields,
        userId,
        albumIds: remapAlbumIds(entry.albumIds, albumMap),
        thumb,
        original_path: storedPath,
        thumbVersion: THUMB_VERSION,
        thumbMaxEdge: maxEdge,
        thumbMime: thumb.type || THUMB_MIME,
      }
      delete record.id
      delete record.thumb_path
      delete record.url
      const newId = await addRestoredPhoto(record as Omit<PhotoRecord, 'id'>)
      if (hash) present.set(hash, { id: newId, original_path: storedPath })
      result.photos++
      if (storedPath) result.withOriginal++
      else result.thumbOnly++
      done()
    }
  } finally {
    // A cancel stops asking; the group already in the host finishes there.
    await outcomes?.return(undefined).catch(() => undefined)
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
