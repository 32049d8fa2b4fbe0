// The notes batch as stored per account: its id list and the workspace's view
// state, plus the note form as it is saved. Pure helpers and the two stored
// values; the composable that owns the batch is useNotesBatch.
import { cleanDateText } from '../photos'
import {
  accountMemoryKey,
  EDITOR_BATCH_KEY_PREFIX,
  readAccountValue,
  writeAccountValue,
  type ValueStorage,
} from '../store'

export interface NoteForm {
  date: string
  location: string
  people: string
  event: string
}

export const NOTE_FORM_FIELDS = ['date', 'location', 'people', 'event'] as const

export function emptyNoteForm(): NoteForm {
  return { date: '', location: '', people: '', event: '' }
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '')

/** The form as saved: the date cleaned, the other fields trimmed. */
export function normaliseNoteForm(form: unknown): NoteForm {
  const f = (form ?? {}) as Record<string, unknown>
  return { date: cleanDateText(f.date), location: text(f.location), people: text(f.people), event: text(f.event) }
}

export function isEmptyNoteForm(form: NoteForm): boolean {
  return NOTE_FORM_FIELDS.every((k) => !form[k])
}

/** True when a record carries a note, directly or in its older `note` object. */
export function hasStoredNote(record: unknown): boolean {
  if (!record || typeof record !== 'object') return false
  const r = record as Record<string, unknown>
  const legacy = r.note && typeof r.note === 'object' ? (r.note as Record<string, unknown>) : null
  return NOTE_FORM_FIELDS.some((k) => text(r[k]) || (legacy && text(legacy[k])))
}

export function keepNotedPhotos<T>(records: readonly T[]): T[] {
  return records.filter(hasStoredNote)
}

export type NotesViewMode = 'grid' | 'immersive'

export interface NotesBatchView {
  activeId: number | null
  drawerOpen: boolean | null
  viewMode: NotesViewMode
  scopeIds: number[]
  panels: { note: boolean | null } | null
  gridScrollTop: number
}

const finiteId = (v: unknown): number | null => {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return null
  const n = Number(v)
  return Number.isFinite(n) ? n : null
}

/** Unique finite numbers in order. */
export function cleanIdList(ids: unknown): number[] {
  const out: number[] = []
  if (!Array.isArray(ids)) return out
  for (const raw of ids) {
    const n = finiteId(raw)
    if (n !== null && !out.includes(n)) out.push(n)
  }
  return out
}

export function normaliseBatchView(value: unknown): NotesBatchView {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>
  const panels = v.panels && typeof v.panels === 'object' ? (v.panels as Record<string, unknown>) : null
  const top = Number(v.gridScrollTop)
  return {
    activeId: finiteId(v.activeId),
    drawerOpen: typeof v.drawerOpen === 'boolean' ? v.drawerOpen : null,
    viewMode: v.viewMode === 'immersive' ? 'immersive' : 'grid',
    scopeIds: cleanIdList(v.scopeIds),
    panels: panels ? { note: typeof panels.note === 'boolean' ? panels.note : null } : null,
    gridScrollTop: Number.isFinite(top) && top > 0 ? Math.round(top) : 0,
  }
}

export function batchViewOf(activeId: unknown, drawerOpen: boolean | null): NotesBatchView {
  return normaliseBatchView({ activeId, drawerOpen })
}

// ------------------------------------------------------------ stored values

export function batchKeys(userId: unknown): { list: string; view: string } | null {
  const list = accountMemoryKey(EDITOR_BATCH_KEY_PREFIX, userId)
  return list ? { list, view: list + ':view' } : null
}

/** The stored id list, or null when none is stored (a record {ids} is read as well). Throws on storage errors. */
export function readBatchIds(storage: ValueStorage | null, userId: unknown, accountKey: unknown): number[] | null {
  const keys = batchKeys(userId)
  if (!keys) return null
  const value = readAccountValue<unknown>(storage, keys.list, userId, accountKey)
  if (value.status !== 'ok') return null
  const data = value.data
  if (Array.isArray(data)) return cleanIdList(data)
  if (data && typeof data === 'object' && Array.isArray((data as { ids?: unknown }).ids)) {
    return cleanIdList((data as { ids: unknown[] }).ids)
  }
  return null
}

/** The stored view, or null. Throws on storage errors. */
export function readBatchView(storage: ValueStorage | null, userId: unknown, accountKey: unknown): NotesBatchView | null {
  const keys = batchKeys(userId)
  if (!keys) return null
  const value = readAccountValue<unknown>(storage, keys.view, userId, accountKey)
  return value.status === 'ok' && value.data && typeof value.data === 'object' ? normaliseBatchView(value.data) : null
}

export function writeBatchIds(storage: ValueStorage | null, userId: unknown, accountKey: unknown, ids: number[]): boolean {
  return writeAccountValue(storage, batchKeys(userId)?.list ?? null, userId, accountKey, cleanIdList(ids))
}

export function writeBatchView(storage: ValueStorage | null, userId: unknown, accountKey: unknown, view: NotesBatchView): boolean {
  const v = normaliseBatchView(view)
  // An absent flag reads as an open drawer; store what it means.
  return writeAccountValue(storage, batchKeys(userId)?.view ?? null, userId, accountKey, { ...v, drawerOpen: v.drawerOpen ?? true })
}

export function removeBatchKeys(storage: ValueStorage | null, userId: unknown): void {
  const keys = batchKeys(userId)
  if (!storage || !keys) return
  storage.removeItem(keys.list)
  storage.removeItem(keys.view)
}

export function hasStoredBatch(storage: ValueStorage | null, userId: unknown): boolean {
  const keys = batchKeys(userId)
  return !!storage && !!keys && storage.getItem(keys.list) !== null
}
