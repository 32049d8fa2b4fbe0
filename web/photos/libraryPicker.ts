// Rules of the library picker: which photos it offers, how the query matches,
// which message an empty list shows and which ids a confirmation returns.
import type { PhotoRecord } from '../store'
import { albumNamesOf, albumNamesText, sortPhotos, type AlbumNameMap } from './photoList'

export type PickerMode = 'album' | 'editor'

const NOTE_KEYS = ['date', 'location', 'people', 'event'] as const

export function pickerCandidates(photos: readonly PhotoRecord[], mode: PickerMode, excludeIds: readonly unknown[]) {
  const withId = photos.filter((p) => p && p.id != null)
  if (mode !== 'editor' || !excludeIds.length) return { candidates: withId, excluded: 0 }
  const skip = new Set(excludeIds.map(String))
  const candidates = withId.filter((p) => !skip.has(String(p.id)))
  return { candidates, excluded: withId.length - candidates.length }
}

export function matchesQuery(photo: PhotoRecord, query: string, albumNames: AlbumNameMap): boolean {
  const q = query.trim().toLowerCase()
  if (!q) return true
  const has = (v: unknown) => typeof v === 'string' && v.toLowerCase().includes(q)
  if (has(photo.name)) return true
  for (const k of NOTE_KEYS) if (has(photo[k])) return true
  const legacy = photo.note
  if (legacy && typeof legacy === 'object') for (const k of NOTE_KEYS) if (has(legacy[k])) return true
  return albumNamesOf(photo, albumNames).some(has)
}

export function inAlbumChip(photo: PhotoRecord, chip: string): boolean {
  return chip === 'all' || photo.albumIds.includes(Number(chip))
}

export function pickerVisible(
  candidates: readonly PhotoRecord[],
  query: string,
  chip: string,
  sortMode: string,
  albumNames: AlbumNameMap,
): PhotoRecord[] {
  const list = candidates.filter((p) => inAlbumChip(p, chip) && matchesQuery(p, query, albumNames))
  return sortPhotos(list, sortMode, { albumTextOf: (p) => albumNamesText(p, albumNames) })
}

/** The chip chosen at opening: the initial album when it still exists, else "all". */
export function initialChip(initialAlbum: unknown, albums: readonly { id: unknown }[]): string {
  if (initialAlbum == null || initialAlbum === '') return 'all'
  const text = String(initialAlbum)
  return albums.some((a) => String(a.id) === text) ? text : 'all'
}

export function emptyMessage(query: string, chip: string, mode: PickerMode, photoCount: number): string {
  if (query.trim()) return ` 没有找到匹配「${query.trim()}」的照片，换个关键词或切换相册试试。 `
  if (chip !== 'all') return '这个相册里没有可导入的照片。'
  if (mode === 'editor' && photoCount > 0) return '这一批照片都已经在备注列表里了。'
  return '相册里还没有照片，先去导入一些吧。'
}

/** Selected ids in the order of the photos prop; the selection as it stands when none is found. */
export function confirmIds(photos: readonly PhotoRecord[], selected: readonly (string | number)[]): (string | number)[] {
  const set = new Set(selected.map(String))
  const ordered = photos.filter((p) => p && p.id != null && set.has(String(p.id))).map((p) => p.id)
  return ordered.length ? ordered : selected.slice()
}

/** Size text of the picker's list: bytes, KB with one decimal or MB with two; "未知" when unknown. */
export function pickerSizeText(bytes: number | undefined): string {
  if (bytes === undefined) return '未知'
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / 1024 / 1024).toFixed(2)} MB`
}
