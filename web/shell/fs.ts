// File access. Paths must be absolute and inside what the page may touch;
// the host refuses everything else with its own text. Whole files travel as
// bytes over the page scheme, never through the message bridge.
import { hostError, call } from './host'

export interface FileStat {
  isFile: boolean
  isDirectory: boolean
  isSymlink: boolean
  size: number
  /** Milliseconds since the epoch. */
  mtime: number | null
  dev: number
  ino: number
}

export interface DirEntry {
  name: string
  isFile: boolean
  isDirectory: boolean
  isSymlink: boolean
  /** Only with `sizes`: the entry's own size in bytes (a link's, not its target's). */
  size?: number
}

const BYTES_BASE = 'moravel://localhost/__fs/'

/**
 * The address of a file's bytes: each segment percent-encoded. "." and ".."
 * are resolved here, since the URL parser would otherwise apply them to the
 * address itself. Throws for a path that is not absolute.
 */
export function byteUrl(path: string): string {
  if (!path.startsWith('/')) throw new Error('没有权限访问这个路径：' + path)
  const parts: string[] = []
  for (const segment of path.split('/')) {
    if (segment === '' || segment === '.') continue
    if (segment === '..') parts.pop()
    else parts.push(segment)
  }
  return BYTES_BASE + parts.map(encodeURIComponent).join('/')
}

async function failure(res: Response): Promise<Error> {
  let text = ''
  try {
    text = await res.text()
  } catch {
    // the status alone must do
  }
  return hostError(text || `文件请求失败（${res.status}）`, res.headers.get('X-Moravel-Error') ?? undefined)
}

/** Reads a whole regular file. */
export async function readBytes(path: string): Promise<Uint8Array> {
  const res = await fetch(byteUrl(path))
  if (res.status !== 200) throw await failure(res)
  return new Uint8Array(await res.arrayBuffer())
}

/** Writes the bytes as the whole file (its folder must exist). */
export async function writeBytes(path: string, data: Uint8Array): Promise<void> {
  // A Uint8Array body: the host cannot take Blob or FormData bodies.
  const res = await fetch(byteUrl(path), { method: 'POST', body: data as BodyInit })
  if (res.status !== 200) throw await failure(res)
}

export function readText(path: string): Promise<string> {
  return call<string>('plugin:fs|read_text_file', { path })
}

/** Writes the text as the whole file; with append, adds it to the end (creating the file when missing). */
export async function writeText(path: string, text: string, opts?: { append?: boolean }): Promise<void> {
  await call<null>('plugin:fs|write_text_file', { path, contents: text, append: opts?.append === true })
}

export function exists(path: string): Promise<boolean> {
  return call<boolean>('plugin:fs|exists', { path })
}

/** Follows links. */
export function stat(path: string): Promise<FileStat> {
  return call<FileStat>('plugin:fs|stat', { path })
}

/** Describes a link itself. */
export function lstat(path: string): Promise<FileStat> {
  return call<FileStat>('plugin:fs|lstat', { path })
}

export async function mkdir(path: string, opts?: { recursive?: boolean }): Promise<void> {
  await call<null>('plugin:fs|mkdir', { path, recursive: opts?.recursive === true })
}

/**
 * Entries of a folder; a link reports the kind of what it points to and isSymlink.
 * With `sizes`, each entry carries its own size from the same listing.
 */
export function readDir(path: string, opts?: { sizes?: boolean }): Promise<DirEntry[]> {
  return call<DirEntry[]>('plugin:fs|read_dir', opts?.sizes ? { path, sizes: true } : { path })
}

export async function copyFile(from: string, to: string): Promise<void> {
  await call<null>('plugin:fs|copy_file', { from, to })
}

export async function rename(from: string, to: string): Promise<void> {
  await call<null>('plugin:fs|rename', { from, to })
}

/** Removes a file, an empty folder, or with recursive a whole folder (links are removed, not followed). */
export async function remove(path: string, opts?: { recursive?: boolean }): Promise<void> {
  await call<null>('plugin:fs|remove', { path, recursive: opts?.recursive === true })
}
