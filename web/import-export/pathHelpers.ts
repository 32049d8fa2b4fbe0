import { imageMimeOfName } from '../store'
import { IMPORT_EXTENSION_PATTERN } from './importConstants'

export function pathUsesBackslash(path: string): boolean {
  return typeof path === 'string' && path.includes('\\')
}

/** Last segment after "/" or "\"; "image" when that is empty. */
export function baseNameOf(path: string): string {
  const text = typeof path === 'string' ? path : ''
  const segments = text.split(/[\\/]/)
  return segments[segments.length - 1] || 'image'
}

export function isImportablePath(value: unknown): value is string {
  return typeof value === 'string' && IMPORT_EXTENSION_PATTERN.test(baseNameOf(value))
}

export function imageMimeFromPath(path: string): string {
  return imageMimeOfName(path) || 'image/jpeg'
}

export function joinPath(folder: string, name: string): string {
  if (!folder) return name
  if (folder.endsWith('/') || folder.endsWith('\\')) return folder + name
  return folder + (pathUsesBackslash(folder) ? '\\' : '/') + name
}

/** Text key of a folder path: trailing separators dropped, Windows paths case-folded. */
export function folderVisitKey(path: string): string {
  const text = typeof path === 'string' ? path : ''
  const trimmed = text.replace(/[\\/]+$/, '') || text
  return pathUsesBackslash(trimmed) ? trimmed.toLowerCase() : trimmed
}

const entryCollator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' })

export function compareEntryNames(a: { name: string }, b: { name: string }): number {
  return entryCollator.compare(a.name, b.name)
}
