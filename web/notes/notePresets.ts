// Note templates: the remembered notes of an account ("saved"), the notes its
// photos carry ("derived") and the ones the user made by hand ("custom").
// Pure functions: normalising, ranking, merging, deriving, pruning and the
// search of the templates panel. The event text never enters a template.
import { fail, ok, type Result } from '../shell'

export const NOTE_PRESET_FIELDS = ['date', 'location', 'people'] as const
export const NOTE_PRESET_CAP = 60
export const NOTE_PRESET_SAMPLE_CAP = 3
export const NOTE_PRESET_ALBUM_CAP = 6

export type PresetSource = 'saved' | 'derived' | 'custom'
export type PresetPhotoId = string | number

export interface PresetNote {
  date: string
  location: string
  people: string
}

export interface NotePreset {
  id: string
  signature: string
  note: PresetNote
  count: number
  sampleIds: PresetPhotoId[]
  albumIds: number[]
  firstUsedAt: number
  lastUsedAt: number
  useCount: number
  source: PresetSource
}

export interface PresetUse {
  note: unknown
  count?: number
  sampleIds?: readonly unknown[]
  albumIds?: readonly unknown[]
  now?: number
}

const NO_NOTE_LABEL = '未填写备注'

type Rec = Record<string, unknown>
const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v)
const positive = (v: unknown): number => {
  const n = Number(v)
  return Number.isFinite(n) && n > 0 ? n : 0
}
const positiveInt = (v: unknown, fallback: number): number => {
  const n = Math.floor(positive(v))
  return n >= 1 ? n : fallback
}

/** The three template fields of a record: its own text fields, else those of its older `note` object. */
export function readNoteFields(record: unknown): PresetNote {
  const out: PresetNote = { date: '', location: '', people: '' }
  if (!isRecord(record)) return out
  const legacy = isRecord(record.note) ? record.note : null
  for (const key of NOTE_PRESET_FIELDS) {
    const own = record[key]
    if (typeof own === 'string') out[key] = own.trim()
    else if (legacy && typeof legacy[key] === 'string') out[key] = (legacy[key] as string).trim()
  }
  return out
}

/** Equal exactly when date, location and people are equal; "" for an empty note. */
export function noteSignature(note: unknown): string {
  const n = readNoteFields(note)
  if (!n.date && !n.location && !n.people) return ''
  return [n.date, n.location, n.people].join('\u0001')
}

function cleanSampleIds(ids: unknown): PresetPhotoId[] {
  const out: PresetPhotoId[] = []
  const seen = new Set<string>()
  if (!Array.isArray(ids)) return out
  for (const id of ids) {
    if (out.length >= NOTE_PRESET_SAMPLE_CAP) break
    if (id === null || id === undefined || id === '' || (typeof id !== 'string' && typeof id !== 'number')) continue
    const key = String(id)
    if (seen.has(key)) continue
    seen.add(key)
    out.push(id)
  }
  return out
}

function cleanAlbumIds(ids: unknown): number[] {
  const out: number[] = []
  if (!Array.isArray(ids)) return out
  for (const raw of ids) {
    if (out.length >= NOTE_PRESET_ALBUM_CAP) break
    if (raw === null || raw === '' || typeof raw === 'boolean') continue
    const n = Number(raw)
    if (Number.isFinite(n) && !out.includes(n)) out.push(n)
  }
  return out
}

function filledCount(note: PresetNote): number {
  return NOTE_PRESET_FIELDS.filter((k) => note[k]).length
}

function compareRank(a: NotePreset, b: NotePreset): number {
  return (
    b.lastUsedAt - a.lastUsedAt ||
    b.useCount - a.useCount ||
    filledCount(b.note) - filledCount(a.note) ||
    b.count - a.count ||
    (a.signature < b.signature ? -1 : a.signature > b.signature ? 1 : 0)
  )
}

/** Stable order: last use, uses, filled fields, photo count (all descending), then signature. */
export function rankNotePresets(list: readonly NotePreset[]): NotePreset[] {
  return list.slice().sort(compareRank)
}

function normaliseHistoryEntry(entry: unknown): NotePreset | null {
  if (!isRecord(entry)) return null
  const note = readNoteFields(entry.note)
  const signature = noteSignature(note)
  if (!signature) return null
  const firstUsedAt = positive(entry.firstUsedAt) || positive(entry.lastUsedAt)
  const lastUsedAt = positive(entry.lastUsedAt) || firstUsedAt
  const source: PresetSource = entry.source === 'derived' ? 'derived' : 'saved'
  const id = typeof entry.id === 'string' && entry.id.trim() ? entry.id.trim() : 'np:' + signature
  return {
    id,
    signature,
    note,
    count: positiveInt(entry.count, 1),
    sampleIds: cleanSampleIds(entry.sampleIds),
    albumIds: cleanAlbumIds(entry.albumIds),
    firstUsedAt,
    lastUsedAt,
    useCount: positiveInt(entry.useCount, source === 'derived' ? 0 : 1),
    source,
  }
}

export function normaliseNotePresets(list: unknown, cap: number = NOTE_PRESET_CAP): NotePreset[] {
  if (!Array.isArray(list)) return []
  const out: NotePreset[] = []
  const signatures = new Set<string>()
  const ids = new Set<string>()
  for (const raw of list) {
    const entry = normaliseHistoryEntry(raw)
    if (!entry || signatures.has(entry.signature)) continue
    signatures.add(entry.signature)
    if (ids.has(entry.id)) entry.id = `${entry.id}#${out.length + 1}`
    ids.add(entry.id)
    out.push(entry)
  }
  return rankNotePresets(out).slice(0, Math.max(0, cap))
}

let presetSerial = 0
function newPresetId(now: number): string {
  presetSerial += 1
  const random = Array.from({ length: 4 }, () => Math.floor(Math.random() * 36).toString(36)).join('')
  return `np-${now.toString(36)}-${presetSerial.toString(36)}-${random}`
}

export function recordNotePresetUse(list: unknown, use: PresetUse): NotePreset[] {
  const presets = normaliseNotePresets(list)
  const note = readNoteFields(use.note)
  const signature = noteSignature(note)
  if (!signature) return presets
  const now = positive(use.now) || Date.now()
  const count = positiveInt(use.count, 1)
  const sampleIds = cleanSampleIds(use.sampleIds)
  const albumIds = cleanAlbumIds(use.albumIds)
  const found = presets.find((p) => p.signature === signature)
  if (found) {
    found.note = note
    found.signature = signature
    found.count = count
    if (sampleIds.length) found.sampleIds = sampleIds
    if (albumIds.length) found.albumIds = albumIds
    found.lastUsedAt = now
    found.useCount += 1
    found.source = 'saved'
  } else {
    presets.unshift({
      id: newPresetId(now),
      signature,
      note,
      count,
      sampleIds,
      albumIds,
      firstUsedAt: now,
      lastUsedAt: now,
      useCount: 1,
      source: 'saved',
    })
  }
  return rankNotePresets(presets).slice(0, NOTE_PRESET_CAP)
}

interface PhotoGroup {
  note: PresetNote
  count: number
  ids: unknown[]
  albumIds: unknown[]
}

export function deriveNotePresets(photos: readonly unknown[] | null | undefined): NotePreset[] {
  if (!Array.isArray(photos) || !photos.length) return []
  const groups = new Map<string, PhotoGroup>()
  for (const photo of photos) {
    const note = readNoteFields(photo)
    const signature = noteSignature(note)
    if (!signature) continue
    let group = groups.get(signature)
    if (!group) {
      group = { note, count: 0, ids: [], albumIds: [] }
      groups.set(signature, group)
    }
    group.count += 1
    const rec = photo as Rec
    if (rec.id !== null && rec.id !== undefined && rec.id !== '') group.ids.push(rec.id)
    if (Array.isArray(rec.albumIds)) group.albumIds.push(...rec.albumIds)
  }
  const list: NotePreset[] = []
  for (const [signature, g] of groups) {
    list.push({
      id: 'derived:' + signature,
      signature,
      note: g.note,
      count: g.count,
      sampleIds: cleanSampleIds(g.ids),
      albumIds: cleanAlbumIds(g.albumIds),
      firstUsedAt: 0,
      lastUsedAt: 0,
      useCount: 0,
      source: 'derived',
    })
  }
  return rankNotePresets(list).slice(0, NOTE_PRESET_CAP)
}

/** Keeps the presets that some photo's note still carries (a preset's empty field matches anything). */
export function keepMatchedNotePresets(presets: unknown, photos: readonly unknown[] | null | undefined): NotePreset[] {
  const list = normaliseNotePresets(presets)
  if (!list.length || !Array.isArray(photos) || !photos.length) return list
  const unmatched = new Set(list)
  for (const photo of photos) {
    if (!unmatched.size) break
    const note = readNoteFields(photo)
    if (!noteSignature(note)) continue
    for (const preset of unmatched) {
      if (NOTE_PRESET_FIELDS.every((k) => !preset.note[k] || preset.note[k] === note[k])) unmatched.delete(preset)
    }
  }
  return list.filter((p) => !unmatched.has(p))
}

/** Both lists as one: the first occurrence of a signature wins. */
export function mergeNotePresets(first: unknown, second: unknown): NotePreset[] {
  const a = Array.isArray(first) ? first : []
  const b = Array.isArray(second) ? second : []
  return normaliseNotePresets([...a, ...b])
}

/** The templates panel's list: custom first, then remembered notes in use, then derived ones. */
export function listNoteTemplates(custom: unknown, history: unknown, libraryPhotos: readonly unknown[]): NotePreset[] {
  return mergeNotePresets(
    custom,
    mergeNotePresets(keepMatchedNotePresets(history, libraryPhotos), deriveNotePresets(libraryPhotos)),
  )
}

// ------------------------------------------------------------ custom templates

function normaliseCustomEntry(entry: unknown): NotePreset | null {
  if (!isRecord(entry)) return null
  const note = readNoteFields(isRecord(entry.note) ? entry.note : entry)
  const signature = noteSignature(note)
  if (!signature) return null
  const time = positive(entry.createdAt) || positive(entry.lastUsedAt) || positive(entry.firstUsedAt)
  return {
    id: 'np-custom:' + signature,
    signature,
    note,
    count: 1,
    sampleIds: [],
    albumIds: [],
    firstUsedAt: time,
    lastUsedAt: time,
    useCount: 0,
    source: 'custom',
  }
}

export function normaliseCustomPresets(list: unknown): NotePreset[] {
  if (!Array.isArray(list)) return []
  const out: NotePreset[] = []
  const seen = new Set<string>()
  for (const raw of list) {
    const entry = normaliseCustomEntry(raw)
    if (!entry || seen.has(entry.signature)) continue
    seen.add(entry.signature)
    out.push(entry)
  }
  out.sort((a, b) => b.lastUsedAt - a.lastUsedAt || b.firstUsedAt - a.firstUsedAt)
  return out.slice(0, NOTE_PRESET_CAP)
}

/**
 * The list with a custom template of the note added first. Refused when the
 * note holds no date, location or people, or is already in the list.
 */
export function addCustomNotePreset(list: unknown, note: unknown, opts: { now?: number } = {}): Result<{ list: NotePreset[]; preset: NotePreset }> {
  const current = normaliseCustomPresets(list)
  const fields = readNoteFields(note)
  const signature = noteSignature(fields)
  if (!signature) return fail('invalid_argument', '请至少填写一项：日期、地点或人物')
  if (current.some((p) => p.signature === signature)) return fail('already_exists', '这条模板已经在列表里了')
  const now = positive(opts.now) || Date.now()
  const preset = normaliseCustomEntry({ note: fields, createdAt: now })!
  return ok({ list: normaliseCustomPresets([preset, ...current]), preset })
}

function signatureOf(preset: unknown): string {
  if (isRecord(preset) && typeof preset.signature === 'string' && preset.signature) return preset.signature
  return noteSignature(preset)
}

export function removeCustomNotePreset(list: unknown, preset: unknown): NotePreset[] {
  const signature = signatureOf(preset)
  return normaliseCustomPresets(list).filter((p) => p.signature !== signature)
}

export function countPhotosWithNote(note: unknown, photos: readonly unknown[] | null | undefined): number {
  const signature = noteSignature(note)
  if (!signature || !Array.isArray(photos)) return 0
  let n = 0
  for (const photo of photos) if (noteSignature(photo) === signature) n++
  return n
}

// ---------------------------------------------------------------- labels

export function noteShortLabel(note: unknown): string {
  const n = readNoteFields(note)
  return n.location || n.people || n.date || NO_NOTE_LABEL
}

export function noteSummary(note: unknown): string {
  const n = readNoteFields(note)
  const parts: string[] = []
  for (const v of [n.date, n.location, n.people]) if (v && !parts.includes(v)) parts.push(v)
  return parts.length ? parts.join(' · ') : NO_NOTE_LABEL
}

// ---------------------------------------------------------------- search

const PIECE_BREAK = /[\s,，、;；:：/\\|·\-—_()（）[\]【】{}<>《》"'‘’“”]+/

/** The text a template is searched in: its three values, lower case. */
export function presetSearchText(preset: unknown): string {
  const n = readNoteFields(preset)
  return [n.date, n.location, n.people].join(' ').toLowerCase()
}

export function noteSearchVocabulary(presets: readonly unknown[] | null | undefined, extra: readonly unknown[] = []): string[] {
  const seen = new Set<string>()
  const add = (t: string) => {
    if (t.length >= 2) seen.add(t)
  }
  const texts: string[] = []
  for (const p of presets ?? []) {
    const n = readNoteFields(p)
    texts.push(n.date, n.location, n.people)
  }
  for (const e of extra) if (typeof e === 'string') texts.push(e)
  for (const raw of texts) {
    const value = raw.toLowerCase().trim()
    add(value)
    if (/^[0-9]{4}/.test(value)) add(value.slice(0, 4))
    for (const piece of value.split(PIECE_BREAK)) add(piece)
  }
  // Array.prototype.sort is stable: ties keep their first-seen order.
  return [...seen].sort((a, b) => b.length - a.length)
}

export function segmentNoteQuery(query: unknown, vocabulary: readonly string[]): string[] {
  const q = typeof query === 'string' ? query.toLowerCase().trim() : ''
  const taken: string[] = []
  let pos = 0
  while (pos < q.length) {
    const hit = vocabulary.find((v) => v.length > 0 && q.startsWith(v, pos))
    if (hit) {
      if (!taken.includes(hit)) taken.push(hit)
      pos += hit.length
    } else {
      pos += 1
    }
  }
  return taken
}

/** Plain substring tests only: nothing the user types is ever read as a pattern. */
export function matchNoteQuery(text: unknown, query: unknown, vocabulary: readonly string[]): boolean {
  const q = typeof query === 'string' ? query.toLowerCase().trim() : ''
  if (!q) return true
  const t = typeof text === 'string' ? text.toLowerCase() : ''
  if (!t) return false
  if (t.includes(q)) return true
  const pieces = segmentNoteQuery(q, vocabulary)
  if (pieces.length) return pieces.every((p) => t.includes(p))
  if (q.length < 4) return false
  for (let cut = 2; cut <= q.length - 2; cut++) {
    if (t.includes(q.slice(0, cut)) || t.includes(q.slice(cut))) return true
  }
  return false
}
