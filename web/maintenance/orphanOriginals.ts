// Original copies that no photo of any account refers to: found one level
// below Originals, reported with their sizes, deleted on request. The
// cleanup job holds the library for its scan and for its removal.
import { readDir, remove, type DirEntry, type Result } from '../shell'
import { appDb, isOriginalRelPath, joinPath, originalsDir } from '../store'
import { holdForJob, settleJob } from './jobTools'

const ORPHAN_DELETE_BATCH = 40
const CLEANUP_LOCK_LABEL = '清理无用原图'
const CLEANUP_FAILED = '清理失败，请稍后重试'

export interface OrphanScan {
  orphanPaths: string[]
  count: number
  totalBytes: number
}

interface OrphanDeleteProgress {
  done: number
  total: number
}

/** The `original_path` of every photo of every account that is a valid stored path. */
async function referencedOriginalPaths(): Promise<Set<string>> {
  const refs = new Set<string>()
  await appDb.photos.each((p) => {
    if (isOriginalRelPath(p.original_path)) refs.add(p.original_path)
  })
  return refs
}

function sizeOf(entry: DirEntry): number {
  const n = Number(entry.size)
  return Number.isFinite(n) && n > 0 ? n : 0
}

// A shard is a real folder directly in the store. A link to a folder is never
// entered: what it points to is not the store's to delete.
const isShard = (e: DirEntry) => e.isDirectory && !e.isSymlink && !!e.name

interface StoreFile {
  key: string
  path: string
  size: number
}

/** Every file one level down in the store, with its size from the listing. */
async function storeFiles(store: string): Promise<StoreFile[]> {
  let shards: DirEntry[]
  try {
    shards = await readDir(store)
  } catch {
    // no store folder (yet): nothing in it
    return []
  }
  const out: StoreFile[] = []
  for (const shard of shards.filter(isShard)) {
    const dir = joinPath(store, shard.name)
    let entries: DirEntry[]
    try {
      entries = await readDir(dir, { sizes: true })
    } catch {
      // an unreadable shard is neither counted nor cleaned
      continue
    }
    for (const e of entries) {
      if (!e.name || (e.isDirectory && !e.isSymlink)) continue
      out.push({ key: `${shard.name}/${e.name}`, path: joinPath(dir, e.name), size: sizeOf(e) })
    }
  }
  return out
}

export async function scanOrphanOriginals(): Promise<OrphanScan> {
  const refs = await referencedOriginalPaths()
  const store = await originalsDir()
  const orphans = (await storeFiles(store)).filter((f) => !refs.has(f.key))
  return {
    orphanPaths: orphans.map((f) => f.path),
    count: orphans.length,
    totalBytes: orphans.reduce((sum, f) => sum + f.size, 0),
  }
}

/** Bytes of every file in the store's folders, referenced or not. */
export async function originalsTotalBytes(): Promise<number> {
  const files = await storeFiles(await originalsDir())
  return files.reduce((sum, f) => sum + f.size, 0)
}

/**
 * The store key ("shard/file") of a path that lies exactly one folder below
 * the store, else "".
 */
export function storeKeyOf(path: string, store: string): string {
  const prefix = store.endsWith('/') ? store : store + '/'
  if (!path.startsWith(prefix)) return ''
  const parts = path.slice(prefix.length).split('/')
  if (parts.length !== 2 || parts.some((s) => s === '' || s === '.' || s === '..')) return ''
  return parts.join('/')
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

/**
 * Deletes the given files in batches of 40. The references are read again
 * first: a path that a photo has come to use since the scan, or that does not
 * lie directly in a folder of the store, is left alone. Files are removed one
 * by one (a link as a link); shard folders left empty are removed afterwards.
 */
export async function deleteOrphanOriginals(
  paths: readonly string[],
  opts: { onProgress?: (p: OrphanDeleteProgress) => void; shouldCancel?: () => boolean } = {},
): Promise<{ removed: number }> {
  const refs = await referencedOriginalPaths()
  const store = await originalsDir()
  let removed = 0
  const total = paths.length
  for (let start = 0; start < total; start += ORPHAN_DELETE_BATCH) {
    if (opts.shouldCancel?.()) break
    const end = Math.min(start + ORPHAN_DELETE_BATCH, total)
    for (const path of paths.slice(start, end)) {
      const key = storeKeyOf(path, store)
      if (!key || refs.has(key)) {
        console.warn('[orphanCleaner] 跳过', path)
        continue
      }
      try {
        await remove(path)
        removed++
      } catch (e) {
        console.warn('[orphanCleaner] 删除失败', path, e)
      }
    }
    opts.onProgress?.({ done: end, total })
    await nextTurn()
  }
  await removeEmptyShards(store)
  return { removed }
}

async function removeEmptyShards(store: string): Promise<void> {
  try {
    for (const shard of (await readDir(store)).filter(isShard)) {
      const dir = joinPath(store, shard.name)
      try {
        if ((await readDir(dir)).length === 0) await remove(dir)
      } catch {
        // a folder that cannot be read or removed stays
      }
    }
  } catch {
    // nothing to tidy
  }
}

/** The cleanup's scan, holding the library. */
export function findUnusedOriginals(): Promise<Result<OrphanScan>> {
  return settleJob(() => holdForJob(CLEANUP_LOCK_LABEL, scanOrphanOriginals), CLEANUP_FAILED)
}

/** The cleanup's removal of what its scan found, holding the library. */
export function removeUnusedOriginals(paths: readonly string[]): Promise<Result<{ removed: number }>> {
  return settleJob(() => holdForJob(CLEANUP_LOCK_LABEL, () => deleteOrphanOriginals(paths)), CLEANUP_FAILED)
}
