// Moving the whole library folder: copy every file in the host, verify the
// copy by a second scan, flush it to disk, switch the saved and active folder,
// and only then remove the old folder, file by file from the scan's list.
import {
  acceptDataRoot,
  recordMoveTarget,
  copyFiles,
  diskSpace,
  errorCode,
  errorText,
  failureOf,
  readText,
  exists,
  mkdir,
  openFolder,
  pathRelation,
  readDir,
  remove,
  stat,
  syncPaths,
  writeText,
  type CopyPair,
  type DirEntry,
  type ErrorCode,
  type Result,
} from '../shell'
import {
  MOVED_TO_FILE,
  cleanPathInput,
  getActiveDataRoot,
  getDataRoot,
  holdLibrary,
  isPathInside,
  joinPath,
  movedToText,
  openDataRoot,
  forgetOldLibrary,
  parseMovedTo,
  probeDataRoot,
  rememberOldLibrary,
  repointDataRoot,
  samePath,
} from '../store'
import { holdForJob, JobError, settleJob } from './jobTools'

const MIGRATION_SPACE_MARGIN = 32 * 1024 * 1024
const MIGRATION_PROGRESS_MS = 80
const MIGRATION_MAX_DEPTH = 64
const MOVE_LOCK_LABEL = '更改图库存储位置'
/** Files per host copy call, and bytes per call: big enough to keep the host's workers busy. */
const COPY_CHUNK_FILES = 64
const COPY_CHUNK_BYTES = 256 * 1024 * 1024

export const SAME_PLACE_TEXT = '新位置与当前位置相同，无需迁移'
export const NESTED_TEXT = '新旧图库目录不能互相包含，请选择其它分区或文件夹'

export type MigrationPhase = 'scan' | 'prepare' | 'copy' | 'verify' | 'commit' | 'cleanup' | 'done'

export interface DataMigrationProgress {
  phase: MigrationPhase
  label: string
  percent: number
  filesDone: number
  filesTotal: number
  bytesDone: number
  bytesTotal: number
}

export interface DataMigrationResult {
  oldRoot: string
  newRoot: string
  libraryId: string
  files: number
  bytes: number
  oldRemoved: boolean
  warning: string
}

interface ScannedFolder {
  absolute: string
  relative: string
  /** The folder is a link (or lies below one): its content is not the library's to delete. */
  viaLink: boolean
}
interface ScannedFile extends ScannedFolder {
  size: number
}
export interface FolderScan {
  directories: ScannedFolder[]
  files: ScannedFile[]
  totalBytes: number
}

/** Byte text of the move's messages: GB with two decimals, MB with one, KB with none. */
export function formatBytes(n: unknown): string {
  const v = typeof n === 'number' && Number.isFinite(n) ? n : 0
  if (v >= 1024 ** 3) return `${(v / 1024 ** 3).toFixed(2)} GB`
  if (v >= 1024 ** 2) return `${(v / 1024 ** 2).toFixed(1)} MB`
  if (v >= 1024) return `${(v / 1024).toFixed(0)} KB`
  return `${v} B`
}

const messageOf = (e: unknown) => errorText(e) || String(e)
/** The host's code of a caught error (`failed` when it names none). */
const codeOf = (e: unknown): ErrorCode => failureOf(e).code

/** Host calls kept in flight at once: the host runs them on its workers. */
const IN_FLIGHT = 16

/** Runs `fn` over the items with at most IN_FLIGHT at once; answers in item order; the first failure passes on. */
async function inParallel<T, R>(items: readonly T[], fn: (item: T) => Promise<R>): Promise<R[]> {
  const out = new Array<R>(items.length)
  let next = 0
  const worker = async () => {
    while (next < items.length) {
      const i = next++
      out[i] = await fn(items[i])
    }
  }
  await Promise.all(Array.from({ length: Math.min(IN_FLIGHT, items.length) }, worker))
  return out
}

function cancelCheck(shouldCancel?: () => boolean) {
  if (shouldCancel?.()) throw new JobError('canceled', '已取消数据迁移')
}

/**
 * Every folder and file below `root`, parents before children. Folders are
 * remembered by (device, inode), so a link back up cannot loop; folders
 * reached through a link are marked.
 */
async function scanFolderTree(
  root: string,
  opts: { shouldCancel?: () => boolean; onScanned?: (files: number) => void } = {},
): Promise<FolderScan> {
  const out: FolderScan = { directories: [], files: [], totalBytes: 0 }
  const seen = new Set<string>()
  type Pending = { abs: string; rel: string; viaLink: boolean }
  let level: Pending[] = [{ abs: root, rel: '', viaLink: false }]
  // Level by level (parents before children); the folders of one level are read at once.
  for (let depth = 0; level.length; depth++) {
    cancelCheck(opts.shouldCancel)
    if (depth > MIGRATION_MAX_DEPTH) throw new JobError('refused', '目录层级过深，已停止扫描：' + level[0].abs)
    const keys = await inParallel(level, (d) =>
      stat(d.abs).then(
        (st) => `${st.dev}:${st.ino}`,
        () => d.abs, // keyed by its text; the read below reports the problem
      ),
    )
    const fresh = level.filter((_d, i) => !seen.has(keys[i]) && (seen.add(keys[i]), true))
    const listings = await inParallel(fresh, (d) =>
      readDir(d.abs, { sizes: true }).catch((e) => {
        throw new JobError(codeOf(e), `无法读取目录：${d.abs}（${messageOf(e)}）`)
      }),
    )
    const nextLevel: Pending[] = []
    for (let i = 0; i < fresh.length; i++) {
      const top = fresh[i]
      for (const e of listings[i]) {
        cancelCheck(opts.shouldCancel)
        if (!e.name) continue
        const abs = joinPath(top.abs, e.name)
        const rel = top.rel ? `${top.rel}/${e.name}` : e.name
        const viaLink = top.viaLink || e.isSymlink
        if (e.isDirectory) {
          out.directories.push({ absolute: abs, relative: rel, viaLink })
          nextLevel.push({ abs, rel, viaLink })
          continue
        }
        if (!e.isFile) continue
        let size = Number(e.size)
        if (e.isSymlink || !Number.isFinite(size)) {
          try {
            size = (await stat(abs)).size
          } catch (err) {
            throw new JobError(codeOf(err), `无法读取文件信息：${abs}（${messageOf(err)}）`)
          }
        }
        if (!Number.isFinite(size) || size < 0) throw new JobError('failed', '无法读取文件大小：' + abs)
        out.files.push({ absolute: abs, relative: rel, size, viaLink })
        out.totalBytes += size
        opts.onScanned?.(out.files.length)
      }
    }
    level = nextLevel
  }
  return out
}

/**
 * Refuses (throws a JobError) a target that is the library or lies inside it or around it, by
 * text and by what the host finds on disk (links, bind mounts, other
 * spellings), or that exists and is not an empty folder.
 */
export async function checkMigrationTarget(current: string, target: string): Promise<{ existed: boolean }> {
  if (samePath(current, target)) throw new JobError('invalid_argument', SAME_PLACE_TEXT)
  if (isPathInside(target, current) || isPathInside(current, target)) throw new JobError('invalid_argument', NESTED_TEXT)
  let relation
  try {
    relation = await pathRelation(current, target)
  } catch (e) {
    throw new JobError(codeOf(e), '无法检查目标目录：' + messageOf(e))
  }
  if (relation.same) throw new JobError('invalid_argument', SAME_PLACE_TEXT)
  if (relation.aInsideB || relation.bInsideA) throw new JobError('invalid_argument', NESTED_TEXT)
  let there: boolean
  try {
    there = await exists(target)
  } catch (e) {
    throw new JobError(codeOf(e), '无法检查目标目录：' + messageOf(e))
  }
  if (!there) return { existed: false }
  let isDir: boolean
  try {
    isDir = (await stat(target)).isDirectory
  } catch (e) {
    throw new JobError(codeOf(e), '无法读取目标目录：' + messageOf(e))
  }
  if (!isDir) throw new JobError('not_directory', '目标位置已存在同名文件，无法作为图库目录：' + target)
  let entries: DirEntry[]
  try {
    entries = await readDir(target)
  } catch (e) {
    throw new JobError(codeOf(e), '无法读取目标目录：' + messageOf(e))
  }
  if (entries.length > 0) {
    throw new JobError('refused', `所选文件夹不是空的：${target}\n请选择空文件夹，或先清空它，避免与已有文件混在一起。`)
  }
  return { existed: true }
}

/** The native folder dialog for the new place; the chosen folder becomes reachable for the page. */
export async function pickNewLibraryFolder(opts: { defaultPath?: string } = {}): Promise<string> {
  const start = (opts.defaultPath ?? '').trim()
  const chosen = await openFolder({
    title: '选择新的图库存储位置',
    write: true,
    library: true,
    ...(start ? { defaultPath: start } : {}),
  })
  const first = Array.isArray(chosen) ? chosen[0] : chosen
  return cleanPathInput(first ?? '')
}

function progressSink(onProgress?: (p: DataMigrationProgress) => void) {
  let last = -Infinity
  return (p: Partial<DataMigrationProgress> & { phase: MigrationPhase; label: string; percent: number }, forced = false) => {
    const now = Date.now()
    if (!forced && now - last < MIGRATION_PROGRESS_MS) return
    last = now
    onProgress?.({ filesDone: 0, filesTotal: 0, bytesDone: 0, bytesTotal: 0, ...p })
  }
}

/** Chunks of copy pairs: at most so many files or bytes per host call. */
function copyChunks(files: ScannedFile[], target: string): Array<{ pairs: CopyPair[]; files: ScannedFile[] }> {
  const chunks: Array<{ pairs: CopyPair[]; files: ScannedFile[] }> = []
  let cur = { pairs: [] as CopyPair[], files: [] as ScannedFile[] }
  let bytes = 0
  for (const f of files) {
    if (cur.files.length && (cur.files.length >= COPY_CHUNK_FILES || bytes + f.size > COPY_CHUNK_BYTES)) {
      chunks.push(cur)
      cur = { pairs: [], files: [] }
      bytes = 0
    }
    cur.pairs.push({ from: f.absolute, to: joinPath(target, ...f.relative.split('/')) })
    cur.files.push(f)
    bytes += f.size
  }
  if (cur.files.length) chunks.push(cur)
  return chunks
}

function verifyCopy(source: FolderScan, copy: FolderScan) {
  if (source.files.length !== copy.files.length) {
    throw new JobError('failed', `校验失败：文件数量不一致（源 ${source.files.length}，目标 ${copy.files.length}）`)
  }
  const copied = new Map(copy.files.map((f) => [f.relative, f.size]))
  for (const f of source.files) {
    const size = copied.get(f.relative)
    if (size === undefined) throw new JobError('failed', '校验失败：目标缺少文件 ' + f.relative)
    if (size !== f.size) throw new JobError('failed', '校验失败：文件大小不一致 ' + f.relative)
  }
  const folders = new Set(copy.directories.map((d) => d.relative))
  for (const d of source.directories) {
    if (!folders.has(d.relative)) throw new JobError('failed', '校验失败：目标缺少目录 ' + d.relative)
  }
}

/**
 * Removes the old library: the scanned files one by one, then the scanned
 * folders deepest first, then the folder itself. Anything else found there
 * (written after the scan) stays and makes the removal fail. What lies
 * behind a link is never touched; the link itself is removed.
 */
async function removeOldLibrary(oldRoot: string, scan: FolderScan, note: string): Promise<void> {
  await inParallel(
    scan.files.filter((f) => !f.viaLink || isLinkItself(f, scan)),
    (f) => remove(f.absolute),
  )
  for (const level of foldersByDepth(scan).reverse()) {
    await inParallel(
      level.filter((d) => !d.viaLink || isLinkItself(d, scan)),
      (d) => remove(d.absolute),
    )
  }
  await remove(note)
  await remove(oldRoot)
}

/** The scanned folders grouped by depth, the shallowest first. */
function foldersByDepth(scan: FolderScan): ScannedFolder[][] {
  const levels: ScannedFolder[][] = []
  for (const d of scan.directories) (levels[d.relative.split('/').length - 1] ??= []).push(d)
  return levels.filter(Boolean)
}

/** True for an entry that is itself a link (its parent is not reached through one). */
function isLinkItself(entry: ScannedFolder, scan: FolderScan): boolean {
  const slash = entry.relative.lastIndexOf('/')
  if (slash < 0) return true
  const parent = entry.relative.slice(0, slash)
  const dir = scan.directories.find((d) => d.relative === parent)
  return !dir?.viaLink
}

/** Flushes files to disk in a few groups at once on the host's workers; answers the pending flushes. */
function flushFiles(files: string[]): Array<Promise<unknown>> {
  const out: Array<Promise<unknown>> = []
  const size = Math.max(1, Math.ceil(files.length / 8))
  for (let i = 0; i < files.length; i += size) {
    const p = syncPaths(files.slice(i, i + size))
    p.catch(() => undefined) // awaited before the switch; a rollback may overtake it
    out.push(p)
  }
  return out
}

/** The refusal of a target on a read-only file system. */
function readOnlyTargetError(target: string): JobError {
  return new JobError('read_only_fs', `目标位置是只读的，无法写入：${target}\n请选择其它可以写入的磁盘或文件夹。`)
}

/** Runs a write into the target; a read-only file system becomes the move's own refusal. */
async function intoTarget<T>(target: string, write: () => Promise<T>): Promise<T> {
  try {
    return await write()
  } catch (e) {
    if (errorCode(e) === 'read_only_fs') throw readOnlyTargetError(target)
    throw e
  }
}

async function rollback(target: string, existed: boolean) {
  try {
    if (!existed) {
      await remove(target, { recursive: true })
      return
    }
    // each entry is tried even when one cannot be removed
    for (const e of await readDir(target)) await remove(joinPath(target, e.name), { recursive: true }).catch(() => undefined)
  } catch {
    // the original error is what the user needs to see
  }
}

export interface RunDataMigrationOptions {
  targetRoot: string
  shouldCancel?: () => boolean
  onProgress?: (p: DataMigrationProgress) => void
}

/** Moves the library; a refusal, a failure or a cancel (`canceled`) is answered, never thrown. */
export function runDataMigration(opts: RunDataMigrationOptions): Promise<Result<DataMigrationResult>> {
  return settleJob(async () => {
    cancelCheck(opts.shouldCancel)
    return holdForJob(MOVE_LOCK_LABEL, () => migrate(opts))
  }, '迁移失败，数据仍保留在原位置。请检查目标磁盘空间与读写权限后重试。')
}

async function migrate(opts: RunDataMigrationOptions): Promise<DataMigrationResult> {
  const { shouldCancel } = opts
  const report = progressSink(opts.onProgress)
  cancelCheck(shouldCancel)
  const current = await getDataRoot()
  const target = cleanPathInput(opts.targetRoot)
  if (!target) throw new JobError('invalid_argument', '请选择新的图库位置')
  const { existed } = await checkMigrationTarget(current, target)
  // Where the host will not take the library, nothing is copied: its reason is the answer.
  const look = await probeDataRoot(target)
  if (look.status === 'pick' || look.status === 'refused' || look.status === 'invalid' || look.status === 'error') {
    throw new JobError(look.status === 'invalid' ? 'invalid_argument' : 'refused', look.message || '无法检查目标目录')
  }

  let libraryId: string
  try {
    const opened = await openDataRoot({
      path: current,
      createIfMissing: true,
      createMarkerIfMissing: true,
      expectedLibraryId: getActiveDataRoot().libraryId,
      allowLegacyWithoutMarker: true,
    })
    libraryId = opened.libraryId
  } catch (e) {
    throw new JobError(codeOf(e), messageOf(e) || '无法准备当前图库')
  }

  report({ phase: 'scan', label: '正在统计需要迁移的文件…', percent: 1 }, true)
  let currentExists: boolean
  try {
    currentExists = await exists(current)
  } catch (e) {
    throw new JobError(codeOf(e), '无法检查当前图库目录：' + messageOf(e))
  }
  let scan: FolderScan = { directories: [], files: [], totalBytes: 0 }
  if (currentExists) {
    if (!(await stat(current)).isDirectory) throw new JobError('not_directory', '当前位置不是目录：' + current)
    scan = await scanFolderTree(current, {
      shouldCancel,
      onScanned: (n) => report({ phase: 'scan', label: `正在统计文件… 已发现 ${n} 个`, percent: 2 }),
    })
  }
  const filesTotal = scan.files.length
  const bytesTotal = scan.totalBytes

  if (filesTotal > 0) {
    let available = 0
    try {
      available = Number((await diskSpace(target)).availableBytes) || 0
    } catch {
      available = 0
    }
    const need = bytesTotal + MIGRATION_SPACE_MARGIN
    if (available > 0 && available < need) {
      throw new JobError(
        'no_space',
        `目标磁盘剩余空间不足：需要 ${formatBytes(need)}，当前可用 ${formatBytes(available)}。\n请清理磁盘或选择其它位置。`,
      )
    }
  }
  cancelCheck(shouldCancel)

  let created = false
  const note = joinPath(current, MOVED_TO_FILE)
  let noteWritten = false
  try {
    report({ phase: 'prepare', label: '正在创建新的图库目录…', percent: 3, filesTotal, bytesTotal }, true)
    await intoTarget(target, () => mkdir(target, { recursive: true }))
    created = true
    for (const level of foldersByDepth(scan)) {
      cancelCheck(shouldCancel)
      await intoTarget(target, () => inParallel(level, (d) => mkdir(joinPath(target, ...d.relative.split('/')), { recursive: true })))
    }

    let filesDone = 0
    let bytesDone = 0
    // Each copied chunk starts on its way to the disk while the next one is copied.
    const flushing: Array<Promise<unknown>> = []
    const flushed = () => Promise.all(flushing)
    for (const chunk of copyChunks(scan.files, target)) {
      cancelCheck(shouldCancel)
      const results = await copyFiles(chunk.pairs)
      results.forEach((r, i) => {
        if (r.ok) return
        if (r.code === 'read_only_fs') throw readOnlyTargetError(target)
        throw new JobError(r.code, `复制失败：${chunk.files[i].relative}（${r.message}）`)
      })
      flushing.push(...flushFiles(chunk.pairs.map((p) => p.to)))
      filesDone += chunk.files.length
      bytesDone += chunk.files.reduce((s, f) => s + f.size, 0)
      const f = bytesTotal > 0 ? bytesDone / bytesTotal : 1
      report({ phase: 'copy', label: `正在复制文件 ${filesDone}/${filesTotal}`, percent: 5 + 85 * f, filesDone, filesTotal, bytesDone, bytesTotal })
    }

    cancelCheck(shouldCancel)
    const counts = { filesDone, filesTotal, bytesDone, bytesTotal }
    report({ phase: 'verify', label: '正在校验迁移结果…', percent: 92, ...counts }, true)
    verifyCopy(scan, await scanFolderTree(target, { shouldCancel }))
    // The copy reaches the disk before anything points at it: its files,
    // then its folders, deepest first.
    await flushed()
    await syncPaths([...foldersByDepth(scan).reverse().flat().map((d) => joinPath(target, ...d.relative.split('/'))), target])

    cancelCheck(shouldCancel)
    report({ phase: 'commit', label: '正在保存新的存储位置…', percent: 97, ...counts }, true)
    // The host records the copy as the move's target, then it opens as the
    // same library (and stays reachable for the page).
    await recordMoveTarget(target)
    await openDataRoot({ path: target, expectedLibraryId: libraryId })
    // A note in the old folder leads a start that still reads the old setting
    // to the new folder, whatever the moment the program stops from here on.
    rememberOldLibrary(current)
    await writeText(note, movedToText(target, libraryId))
    noteWritten = true
    await syncPaths([note, current])
    repointDataRoot(target, libraryId)
  } catch (e) {
    if (noteWritten) await remove(note).catch(() => undefined)
    forgetOldLibrary()
    if (created) await rollback(target, existed)
    throw e
  }

  // The host keeps the new folder as the library from now on, and no longer
  // holds the old one, so it can go. Should the host not take it now, it
  // takes it at the next start (the new folder carries the library's id) and
  // the old folder is offered for removal then.
  await acceptDataRoot(target).catch((e) => console.warn('[dataMigration] 新图库位置未能登记', e))

  const counts = { filesDone: filesTotal, filesTotal, bytesDone: bytesTotal, bytesTotal }
  report({ phase: 'cleanup', label: '正在删除旧目录…', percent: 99, ...counts }, true)
  let oldRemoved = false
  let warning = ''
  try {
    // Last guard: an old folder that holds the new one is never removed.
    const relation = await pathRelation(current, target)
    if (relation.same || relation.bInsideA || relation.aInsideB) throw new Error(NESTED_TEXT)
    await removeOldLibrary(current, scan, note)
    oldRemoved = true
    forgetOldLibrary()
  } catch (e) {
    warning = `新位置已生效，但旧目录删除失败，可稍后手动删除：\n${current}\n${messageOf(e)}`
  }
  report({ phase: 'done', label: '迁移完成', percent: 100, ...counts }, true)
  return { oldRoot: current, newRoot: target, libraryId, files: filesTotal, bytes: bytesTotal, oldRemoved, warning }
}

/** An old library folder a move left behind, checked against the library it moved to. */
export interface LeftoverOldLibrary {
  oldRoot: string
  newRoot: string
  /** The old folder's files and folders (its move note left out), as the removal takes them. */
  scan: FolderScan
}

/**
 * The old folder of a move that was cut short after its switch, when it is
 * safe to remove: it still holds the move's note, the note names the active
 * library, and that library holds every file of the old folder with the same
 * size. Null otherwise (nothing left, or anything that does not fit).
 */
export function checkLeftoverOldLibrary(oldRoot: string): Promise<Result<LeftoverOldLibrary | null>> {
  return settleJob(() => leftoverOf(oldRoot), '检查旧图库目录失败')
}

async function leftoverOf(oldRoot: string): Promise<LeftoverOldLibrary | null> {
  if (!oldRoot) return null
  const newRoot = await getDataRoot()
  const relation = await pathRelation(oldRoot, newRoot)
  if (relation.same || relation.aInsideB || relation.bInsideA) return null
  const note = joinPath(oldRoot, MOVED_TO_FILE)
  let moved: { path: string; libraryId: string } | null = null
  try {
    moved = parseMovedTo(await readText(note))
  } catch {
    // no readable note: handled as none below
    moved = null
  }
  if (!moved) {
    // No note: the folder is gone or was never a move's old folder.
    forgetOldLibrary()
    return null
  }
  if (!(await pathRelation(moved.path, newRoot)).same) return null
  if (getActiveDataRoot().libraryId && moved.libraryId !== getActiveDataRoot().libraryId) return null
  const old = await scanFolderTree(oldRoot)
  const copy = await scanFolderTree(newRoot)
  const sizes = new Map(copy.files.map((f) => [f.relative, f.size]))
  const files = old.files.filter((f) => f.relative !== MOVED_TO_FILE)
  if (files.some((f) => sizes.get(f.relative) !== f.size)) return null
  return { oldRoot, newRoot, scan: { ...old, files } }
}

/** Removes a checked leftover folder the way a move removes its old folder: file by file, never behind a link. */
export function removeLeftoverOldLibrary(left: LeftoverOldLibrary): Promise<Result<void>> {
  return settleJob(async () => {
    await holdLibrary('删除旧图库目录', () => removeOldLibrary(left.oldRoot, left.scan, joinPath(left.oldRoot, MOVED_TO_FILE)))
    forgetOldLibrary()
  }, `旧目录删除失败，可稍后手动删除：${left.oldRoot}`)
}
