// Result and option records that every import source hands back and forth.

import type { PhotoRecord, ThumbFields } from '../store'

export { normalizeIdList } from '../store'

/** A photo record made by import; it has its `id` once the bulk add assigned it. */
export type ImportedPhoto = Omit<PhotoRecord, 'id'> & ThumbFields & { id?: number }

export interface ImportResult {
  newImages: ImportedPhoto[]
  duplicates: number[]
  failed: number
  linked: number
  originalFailed: number
  /** Why the first original copy could not be stored ("" when none failed). */
  originalFailureReason: string
  batchDuplicates: number
}

export interface SourceImportResult extends ImportResult {
  started: boolean
}

export interface ImportOptions {
  /** Explicit album choice for the run; an empty list is a choice too. */
  albumIds?: unknown[] | null
  /** The caller reports library duplicates itself instead of the duplicates prompt. */
  deferDuplicatePrompt?: boolean
  /** The caller reports originals that could not be stored in its own dialog or toast. */
  deferOriginalsReport?: boolean
}

export interface LibraryDuplicate {
  hash: string
  id: number
}

export function emptyImportResult(): ImportResult {
  return { newImages: [], duplicates: [], failed: 0, linked: 0, originalFailed: 0, originalFailureReason: '', batchDuplicates: 0 }
}

const countOf = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0)

export function normalizeImportResult(value: unknown): ImportResult {
  if (Array.isArray(value)) return { ...emptyImportResult(), newImages: value as ImportedPhoto[] }
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>
  return {
    newImages: Array.isArray(v.newImages) ? (v.newImages as ImportedPhoto[]) : [],
    duplicates: Array.isArray(v.duplicates) ? (v.duplicates as number[]) : [],
    failed: countOf(v.failed),
    linked: countOf(v.linked),
    originalFailed: countOf(v.originalFailed),
    originalFailureReason: typeof v.originalFailureReason === 'string' ? v.originalFailureReason : '',
    batchDuplicates: countOf(v.batchDuplicates),
  }
}
