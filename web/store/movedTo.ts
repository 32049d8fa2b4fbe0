// The note a moved library leaves in its old folder until that folder is
// gone: where the library went. A start that still reads the old setting
// follows it instead of opening what is left of the old folder.
import { isValidLibraryId } from './libraryPath'

export const MOVED_TO_FILE = '.moved-to.json'

export function movedToText(path: string, libraryId: string): string {
  return `${JSON.stringify({ version: 1, path, libraryId })}\n`
}

export function parseMovedTo(text: unknown): { path: string; libraryId: string } | null {
  if (typeof text !== 'string') return null
  try {
    const v = JSON.parse(text) as Record<string, unknown>
    if (v?.version !== 1 || typeof v.path !== 'string' || !v.path.startsWith('/')) return null
    if (typeof v.libraryId !== 'string' || !isValidLibraryId(v.libraryId)) return null
    return { path: v.path, libraryId: v.libraryId }
  } catch {
    return null
  }
}
