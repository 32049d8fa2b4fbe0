// Shared model of a photo list: sort modes, view modes, list columns and the
// display texts derived from a photo record. Pure helpers plus the two global
// reactive values (sort mode and view mode) that every photo list follows.
import { ref, watch } from 'vue'
import { storedChoice } from '../ui'
import { storedThumbMime, thumbByteSizeOf, type PhotoRecord } from '../store'

export type SortFieldValue = 'name' | 'time' | 'size' | 'format' | 'note' | 'album'
export type SortDirection = 'asc' | 'desc'
export type SortMode = `${SortFieldValue}-${SortDirection}`
export type ViewMode = 'grid' | 'list'

export interface SortField {
  value: SortFieldValue
  label: string
  defaultDirection: SortDirection
}

export interface ParsedSortMode {
  mode: SortMode
  field: SortFieldValue
  direction: SortDirection
}

export interface ListColumn {
  value: SortFieldValue
  className: string
  label: string
}

export interface NoteChip {
  key: 'date' | 'people' | 'location'
  text: string
}

/** The notes workspace's name for a photo record; records are `PhotoRecord`. */
export type PhotoLike = PhotoRecord
export type AlbumNameMap = Map<unknown, unknown> | Record<string, unknown>

export const SORT_FIELDS: readonly SortField[] = Object.freeze([
  { value: 'name', label: '名称', defaultDirection: 'asc' },
  { value: 'time', label: '导入时间', defaultDirection: 'desc' },
  { value: 'size', label: '文件大小', defaultDirection: 'desc' },
  { value: 'format', label: '图片格式', defaultDirection: 'asc' },
  { value: 'note', label: '备注状态', defaultDirection: 'asc' },
  { value: 'album', label: '所属相册', defaultDirection: 'asc' },
] as SortField[])

export const DEFAULT_SORT_MODE: SortMode = 'name-asc'
export const VIEW_MODE_GRID: ViewMode = 'grid'
export const VIEW_MODE_LIST: ViewMode = 'list'
export const VIEW_MODES = Object.freeze([
  Object.freeze({ value: VIEW_MODE_GRID, label: '缩略图' }),
  Object.freeze({ value: VIEW_MODE_LIST, label: '列表' }),
])

export const PHOTO_SORT_KEY = 'moravel:photo-sort'
export const ALBUM_VIEW_KEY = 'moravel:album-view'

function fieldOf(value: string): SortField | undefined {
  return SORT_FIELDS.find((f) => f.value === value)
}

const COLUMN_CLASSES: [SortFieldValue, string][] = [
  ['name', 'is-name'],
  ['note', 'is-note'],
  ['format', 'is-format'],
  ['album', 'is-albums'],
  ['size', 'is-size'],
]
export const LIST_COLUMNS: readonly ListColumn[] = Object.freeze(
  COLUMN_CLASSES.map(([value, className]) =>
    Object.freeze({ value, className, label: fieldOf(value)!.label }),
  ),
)

// ---------------------------------------------------------------- sort modes

export function normalizeSortMode(value: unknown): SortMode {
  const text = typeof value === 'string' ? value.trim().toLowerCase() : ''
  const [fieldText = '', dirText = ''] = text.split('-')
  const field = fieldOf(fieldText)
  if (!field) return DEFAULT_SORT_MODE
  if (dirText === 'asc' || dirText === 'desc') return `${field.value}-${dirText}`
  return `${field.value}-${field.defaultDirection}`
}

export function parseSortMode(value: unknown): ParsedSortMode {
  const mode = normalizeSortMode(value)
  const cut = mode.lastIndexOf('-')
  return {
    mode,
    field: mode.slice(0, cut) as SortFieldValue,
    direction: mode.slice(cut + 1) as SortDirection,
  }
}

export function directionArrow(direction: SortDirection): string {
  return direction === 'desc' ? '↓' : '↑'
}

/** The title of a sortable column head in the notes and workshop lists. */
export function flipSortTitle(label: string): string {
  return `按「${label}」排序；再点一次翻转方向`
}

export function sortModeLabel(mode: unknown): string {
  const parsed = parseSortMode(mode)
  return `${fieldOf(parsed.field)!.label} ${directionArrow(parsed.direction)}`
}

export function nextSortMode(current: unknown, clicked: unknown): SortMode {
  const field = typeof clicked === 'string' ? fieldOf(clicked) : undefined
  const parsed = parseSortMode(current)
  if (!field) return parsed.mode
  if (field.value === parsed.field) {
    return `${field.value}-${parsed.direction === 'asc' ? 'desc' : 'asc'}`
  }
  return `${field.value}-${field.defaultDirection}`
}

// ----------------------------------------------------------------- collation

export function naturalCompare(a: unknown, b: unknown): number {
  const runs = (v: unknown) => String(v ?? '').match(/\d+|\D+/g) ?? []
  const ra = runs(a)
  const rb = runs(b)
  const n = Math.min(ra.length, rb.length)
  for (let i = 0; i < n; i++) {
    const x = ra[i]
    const y = rb[i]
    if (x === y) continue
    const xd = /^\d/.test(x)
    const yd = /^\d/.test(y)
    if (xd && yd) {
      const nx = BigInt(x)
      const ny = BigInt(y)
      if (nx !== ny) return nx < ny ? -1 : 1
      if (x.length !== y.length) return x.length - y.length
      continue
    }
    return x < y ? -1 : 1
  }
  return ra.length - rb.length
}

// Chinese collation is fixed here (not the process default) so that names sort
// by pinyin even where the environment's locale is plain POSIX.
let collator: Intl.Collator | null | undefined
function getCollator(): Intl.Collator | null {
  if (collator === undefined) {
    try {
      collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' })
    } catch {
      collator = null
    }
  }
  return collator
}

export function collateText(a: unknown, b: unknown): number {
  const x = a == null ? '' : String(a)
  const y = b == null ? '' : String(b)
  const c = getCollator()
  return c ? c.compare(x, y) : naturalCompare(x, y)
}

// ---------------------------------------------------------------- note texts

const NOTE_FIELDS = ['date', 'location', 'people', 'event'] as const

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null
}

// Records, older records and workshop items alike: the fields are read as found.
function noteField(photo: Record<string, unknown>, key: string): string {
  const own = photo[key]
  if (typeof own === 'string' && own.trim()) return own.trim()
  const legacy = photo.note
  const old = isObject(legacy) ? legacy[key] : undefined
  return typeof old === 'string' ? old.trim() : ''
}

export function noteTextsOf(photo: unknown): string[] {
  if (!isObject(photo)) return []
  const texts = NOTE_FIELDS.map((k) => noteField(photo, k)).filter(Boolean)
  if (!texts.length && typeof photo.note === 'string' && photo.note.trim()) {
    texts.push(photo.note.trim())
  }
  return texts
}

export function noteSummaryOf(photo: unknown): string {
  return noteTextsOf(photo).join(' ')
}

export function hasNote(photo: unknown): boolean {
  return noteTextsOf(photo).length > 0
}

export function noteChipsOf(photo: unknown): NoteChip[] {
  if (!isObject(photo)) return []
  const chips: NoteChip[] = []
  for (const key of ['date', 'people', 'location'] as const) {
    const text = noteField(photo, key)
    if (text) chips.push({ key, text })
  }
  return chips
}

// ------------------------------------------------------------ format and size

function normalizeFormat(value: unknown): string {
  if (typeof value !== 'string') return ''
  let t = value.trim().toUpperCase()
  if (t.startsWith('IMAGE/')) t = t.slice(6)
  if (t.startsWith('.')) t = t.slice(1)
  t = t.split(/[;+]/)[0]
  return t === 'JPEG' ? 'JPG' : t
}

export function formatLabelOf(photo: unknown): string {
  if (!isObject(photo)) return ''
  for (const key of ['format', 'ext', 'extension']) {
    const v = normalizeFormat(photo[key])
    if (v) return v
  }
  if (typeof photo.mime === 'string' && /^image\//i.test(photo.mime.trim())) {
    const v = normalizeFormat(photo.mime.trim())
    if (v) return v
  }
  if (typeof photo.name === 'string') {
    const dot = photo.name.lastIndexOf('.')
    if (dot > 0 && dot < photo.name.length - 1) {
      const v = normalizeFormat(photo.name.slice(dot + 1))
      if (v) return v
    }
  }
  const thumbType = storedThumbMime(photo)
  if (thumbType) {
    const v = normalizeFormat(thumbType)
    if (v) return v
  }
  if (typeof photo.url === 'string' && /^data:image\//i.test(photo.url)) {
    const rest = photo.url.slice('data:image/'.length)
    const v = normalizeFormat(rest.split(/[;,]/)[0])
    if (v) return v
  }
  return ''
}

export function byteSizeOf(photo: unknown): number | undefined {
  if (!isObject(photo)) return undefined
  for (const key of ['rawSize', 'size', 'bytes', 'byteSize', 'fileSize']) {
    const raw = photo[key]
    if (raw == null || raw === '' || typeof raw === 'object') continue
    const n = Number(raw)
    if (Number.isFinite(n) && n > 0) return n
  }
  const thumbSize = thumbByteSizeOf(photo)
  if (thumbSize > 0 && !(typeof photo.url === 'string' && photo.url)) return thumbSize
  const url = photo.url
  if (typeof url === 'string') {
    const comma = url.indexOf(',', 1)
    if (comma > 0 && /;base64/i.test(url.slice(0, comma))) {
      const payload = url.slice(comma + 1).replace(/\s+/g, '')
      if (payload) {
        let size = Math.floor((payload.length * 3) / 4)
        if (payload.endsWith('==')) size -= 2
        else if (payload.endsWith('=')) size -= 1
        if (size > 0) return size
      }
    }
  }
  return undefined
}

// --------------------------------------------------------------- album names

function lookupName(map: AlbumNameMap, id: number): unknown {
  if (map instanceof Map) return map.has(id) ? map.get(id) : map.get(String(id))
  return (map as Record<string, unknown>)[String(id)]
}

export function albumNamesOf(photo: unknown, map: AlbumNameMap | null | undefined): string[] {
  if (!isObject(photo) || !map) return []
  const ids = photo.albumIds
  if (!Array.isArray(ids) || !ids.length) return []
  const seen = new Set<number>()
  const names: string[] = []
  for (const raw of ids) {
    const id = Number(raw)
    if (!Number.isFinite(id) || seen.has(id)) continue
    seen.add(id)
    const name = lookupName(map, id)
    if (typeof name === 'string' && name) names.push(name)
  }
  return names
}

export function albumNamesText(photo: unknown, map: AlbumNameMap | null | undefined): string {
  return albumNamesOf(photo, map).join('、')
}

export function albumMembershipText(photo: unknown, map: AlbumNameMap | null | undefined): string {
  const names = albumNamesOf(photo, map)
  return names.length ? `所属相册：${names.join('、')}` : '未归类：这张照片还没有加入任何相册'
}

export function albumPhotoCounts(photos: readonly unknown[] | null | undefined): Map<number, number> {
  const counts = new Map<number, number>()
  for (const photo of photos ?? []) {
    if (!isObject(photo) || !Array.isArray(photo.albumIds)) continue
    const seen = new Set<number>()
    for (const raw of photo.albumIds) {
      const id = Number(raw)
      if (!Number.isFinite(id) || id <= 0 || seen.has(id)) continue
      seen.add(id)
      counts.set(id, (counts.get(id) ?? 0) + 1)
    }
  }
  return counts
}

// ------------------------------------------------------------------- sorting

export interface SortOptions {
  albumTextOf?: (photo: any) => string
}

interface Entry<T> {
  photo: T
  index: number
  key: any
}

// Empty keys form their own group: last in ascending order, first in descending.
function compareGroupedText(a: string, b: string, desc: boolean): number {
  const ea = !a
  const eb = !b
  if (ea && eb) return 0
  if (ea !== eb) return (ea ? 1 : -1) * (desc ? -1 : 1)
  const c = collateText(a, b)
  return desc ? -c : c
}

export function sortPhotos<T>(list: readonly T[] | null | undefined, mode: unknown = DEFAULT_SORT_MODE, options: SortOptions = {}): T[] {
  const copy = Array.isArray(list) ? list.slice() : []
  if (copy.length < 2) return copy
  const { field, direction } = parseSortMode(mode)
  const desc = direction === 'desc'
  const keyOf = (photo: any): any => {
    switch (field) {
      case 'name': return isObject(photo) ? photo.name : undefined
      case 'size': return byteSizeOf(photo)
      case 'format': return formatLabelOf(photo)
      case 'note': return noteSummaryOf(photo)
      case 'album': return options.albumTextOf ? String(options.albumTextOf(photo) ?? '') : ''
      default: return undefined
    }
  }
  const entries: Entry<T>[] = copy.map((photo, index) => ({ photo, index, key: keyOf(photo) }))
  let cmp: (a: Entry<T>, b: Entry<T>) => number
  switch (field) {
    case 'name':
      cmp = (a, b) => (desc ? collateText(b.key, a.key) : collateText(a.key, b.key))
      break
    case 'time':
      cmp = (a, b) => (desc ? b.index - a.index : a.index - b.index)
      break
    case 'size':
      cmp = (a, b) => {
        const ka = a.key as number | undefined
        const kb = b.key as number | undefined
        if (ka === undefined && kb === undefined) return 0
        if (ka === undefined) return 1
        if (kb === undefined) return -1
        return desc ? kb - ka : ka - kb
      }
      break
    default:
      cmp = (a, b) => compareGroupedText(a.key, b.key, desc)
  }
  entries.sort((a, b) => cmp(a, b) || a.index - b.index)
  return entries.map((e) => e.photo)
}

// ------------------------------------------------------------------ storage

const sortChoice = (key: string) => storedChoice<SortMode>(key, (raw) => normalizeSortMode(raw ?? ''), DEFAULT_SORT_MODE)
const viewChoice = (key: string) => storedChoice<ViewMode>(key, (raw) => normalizeViewMode(raw ?? ''), VIEW_MODE_GRID)

export function readSortMode(key: string = PHOTO_SORT_KEY): SortMode {
  return sortChoice(key).read()
}

export function writeSortMode(mode: unknown, key: string = PHOTO_SORT_KEY): void {
  sortChoice(key).write(normalizeSortMode(mode))
}

export function normalizeViewMode(value: unknown): ViewMode {
  const text = value == null ? '' : String(value).trim().toLowerCase()
  return text === 'list' ? VIEW_MODE_LIST : VIEW_MODE_GRID
}

export function readViewMode(key: string = ALBUM_VIEW_KEY): ViewMode {
  return viewChoice(key).read()
}

export function writeViewMode(mode: unknown, key: string = ALBUM_VIEW_KEY): void {
  viewChoice(key).write(normalizeViewMode(mode))
}

export const photoSortMode = ref<SortMode>(readSortMode())
export const albumViewMode = ref<ViewMode>(readViewMode())
watch(photoSortMode, (mode) => writeSortMode(mode), { flush: 'sync' })
watch(albumViewMode, (mode) => writeViewMode(mode), { flush: 'sync' })

export function setPhotoSortMode(value: unknown): void {
  photoSortMode.value = normalizeSortMode(value)
}

export function setAlbumViewMode(value: unknown): void {
  albumViewMode.value = normalizeViewMode(value)
}

// ------------------------------------------------------- context-menu guard

const EDITABLE_SELECTOR = 'input, textarea, select, [contenteditable="true"], [contenteditable=""]'

export function suppressNativeContextMenu(event: Event): void {
  const target = event.target as Element | null
  let inside = false
  try {
    inside = !!(target && typeof target.closest === 'function' && target.closest(EDITABLE_SELECTOR))
  } catch {
    inside = false
  }
  if (!inside) event.preventDefault()
}

export function installContextMenuGuard(doc: Document | null | undefined = typeof document !== 'undefined' ? document : undefined): () => void {
  if (!doc) return () => {}
  doc.addEventListener('contextmenu', suppressNativeContextMenu)
  return () => doc.removeEventListener('contextmenu', suppressNativeContextMenu)
}
