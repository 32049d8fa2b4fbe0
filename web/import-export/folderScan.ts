import { readDir as shellReadDir, stat as shellStat } from '../shell'
import { MAX_IMPORT_FILES, MAX_SCAN_DEPTH } from './importConstants'
import { compareEntryNames, folderVisitKey, isImportablePath, joinPath } from './pathHelpers'

export interface ScanDirEntry {
  name: string
  isFile?: boolean
  isDirectory?: boolean
  isSymlink?: boolean
}

/** What the scan needs to know about a path after following links. */
export interface ScanStat {
  isFile: boolean
  isDirectory: boolean
  dev: number
  ino: number
}

export interface FolderScanOptions {
  readDir?: (path: string) => Promise<ScanDirEntry[] | unknown>
  /** Follows links; used to recognise a folder reached twice and to vet linked files. */
  stat?: (path: string) => Promise<ScanStat>
  maxFiles?: number
  maxDepth?: number
}

export interface FolderScanResult {
  paths: string[]
  unreadableFolders: number
  emptyFolders: number
  truncated: boolean
}

function positiveLimit(value: unknown, fallback: number, min: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback
  const floored = Math.floor(value)
  return floored >= min ? floored : fallback
}

/**
 * Collects image paths below the given folders: the images of a folder come
 * before those of its sub-folders, folders are walked depth-first in name order.
 * A folder is remembered by its device and inode, so a link back up the tree
 * (or to a folder already read) cannot make the walk loop.
 */
export async function scanImageFolders(
  input: string | readonly unknown[],
  options: FolderScanOptions = {},
): Promise<FolderScanResult> {
  const readDir = options.readDir ?? shellReadDir
  const statPath = options.stat ?? shellStat
  const maxFiles = positiveLimit(options.maxFiles, MAX_IMPORT_FILES, 1)
  const maxDepth = positiveLimit(options.maxDepth, MAX_SCAN_DEPTH, 0)

  const roots = (Array.isArray(input) ? input : [input]).filter(
    (p): p is string => typeof p === 'string' && p.trim() !== '',
  )

  const collected = new Set<string>()
  const visited = new Set<string>()
  let unreadableFolders = 0
  let emptyFolders = 0
  let truncated = false

  /** Adds one image path; false when the limit stops the scan. */
  const collect = (path: string): boolean | 'added' => {
    if (collected.size >= maxFiles) {
      truncated = true
      return false
    }
    if (collected.has(path)) return true
    collected.add(path)
    return 'added'
  }

  /** Identity of a folder: its device and inode, else its path text. */
  const identify = async (path: string): Promise<{ key: string; isDirectory: boolean | null }> => {
    try {
      const info = await statPath(path)
      if (info && Number.isFinite(info.dev) && Number.isFinite(info.ino)) {
        return { key: `id:${info.dev}:${info.ino}`, isDirectory: !!info.isDirectory }
      }
      return { key: `path:${folderVisitKey(path)}`, isDirectory: info ? !!info.isDirectory : null }
    } catch {
      return { key: `path:${folderVisitKey(path)}`, isDirectory: null }
    }
  }

  /** A linked image counts only when its target is a regular file (never a pipe or device). */
  const isRegularFile = async (path: string): Promise<boolean> => {
    try {
      const info = await statPath(path)
      return !!info && info.isFile === true
    } catch {
      return false
    }
  }

  const scanFolder = async (
    folder: string,
    depth: number,
    triedAsLink: boolean,
    known?: { key: string; isDirectory: boolean | null },
  ): Promise<number> => {
    if (truncated || !folderVisitKey(folder)) return 0
    const { key, isDirectory } = known ?? (await identify(folder))
    if (visited.has(key)) return 0
    visited.add(key)

    let listing: unknown
    try {
      if (isDirectory === false) throw new Error('不是文件夹')
      listing = await readDir(folder)
    } catch (error) {
      if (depth === 0) unreadableFolders += 1
      else if (!triedAsLink) console.warn('[folderScan] 读取子文件夹失败，已跳过：', folder, error)
      return 0
    }
    if (!Array.isArray(listing)) return 0

    const entries = (listing as ScanDirEntry[])
      .filter((e) => e && typeof e.name === 'string')
      .sort(compareEntryNames)

    let count = 0
    for (const entry of entries) {
      if (entry.isDirectory || !isImportablePath(entry.name)) continue
      const path = joinPath(folder, entry.name)
      // Only regular files are read later; a named pipe or device with an image
      // name would block or fail the import, so it is left out here.
      if (!entry.isFile && !(entry.isSymlink && (await isRegularFile(path)))) continue
      const added = collect(path)
      if (added === false) return count
      if (added === 'added') count += 1
    }

    for (const entry of entries) {
      if (truncated) break
      const linked = !entry.isDirectory && !!entry.isSymlink
      if (!entry.isDirectory && !linked) continue
      const path = joinPath(folder, entry.name)
      if (depth >= maxDepth) {
        console.warn('[folderScan] 超过最大扫描深度，已跳过：', path)
        continue
      }
      count += await scanFolder(path, depth + 1, linked)
    }
    return count
  }

  for (const root of roots) {
    if (isImportablePath(root)) {
      if (collect(root) === false) break
      continue
    }
    if (!folderVisitKey(root)) continue
    const identity = await identify(root)
    if (visited.has(identity.key)) continue
    const before = unreadableFolders
    const added = await scanFolder(root, 0, false, identity)
    if (truncated) break
    if (added === 0 && unreadableFolders === before) emptyFolders += 1
  }

  return { paths: [...collected], unreadableFolders, emptyFolders, truncated }
}
