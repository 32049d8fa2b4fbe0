import { imageMimeOfName, joinPath } from '../store'
import { IMPORT_EXTENSION_PATTERN } from './importConstants'

// Path texts of the import: "/" separates; "\" is an ordinary character of a
// file name.

/** Last segment of the path; "image" when that is empty. */
export function baseNameOf(path: string): string {
  const text = typeof path === 'string' ? path : ''
  const segments = text.split('/')
  return segments[segments.length - 1] || 'image'
}

export function isImportablePath(value: unknown): value is string {
  return typeof value === 'string' && IMPORT_EXTENSION_PATTERN.test(baseNameOf(value))
}

export function imageMimeFromPath(path: string): string {
  return imageMimeOfName(path) || 'image/jpeg'
}

export { joinPath }

/** Text key of a folder path: trailing separators dropped. */
export function folderVisitKey(path: string): string {
  const text = typeof path === 'string' ? path : ''
  return text.replace(/\/+$/, '') || text
}

const entryCollator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' })

export function compareEntryNames(a: { name: string }, b: { name: string }): number {
  return entryCollator.compare(a.name, b.name)
}
