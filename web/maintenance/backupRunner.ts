// One backup run: writes a complete package of the signed-in account into a
// folder the user picked. The package is built under a ".partial" name, the
// originals are copied by the host, every file is read back for its size,
// everything is flushed to disk, and only then does the folder take its
// final name. A failure or cancel removes the half-written folder.
import {
  appDb,
  coverBlobOf,
  dataUrlToBytes,
  getDataRoot,
  holdLibrary,
  isOriginalRelPath,
  isPathInside,
  joinPath,
  originalAbsPath,
  samePath,
  shardOfRelPath,
  thumbBlobOf,
  type AlbumRecord,
  type PhotoRecord,
} from '../store'
import {
  appLocalDataDir,
  copyFiles,
  errorCode,
  errorText,
  failureOf,
  getAppVersion,
  lstat,
  mkdir,
  openFolder,
  pathRelation,
  remove,
  rename,
  stat,
  syncPaths,
  writeBytes,
  writeText,
  type Result,
} from '../shell'
import { formatBytesUC } from '../ui'
import {
  AVATAR_FILE,
  AVATAR_MAX_BYTES,
  backupDoneProgress,
  backupProgressOf,
  buildPackageIndex,
  buildPackageManifest,
  buildPackagePhoto,
  COVERS_FOLDER,
  coverFileNameOf,
  INDEX_FILE,
  MANIFEST_FILE,
  ORIGINALS_FOLDER,
  packageFolderName,
  packageJson,
  PARTIAL_SUFFIX,
  positiveIntOf,
  thumbFileNameOf,
  THUMBS_FOLDER,
  utf8Length,
  type BackupPhase,
  type BackupProgress,
  type PackageCounts,
  type PackageFileEntry,
} from './backupPackage'
import { cancelCheck, JobError, progressThrottle, runPool, sha256OfText, settleJob } from './jobTools'

const PROBE_POOL = 32
/** Pairs per host copy call, and calls in flight: the host's workers stay busy while the page checks sizes. */
const COPY_CHUNK = 16
const COPY_CALLS = 2
const RETRY_DELAY_MS = 150
const SCAN_REPORT_EVERY = 200
const MAX_NAME_TRY = 50

export interface BackupAccount {
  id: unknown
  username?: unknown
  avatar?: unknown
}

export interface BackupResult {
  packageName: string
  packageDir: string
  indexPath: string
  manifestPath: string
  counts: PackageCounts
  originals: { count: number; bytes: number }
  thumbs: { count: number; bytes: number }
  indexBytes: number
  indexSha256: string
  warnings: string[]
  durationMs: number
  /** The text the user reads when the backup is done. */
  toastText: string
}

export interface BackupOptions {
  account: BackupAccount
  targetDir: string
  onProgress?: (p: BackupProgress) => void
  signal?: AbortSignal
  appVersion?: string
  now?: () => Date
}

/** The folder picked as backup target, granted for writing with everything below it; "" when cancelled. */
export async function pickBackupTarget(opts: { title?: string } = {}): Promise<string> {
  const picked = await openFolder({ title: opts.title ?? '选择备份保存位置', write: true })
  const first = Array.isArray(picked) ? picked[0] : picked
  return typeof first === 'string' ? first.trim() : ''
}

async function resolveAppVersion(given?: string): Promise<string> {
  if (given) return given
  try {
    return String((await getAppVersion()) ?? '')
  } catch {
    // the manifest is written without a version rather than no backup at all
    return ''
  }
}

/** Recursive removal that never follows links; false (and a console line) when it failed. */
async function removeQuietly(path: string): Promise<boolean> {
  try {
    await remove(path, { recursive: true })
    return true
  } catch (e) {
    console.error('[backupRunner] 清理失败', path, e)
    return false
  }
}

/** Stat failures that mean the original is not on disk; any other failure means it is there but unreadable. */
const NOT_THERE = new Set(['not_found', 'not_directory'])

interface UnreadableOriginal {
  rel: string
  error: unknown
}

/**
 * The warnings for originals that are on disk but could not be read, one per
 * cause (no permission; any other error with the first one's text), each with
 * its count and up to three examples.
 */
export function unreadableOriginalsWarnings(list: readonly UnreadableOriginal[]): string[] {
  const groups = new Map<string, string[]>()
  for (const { rel, error } of list) {
    const denied = errorCode(error) === 'permission_denied'
    const key = denied ? 'denied' : 'error'
    const why = denied ? '没有读取权限' : `读取出错：${errorText(error) || '未知错误'}`
    const group = groups.get(key) ?? [why]
    group.push(rel)
    groups.set(key, group)
  }
  return [...groups.values()].map(([why, ...rels]) => {
    const examples = rels.slice(0, 3).join('、')
    return `${rels.length} 张原图无法读取（${why}），已改用缩略图兜底（例如 ${examples}）`
  })
}

const lexists = (path: string) => lstat(path).then(
  () => true,
  () => false,
)

const delay = (ms: number) => new Promise((r) => setTimeout(r, ms))

/** Walks the account's photos in id order one record at a time (never the whole list with its images). */
function eachPhoto(userId: number, fn: (p: PhotoRecord) => void): Promise<void> {
  return appDb.photos.where('userId').equals(userId).each(fn)
}

export function backupToastText(r: Pick<BackupResult, 'counts' | 'originals' | 'thumbs' | 'indexBytes' | 'packageDir'>): string {
  const bytes = r.originals.bytes + r.thumbs.bytes + r.indexBytes
  return `备份完成：${r.counts.photos} 张照片 · ${r.counts.albums} 个相册 · ${formatBytesUC(bytes)} · 保存在 ${r.packageDir}`
}

/** Refuses a target inside the library or the webview's data, by text and by the host's real-path check. */
async function checkTarget(target: string, warnings: string[]): Promise<void> {
  // No library folder yet: only the host's check of the program's own folders is left.
  const library = await getDataRoot().catch(() => '')
  const localData = await appLocalDataDir()
  const webviewData = joinPath(localData, 'EBWebView')
  const sameOrInside = async (other: string) => {
    if (!other) return false
    if (samePath(target, other) || isPathInside(target, other)) return true
    try {
      const r = await pathRelation(target, other)
      return r.same || r.aInsideB
    } catch (e) {
      // Neither is in reach: the target leads into a folder the program keeps to itself.
      if (errorCode(e) === 'out_of_scope') return true
      throw e
    }
  }
  if (await sameOrInside(library)) throw new JobError('refused', '不能把备份保存在Moravel图库目录里，请换一个位置')
  if (await sameOrInside(webviewData)) throw new JobError('refused', '不能把备份保存在软件的 WebView 数据目录里，请换一个位置')
  if (await sameOrInside(localData))
    warnings.push('备份位置在软件的数据目录里，卸载Moravel时会被一并删除，建议换到文档或移动硬盘')
}

/** Writes the package; a refusal, a failure or a cancel (`canceled`) is answered, never thrown. */
export function runBackup(opts: BackupOptions): Promise<Result<BackupResult>> {
  return settleJob(async () => {
    return holdLibrary('备份', () => backup(opts))
  }, '备份失败，请稍后重试')
}

async function backup(opts: BackupOptions): Promise<BackupResult> {
  const now = opts.now ?? (() => new Date())
  const started = now()
  const startedMs = Date.now()
  const throttle = progressThrottle(opts.onProgress)
  const report = (phase: BackupPhase, done = 0, total = 0, bytesDone = 0, bytesTotal = 0) =>
    throttle.update(backupProgressOf({ phase, done, total, bytesDone, bytesTotal }))
  const checkCancel = cancelCheck(opts.signal, '备份已取消')
  const warnings: string[] = []

  const userId = positiveIntOf(opts.account?.id)
  if (!userId || opts.account?.id !== userId) throw new JobError('invalid_argument', '账号状态异常，请重新登录后再试')
  const target = String(opts.targetDir ?? '').trim()
  if (!target) throw new JobError('invalid_argument', '请先选择备份保存位置')

  await checkTarget(target, warnings)
  let targetStat
  try {
    targetStat = await stat(target)
  } catch (e) {
    throw new JobError(failureOf(e).code, `备份位置不可用：${errorText(e) || '未知错误'}`)
  }
  if (!targetStat || !targetStat.isDirectory) throw new JobError('not_directory', '备份位置不是一个文件夹')

  const baseName = packageFolderName(started)
  let packageName = baseName
  for (let n = 2; await lexists(joinPath(target, packageName)); n++) {
    if (n > MAX_NAME_TRY) throw new JobError('already_exists', '备份目录重名过多，请稍后再试')
    packageName = `${baseName}-${n}`
  }
  const finalDir = joinPath(target, packageName)
  const workDir = finalDir + PARTIAL_SUFFIX
  if ((await lexists(workDir)) && !(await removeQuietly(workDir)))
    throw new JobError('failed', `同名半成品目录无法清理，请手动删除后重试：${workDir}`)

  try {
    const result = await writePackage()
    throttle.flush()
    return result
  } catch (e) {
    const err = e instanceof Error ? e : new JobError('failed', errorText(e) || '未知错误')
    if (!(await removeQuietly(workDir))) err.message += `（半成品目录未能删除，请手动删除：${workDir}）`
    throttle.flush()
    throw err
  }

  async function writePackage(): Promise<BackupResult> {
    const appVersion = await resolveAppVersion(opts.appVersion)
    const localData = await appLocalDataDir()
    checkCancel()
    const originalsDir = joinPath(workDir, ORIGINALS_FOLDER)
    const thumbsDir = joinPath(workDir, THUMBS_FOLDER)
    await mkdir(originalsDir, { recursive: true })
    await mkdir(thumbsDir, { recursive: true })

    // Scan: which originals are needed.
    const total = await appDb.photos.where('userId').equals(userId).count()
    report('scanning', 0, total)
    const needed = new Map<string, number>()
    let invalid = 0
    let seen = 0
    await eachPhoto(userId, (p) => {
      checkCancel()
      seen++
      if (seen % SCAN_REPORT_EVERY === 0) report('scanning', seen, total)
      if (!positiveIntOf(p.id)) return
      const rel = p.original_path
      if (typeof rel !== 'string' || rel === '') return
      if (!isOriginalRelPath(rel)) invalid++
      else needed.set(rel, (needed.get(rel) ?? 0) + 1)
    })
    report('scanning', total, total)
    if (invalid > 0) warnings.push(`有 ${invalid} 张照片的原图路径不合法，已改用缩略图兜底`)
    checkCancel()

    // Probe: which of them are on disk, and how large.
    const neededPaths = [...needed.keys()]
    const present = new Map<string, number>()
    const missing: string[] = []
    const unreadable: UnreadableOriginal[] = []
    let probed = 0
    await runPool(
      neededPaths,
      PROBE_POOL,
      async (rel) => {
        const abs = await originalAbsPath(rel)
        let st = null
        let failure: unknown = null
        if (abs) {
          try {
            st = await stat(abs)
          } catch (e) {
            // Only a file that is not there is missing; one that is there but cannot be read says why.
            if (!NOT_THERE.has(errorCode(e) ?? '')) failure = e
          }
        }
        if (st && st.isFile) present.set(rel, Math.max(0, Number(st.size) || 0))
        else if (failure !== null) unreadable.push({ rel, error: failure })
        else missing.push(rel)
        probed++
        report('probing', probed, neededPaths.length)
      },
      checkCancel,
    )
    if (missing.length > 0) {
      const examples = missing.slice(0, 3).join('、')
      warnings.push(`${missing.length} 张原图在磁盘上找不到，已改用缩略图兜底（例如 ${examples}）`)
    }
    warnings.push(...unreadableOriginalsWarnings(unreadable))
    checkCancel()

    // Copy: the host copies; every copy is read back for its size.
    const copied: PackageFileEntry[] = []
    const copiedPaths = new Set<string>()
    const presentPaths = [...present.keys()].sort()
    const bytesTotal = presentPaths.reduce((s, p) => s + (present.get(p) ?? 0), 0)
    let bytesDone = 0
    if (presentPaths.length > 0) {
      for (const shard of [...new Set(presentPaths.map(shardOfRelPath))].sort())
        await mkdir(joinPath(originalsDir, shard), { recursive: false })
      report('copying', 0, presentPaths.length, 0, bytesTotal)
      const chunks: string[][] = []
      for (let i = 0; i < presentPaths.length; i += COPY_CHUNK) chunks.push(presentPaths.slice(i, i + COPY_CHUNK))
      await runPool(
        chunks,
        COPY_CALLS,
        async (chunk) => {
          const pairs = await Promise.all(
            chunk.map(async (rel) => {
              const from = await originalAbsPath(rel)
              if (!from) throw new JobError('invalid_data', `原图路径不合法：${rel}`)
              return { rel, from, to: joinPath(originalsDir, ...rel.split('/')) }
            }),
          )
          const results = await copyFiles(pairs)
          checkCancel()
          const failures = await Promise.all(
            pairs.map(async ({ rel, to }, i) => (results[i].ok ? sizeProblem(to, present.get(rel) ?? 0) : results[i].message)),
          )
          for (let i = 0; i < pairs.length; i++) {
            checkCancel()
            const { rel, from, to } = pairs[i]
            const expected = present.get(rel) ?? 0
            let failure = failures[i]
            if (failure) failure = await retryCopy(from, to, expected)
            if (failure) throw new JobError('failed', `原图复制失败：${failure}`)
            copied.push({ path: rel, bytes: expected })
            copiedPaths.add(rel)
            bytesDone += expected
            report('copying', copied.length, presentPaths.length, bytesDone, bytesTotal)
          }
        },
        checkCancel,
      )
      copied.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0))
    }
    checkCancel()

    // Fallback thumbnails for every photo without a copied original.
    const needThumb: number[] = []
    await eachPhoto(userId, (p) => {
      checkCancel()
      const id = positiveIntOf(p.id)
      if (!id) return
      const rel = p.original_path
      if (typeof rel === 'string' && rel !== '' && copiedPaths.has(rel)) return
      needThumb.push(id)
    })
    const thumbFiles = new Map<string, number>()
    const thumbOfPhoto = new Map<number, string>()
    report('thumbs', 0, needThumb.length)
    for (let i = 0; i < needThumb.length; i++) {
      checkCancel()
      const rec = await appDb.photos.get(needThumb[i])
      const name = rec ? thumbFileNameOf(rec) : ''
      const blob = rec && name ? await thumbBlobOf(rec) : null
      if (rec && name && blob && blob.size > 0) {
        if (!thumbFiles.has(name)) {
          const path = joinPath(thumbsDir, name)
          await writeBytes(path, new Uint8Array(await blob.arrayBuffer()))
          const actual = Number((await stat(path)).size) || 0
          if (actual !== blob.size)
            throw new JobError('failed', `缩略图写入不完整（${name}）：期望 ${blob.size} 字节，实际 ${actual} 字节`)
          thumbFiles.set(name, blob.size)
        }
        thumbOfPhoto.set(needThumb[i], name)
      }
      report('thumbs', i + 1, needThumb.length)
    }
    checkCancel()
    report('finalizing')

    // Covers.
    const albums: AlbumRecord[] = []
    await appDb.albums.where('userId').equals(userId).each((a) => {
      albums.push(a)
    })
    albums.sort((a, b) => a.id - b.id)
    const coverFiles = new Map<number, string>()
    let coversMade = false
    for (const album of albums) {
      const id = positiveIntOf(album.id)
      if (!id) continue
      const shown = album.name || String(id)
      let blob: Blob | null
      try {
        blob = await coverBlobOf(album)
      } catch {
        warnings.push(`相册「${shown}」的封面读取失败，已跳过`)
        continue
      }
      if (!blob) continue
      if (blob.size === 0) {
        warnings.push(`相册「${shown}」的封面无法导出，已跳过`)
        continue
      }
      if (!coversMade) {
        await mkdir(joinPath(thumbsDir, COVERS_FOLDER), { recursive: true })
        coversMade = true
      }
      const name = coverFileNameOf(id)
      await writeBytes(joinPath(thumbsDir, ...name.split('/')), new Uint8Array(await blob.arrayBuffer()))
      thumbFiles.set(name, blob.size)
      coverFiles.set(id, name)
    }

    // Avatar.
    let avatarFile = ''
    const avatar = dataUrlToBytes(opts.account.avatar)
    if (avatar && avatar.length > AVATAR_MAX_BYTES) {
      warnings.push(`头像超过 ${AVATAR_MAX_BYTES / 1024} KB，未写入备份包`)
    } else if (avatar) {
      await writeBytes(joinPath(thumbsDir, AVATAR_FILE), avatar)
      thumbFiles.set(AVATAR_FILE, avatar.length)
      avatarFile = AVATAR_FILE
    }

    // Photo entries.
    const entries: Record<string, unknown>[] = []
    let withOriginal = 0
    let thumbOnly = 0
    let leftOut = 0
    await eachPhoto(userId, (p) => {
      checkCancel()
      const id = positiveIntOf(p.id)
      if (!id) return
      const originalCopied = typeof p.original_path === 'string' && copiedPaths.has(p.original_path)
      const thumbPath = thumbOfPhoto.get(id) ?? ''
      if (!originalCopied && !thumbPath) {
        leftOut++
        return
      }
      entries.push(buildPackagePhoto(p, { originalCopied, thumbPath }))
      if (originalCopied) withOriginal++
      else thumbOnly++
    })
    if (leftOut > 0)
      warnings.push(`有 ${leftOut} 张照片既没有原图也没有可用的缩略图数据，已跳过（这些记录不会出现在备份包里）`)

    // Index.
    const username = typeof opts.account.username === 'string' ? opts.account.username : ''
    const indexText = packageJson(
      buildPackageIndex({
        exportedAt: started,
        account: { userId, username, avatarFile },
        albums,
        coverFiles,
        photos: entries,
      }),
    )
    const indexPath = joinPath(workDir, INDEX_FILE)
    const indexBytes = utf8Length(indexText)
    await writeText(indexPath, indexText)
    const indexActual = Number((await stat(indexPath)).size) || 0
    if (indexActual !== indexBytes)
      throw new JobError('failed', `索引写入不完整：期望 ${indexBytes} 字节，实际 ${indexActual} 字节`)
    const indexSha256 = await sha256OfText(indexText)
    if (!indexSha256) warnings.push('当前环境无法计算索引校验值，恢复时会跳过 sha256 校验')

    // Manifest, last.
    const counts: PackageCounts = { albums: albums.length, photos: entries.length, photosWithOriginal: withOriginal, photosThumbOnly: thumbOnly }
    const thumbList = [...thumbFiles].map(([path, bytes]) => ({ path, bytes }))
    const manifestText = packageJson(
      buildPackageManifest({
        createdAt: now(),
        appVersion,
        account: { userId, username },
        counts,
        index: { bytes: indexBytes, sha256: indexSha256 },
        originals: { files: copied },
        thumbs: { files: thumbList },
        source: { platform: 'linux', appLocalDataDir: localData },
        warnings,
      }),
    )
    const manifestPath = joinPath(workDir, MANIFEST_FILE)
    await writeText(manifestPath, manifestText)
    if ((Number((await stat(manifestPath)).size) || 0) !== utf8Length(manifestText))
      throw new JobError('failed', 'manifest.json 写入不完整')

    // Every byte reaches the disk before the package takes its name, and the
    // new name reaches it before the user is told.
    checkCancel()
    await syncPaths([workDir], { recursive: true })
    checkCancel()
    await rename(workDir, finalDir)
    await syncPaths([target])

    throttle.update(backupDoneProgress({ done: entries.length, total: entries.length, bytesDone, bytesTotal }))
    const thumbBytes = thumbList.reduce((s, f) => s + f.bytes, 0)
    const result: BackupResult = {
      packageName,
      packageDir: finalDir,
      indexPath: joinPath(finalDir, INDEX_FILE),
      manifestPath: joinPath(finalDir, MANIFEST_FILE),
      counts,
      originals: { count: copied.length, bytes: bytesDone },
      thumbs: { count: thumbList.length, bytes: thumbBytes },
      indexBytes,
      indexSha256,
      warnings: [...warnings],
      durationMs: Date.now() - startedMs,
      toastText: '',
    }
    result.toastText = backupToastText(result)
    return result
  }
}

/** The reason a copy is not right ("" when its size is the expected one). */
async function sizeProblem(path: string, expected: number): Promise<string> {
  const st = await stat(path).catch(() => null)
  if (!st || !st.isFile) return '复制后目标文件不存在'
  const actual = Number(st.size) || 0
  if (expected > 0 && actual !== expected) return `复制后大小不一致（期望 ${expected} 字节，实际 ${actual} 字节）`
  return ''
}

/** The second and last attempt of one copy, 150 ms after the first failed; "" when it worked. */
async function retryCopy(from: string, to: string, expected: number): Promise<string> {
  // A part left by the failed copy goes first; the copy below says whether the file is right.
  await remove(to).catch(() => undefined)
  await delay(RETRY_DELAY_MS)
  const [r] = await copyFiles([{ from, to }])
  const failure = r.ok ? await sizeProblem(to, expected) : r.message
  if (failure) await remove(to).catch(() => undefined)
  return failure
}
