// Rules for a library-folder path typed or picked by the user. Pure text work,
// no file access. Paths that look like Windows paths (drive letter, leading
// backslash, two leading separators) treat "\" as a separator too; a POSIX path
// uses "/" only, since "\" is an ordinary character in a Linux file name.
import type { Failure, Result } from '../shell'

export const LEGACY_DATA_SUBDIR = 'data'
export const DEFAULT_LIBRARY_FOLDER_NAME = 'Moravel图册数据'
export const LIBRARY_MARKER_FILE = 'library.json'
export const LIBRARY_MARKER_FORMAT = 1
export const ORIGINALS_DIR = 'Originals'
export const MAX_LIBRARY_PATH_LENGTH = 220

const DRIVE_ROOT = /^[A-Za-z]:[\\/]?$/
const DRIVE_PATH = /^[A-Za-z]:[\\/]/
const NETWORK_PATH = /^[\\/]{2}[^\\/]+[\\/][^\\/]+/

function isWindowsLike(p: string): boolean {
  return /^[A-Za-z]:/.test(p) || p.startsWith('\\') || /^[\\/]{2}/.test(p)
}

function separatorOf(p: string): RegExp {
  return isWindowsLike(p) ? /[\\/]/ : /\//
}

function segmentsOf(p: string): string[] {
  return p.split(separatorOf(p)).filter((s) => s !== '')
}

/** Whether a path text follows the Windows rules ("\" separates too). */
export function isWindowsLikePath(p: unknown): boolean {
  return typeof p === 'string' && isWindowsLike(p)
}

/**
 * Joins names onto a folder path as text, with the folder's separator ("\"
 * for a Windows-looking folder, else "/"); no separator is doubled and no
 * segment is resolved. Empty names are left out.
 */
export function joinPath(folder: string, ...names: string[]): string {
  let out = typeof folder === 'string' ? folder : ''
  const windows = isWindowsLike(out)
  for (const name of names) {
    if (!name) continue
    if (!out) out = name
    else if (out.endsWith('/') || (windows && out.endsWith('\\'))) out += name
    else out += (windows ? '\\' : '/') + name
  }
  return out
}

export function cleanPathInput(text: unknown): string {
  let p = typeof text === 'string' ? text.trim() : ''
  if (!p) return ''
  if (p.length >= 2 && (p[0] === '"' || p[0] === "'") && p[p.length - 1] === p[0]) {
    p = p.slice(1, -1).trim()
    if (!p) return ''
  }
  if (DRIVE_ROOT.test(p)) return `${p.slice(0, 2)}\\`
  if (p === '/') return p
  return isWindowsLike(p) ? p.replace(/[\\/]+$/, '') : p.replace(/\/+$/, '')
}

export function pathKey(text: unknown): string {
  let p = typeof text === 'string' ? text.trim() : ''
  if (!p) return ''
  if (isWindowsLike(p)) p = p.replace(/\\/g, '/')
  if (p !== '/') p = p.replace(/\/+$/, '') || '/'
  return p.toLowerCase()
}

export function samePath(a: unknown, b: unknown): boolean {
  const ka = pathKey(a)
  return ka !== '' && ka === pathKey(b)
}

export function isPathInside(inner: unknown, outer: unknown): boolean {
  const ki = pathKey(inner)
  const ko = pathKey(outer)
  if (!ki || !ko || ki === ko) return false
  if (ko === '/') return ki.startsWith('/')
  return ki.startsWith(`${ko}/`)
}

export function appendDefaultFolderName(path: unknown, name: string = DEFAULT_LIBRARY_FOLDER_NAME): string {
  const p = cleanPathInput(path)
  if (!p) return ''
  const segs = segmentsOf(p)
  const last = segs[segs.length - 1]
  if (last !== undefined && last.toLowerCase() === name.toLowerCase()) return p
  if (p.endsWith('/') || p.endsWith('\\')) return p + name
  if (isWindowsLike(p) && p.includes('\\')) return `${p}\\${name}`
  return `${p}/${name}`
}

function randomBytes16(): Uint8Array {
  const bytes = new Uint8Array(16)
  try {
    globalThis.crypto.getRandomValues(bytes)
  } catch {
    for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256)
  }
  return bytes
}

/** A version-4 UUID, lower-case. */
export function newUuid(): string {
  try {
    const uuid = globalThis.crypto?.randomUUID?.()
    if (uuid) return uuid.toLowerCase()
  } catch {
    // fall back to random bytes
  }
  const b = randomBytes16()
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

const LIBRARY_ID_RULE = /^[0-9a-fA-F-]{16,64}$/

export function isValidLibraryId(id: unknown): boolean {
  return typeof id === 'string' && LIBRARY_ID_RULE.test(id.trim())
}

const WINDOWS_SYSTEM_FOLDERS = [
  'windows',
  'program files',
  'program files (x86)',
  'programdata',
  'system volume information',
  '$recycle.bin',
  'recovery',
]
const POSIX_SYSTEM_FOLDERS = ['proc', 'sys', 'dev', 'etc', 'bin', 'sbin', 'usr', 'boot', 'var', 'private']

/** A typed "~" or "~/…" means the home folder; other texts stay as they are. */
export function expandHomePath(text: unknown, home: string): string {
  const p = cleanPathInput(text)
  const base = home.replace(/\/+$/, '')
  if (!base.startsWith('/') || !(p === '~' || p.startsWith('~/'))) return p
  return base + p.slice(1)
}

/** The cleaned absolute path, or why it cannot hold a library (`invalid_argument`). */
export function validateLibraryPath(text: unknown): Result<string> {
  const p = cleanPathInput(text)
  // Built here rather than with the shell's helper: this module is pure text work.
  const fail = (message: string): Failure => ({ ok: false, code: 'invalid_argument', message })
  if (!p) return fail('请填写图库文件夹路径')
  if (p.length > MAX_LIBRARY_PATH_LENGTH) return fail('路径太长，请选择层级更浅的文件夹（建议不超过 220 个字符）')
  const isDrive = DRIVE_PATH.test(p)
  const isNetwork = !isDrive && NETWORK_PATH.test(p)
  const isPosix = !isDrive && !isNetwork && p.startsWith('/')
  if (!isDrive && !isNetwork && !isPosix) return fail('请填写绝对路径，例如 ~/文档/Moravel图册数据')
  if (DRIVE_ROOT.test(p)) return fail('不能把整个磁盘作为图库目录，请选择磁盘里的一个文件夹')
  if (/^[\\/]+$/.test(p)) return fail('不能把磁盘根目录作为图库目录，请选择磁盘里的一个文件夹')
  const segs = segmentsOf(p)
  if (segs.some((s) => s === '.' || s === '..')) return fail('路径里不能包含 . 或 ..，请使用完整的绝对路径')
  if (isNetwork && segs.length < 3) return fail('网络位置请选择共享文件夹下的具体目录')
  const first = isDrive ? segs[1] : isNetwork ? segs[2] : segs[0]
  const systemFolders = isPosix ? POSIX_SYSTEM_FOLDERS : WINDOWS_SYSTEM_FOLDERS
  if (first !== undefined && systemFolders.includes(first.toLowerCase())) {
    return fail(`不能把图库放在系统目录：${first}`)
  }
  return { ok: true, value: p }
}
