// Result and option records that every import source hands back and forth.
import type { PhotoRecord } from '../store'

export interface ImportResult {
  /** The run's new photo records, with their ids and the thumbnail they were made with. */
  newImages: PhotoRecord[]
  duplicates: number[]
  failed: number
  linked: number
  originalFailed: number
  /** Why the first original copy could not be stored ("" when none failed). */
  originalFailureReason: string
  batchDuplicates: number
}

export interface ImportOptions {
  /** Explicit album choice for the run; an empty list is a choice too. */
  albumIds?: readonly unknown[] | null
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
