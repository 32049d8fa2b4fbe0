// Rules for a library-folder path typed or picked by the user. Pure text work,
// no file access. Paths are POSIX paths: "/" separates, and "\" is an ordinary
// character of a file name.
import type { Failure, Result } from '../shell'

export const LEGACY_DATA_SUBDIR = 'data'
export const DEFAULT_LIBRARY_FOLDER_NAME = 'Moravel图册数据'
export const LIBRARY_MARKER_FILE = 'library.json'
export const LIBRARY_MARKER_FORMAT = 1
export const ORIGINALS_DIR = 'Originals'

function segmentsOf(p: string): string[] {
  return p.split('/').filter((s) => s !== '')
}

/**
 * Joins names onto a folder path as text with "/"; no separator is doubled
 * and no segment is resolved. Empty names are left out.
 */
export function joinPath(folder: string, ...names: string[]): string {
  let out = typeof folder === 'string' ? folder : ''
  for (const name of names) {
    if (!name) continue
    if (!out) out = name
    else if (out.endsWith('/')) out += name
    else out += '/' + name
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
  if (p === '/') return p
  return p.replace(/\/+$/, '') || '/'
}

export function pathKey(text: unknown): string {
  let p = typeof text === 'string' ? text.trim() : ''
  if (!p) return ''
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
  if (p.endsWith('/')) return p + name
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

/**
 * A typed "~" or "~/…" means the home folder (the host reads it the same
 * way); other texts stay as they are, cleaned. "~name" is not expanded: in a
 * shell it is another user's home, here it is no absolute path and refused.
 * Without a home folder (`home` not absolute) nothing is expanded.
 */
export function expandHomePath(text: unknown, home: string): string {
  const p = cleanPathInput(text)
  const h = typeof home === 'string' ? home : ''
  if (!h.startsWith('/') || !(p === '~' || p.startsWith('~/'))) return p
  return cleanPathInput(h.replace(/\/+$/, '') + p.slice(1)) || '/'
}

/**
 * The typed or picked path as the host is asked about it: cleaned, a typed
 * "~/…" expanded with `home`. Only an empty input is refused here; which
 * folders may hold a library is the host's answer to a look.
 */
export function validateLibraryPath(text: unknown, home = ''): Result<string> {
  const p = expandHomePath(text, home)
  // Built here rather than with the shell's helper: this module is pure text work.
  if (!p) return { ok: false, code: 'invalid_argument', message: '请填写图库文件夹路径' } satisfies Failure
  return { ok: true, value: p }
}
