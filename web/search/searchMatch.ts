// Matching the library snapshot against query groups, the filters and facets,
// and the albums related to a query. Each photo's search text and normalised
// date are computed once per snapshot and album list and then reused, so a
// query over tens of thousands of photos is a few string scans per photo.
import type { AlbumRecord, PhotoRecord } from '../store'
import { isDateTerm, monthDayOf, normaliseDateTerm } from './queryParse'

export type FilterKind = 'albums' | 'people' | 'locations' | 'years'

export interface SearchFilters {
  albums: number[]
  people: string[]
  locations: string[]
  years: string[]
}

export interface SearchFacets {
  people: string[]
  locations: string[]
  years: string[]
}

type NoteFields = Partial<Pick<PhotoRecord, 'event' | 'people' | 'location' | 'date' | 'albumIds'>>
type AlbumLike = Pick<AlbumRecord, 'id' | 'name'> & Partial<Pick<AlbumRecord, 'desc'>>

const DICTIONARY_FIELDS = ['event', 'people', 'location', 'date'] as const
const DICTIONARY_SPLIT = /[\s,，、;；:：/\\|·\-—_()（）[\]【】{}<>《》"'‘’“”]+/

const str = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v))
const isShortDigits = (t: string) => t.length < 4 && /^[0-9]+$/.test(t)

export const emptyFilters = (): SearchFilters => ({ albums: [], people: [], locations: [], years: [] })

export function filtersActive(f: SearchFilters): boolean {
  return f.albums.length > 0 || f.people.length > 0 || f.locations.length > 0 || f.years.length > 0
}

// ----------------------------------------------------------------- dictionary

const dictionaries = new WeakMap<readonly unknown[], { albums: readonly unknown[]; words: string[] }>()

/** Photos handled between two pauses of a build in steps (a few milliseconds of work). */
export const SEARCH_PREPARE_STEP = 2000

type Steps<T> = Generator<void, T, undefined>

function runSteps<T>(steps: Steps<T>): T {
  for (;;) {
    const r = steps.next()
    if (r.done) return r.value
  }
}

function* dictionarySteps(albums: readonly AlbumLike[], photos: readonly NoteFields[]): Steps<string[]> {
  const set = new Set<string>()
  for (const a of albums) {
    const name = str(a.name).trim().toLowerCase()
    if (name.length >= 2) set.add(name)
  }
  // Note values repeat across many photos; each distinct value is split once.
  const seen = new Set<string>()
  for (let i = 0; i < photos.length; i++) {
    if (i > 0 && i % SEARCH_PREPARE_STEP === 0) yield
    const p = photos[i]
    for (const key of DICTIONARY_FIELDS) {
      const raw = str(p[key]).trim()
      if (!raw || seen.has(raw)) continue
      seen.add(raw)
      const value = raw.toLowerCase()
      if (value.length >= 2 && !isShortDigits(value)) set.add(value)
      if (/^[0-9]{4}/.test(value)) set.add(value.slice(0, 4))
      for (const part of value.split(DICTIONARY_SPLIT)) {
        const t = part.trim()
        if (t.length >= 2 && !isShortDigits(t)) set.add(t)
      }
    }
  }
  // A stable sort keeps insertion order among equal lengths.
  return [...set].sort((a, b) => b.length - a.length)
}

/** Words of the album names and note fields, longest first (equal lengths in insertion order). */
export function searchDictionary(albums: readonly AlbumLike[], photos: readonly NoteFields[]): string[] {
  const cached = dictionaries.get(photos)
  if (cached && cached.albums === albums) return cached.words
  const words = runSteps(dictionarySteps(albums, photos))
  dictionaries.set(photos, { albums, words })
  return words
}

// ------------------------------------------------------------- search texts

export function noteSearchText(photo: NoteFields): string {
  return [photo.event, photo.people, photo.location, photo.date].map(str).join(' ').toLowerCase()
}

export function albumSearchText(photo: NoteFields, albumNames: ReadonlyMap<number, string>): string {
  const ids = Array.isArray(photo.albumIds) ? photo.albumIds : []
  return ids.map((id) => albumNames.get(Number(id)) ?? '').join(' ').toLowerCase()
}

interface SearchIndex {
  albums: readonly unknown[]
  notes: string[]
  albumTexts: string[]
  dates: string[]
}

const indexes = new WeakMap<readonly unknown[], SearchIndex>()

function* indexSteps(photos: readonly NoteFields[], albums: readonly AlbumLike[]): Steps<SearchIndex> {
  const names = new Map<number, string>(albums.map((a) => [Number(a.id), str(a.name)]))
  // Many photos share a date: each distinct one is normalised once.
  const normalised = new Map<string, string>()
  const dateOf = (raw: string) => {
    let d = normalised.get(raw)
    if (d === undefined) normalised.set(raw, (d = normaliseDateTerm(raw)))
    return d
  }
  const index: SearchIndex = { albums, notes: [], albumTexts: [], dates: [] }
  for (let i = 0; i < photos.length; i++) {
    if (i > 0 && i % SEARCH_PREPARE_STEP === 0) yield
    const p = photos[i]
    index.notes.push(noteSearchText(p))
    index.albumTexts.push(albumSearchText(p, names))
    index.dates.push(dateOf(str(p.date)))
  }
  return index
}

/** Per-photo note text, album text and normalised date, cached per snapshot and album list. */
export function searchIndexOf(photos: readonly NoteFields[], albums: readonly AlbumLike[]): SearchIndex {
  const cached = indexes.get(photos)
  if (cached && cached.albums === albums) return cached
  const index = runSteps(indexSteps(photos, albums))
  indexes.set(photos, index)
  return index
}

/**
 * Builds the dictionary and the search texts of a snapshot ahead of the
 * first query, `SEARCH_PREPARE_STEP` photos between two `pause`s, so that the
 * page keeps painting. Stops when `current` turns false (the snapshot or the
 * album list was replaced) or when a query built them in the meantime.
 */
export async function prepareSearch(
  photos: readonly NoteFields[],
  albums: readonly AlbumLike[],
  pause: () => Promise<void>,
  current: () => boolean = () => true,
): Promise<void> {
  const ready = <T extends { albums: readonly unknown[] }>(cache: WeakMap<readonly unknown[], T>) =>
    cache.get(photos)?.albums === albums
  const run = async <T>(steps: Steps<T>, done: () => boolean, keep: (value: T) => void) => {
    for (;;) {
      if (done() || !current()) return
      const r = steps.next()
      if (r.done) return keep(r.value)
      await pause()
    }
  }
  await run(dictionarySteps(albums, photos), () => ready(dictionaries), (words) => dictionaries.set(photos, { albums, words }))
  await run(indexSteps(photos, albums), () => ready(indexes), (index) => indexes.set(photos, index))
}

// ----------------------------------------------------------------- matching

/** A term prepared once: `test` takes the note text, album text and the normalised photo date (null: no date handling). */
interface CompiledTerm {
  test(note: string, album: string, date: string | null): boolean
}

function compileTerm(raw: string): CompiledTerm {
  const term = str(raw).trim().toLowerCase()
  if (!term) return { test: () => true }
  const dated = isDateTerm(term)
  // The month-day and normalised forms are read once, not per photo.
  const monthDay = dated ? monthDayOf(term) : null
  const normalTerm = dated && monthDay === null ? normaliseDateTerm(term) : ''
  const yearFirst = /^[0-9]{4}/.test(normalTerm)
  const within = normalTerm + '-'
  const dateHit = (date: string) => {
    if (!date) return false
    if (monthDay !== null) return date.slice(5) === monthDay
    return yearFirst && (date === normalTerm || date.startsWith(within))
  }
  return {
    test(note, album, date) {
      if (date !== null && dated) return dateHit(date) || note.includes(term) || album.includes(term)
      if (!note && !album) return false
      return note.includes(term) || album.includes(term)
    },
  }
}

/** One term against a photo's texts; with `date` given (the photo's note date) date terms match by date too. */
export function termMatches(note: string, album: string, term: string, date?: string): boolean {
  return compileTerm(term).test(note, album, date === undefined ? null : normaliseDateTerm(date))
}

/** Trimmed, lower-cased terms; empty terms and groups dropped. */
export function cleanQueryGroups(groups: readonly (readonly string[])[]): string[][] {
  return groups
    .map((g) => g.map((t) => str(t).trim().toLowerCase()).filter(Boolean))
    .filter((g) => g.length > 0)
}

function compileQuery(groups: readonly (readonly string[])[]) {
  const compiled = cleanQueryGroups(groups).map((g) => g.map(compileTerm))
  return (note: string, album: string, date: string | null) =>
    compiled.length === 0 || compiled.some((g) => g.every((t) => t.test(note, album, date)))
}

/** Some group has all of its terms matching (every photo matches no groups). */
export function matchesQuery(groups: readonly (readonly string[])[], note: string, album: string, date?: string): boolean {
  return compileQuery(groups)(note, album, date === undefined ? null : normaliseDateTerm(date))
}

/** Photos of the snapshot that match the query, in snapshot order (all of them without terms). */
export function searchMatches<P extends NoteFields>(photos: readonly P[], albums: readonly AlbumLike[], groups: readonly (readonly string[])[]): readonly P[] {
  const clean = cleanQueryGroups(groups)
  if (!clean.length) return photos
  const index = searchIndexOf(photos, albums)
  const test = compileQuery(clean)
  const out: P[] = []
  for (let i = 0; i < photos.length; i++) {
    if (test(index.notes[i], index.albumTexts[i], index.dates[i])) out.push(photos[i])
  }
  return out
}

const yearOf = (p: NoteFields) => {
  const d = str(p.date).trim()
  return d.length >= 4 ? d.slice(0, 4) : ''
}

/** People, places and years of the matches, plus the chosen filter values so that they stay listed. */
export function searchFacets(matches: readonly NoteFields[], filters: SearchFilters): SearchFacets {
  const people = new Set<string>()
  const locations = new Set<string>()
  const years = new Set<string>()
  for (const p of matches) {
    const who = str(p.people).trim()
    if (who) people.add(who)
    const where = str(p.location).trim()
    if (where) locations.add(where)
    const year = yearOf(p)
    if (year) years.add(year)
  }
  for (const v of filters.people) people.add(v)
  for (const v of filters.locations) locations.add(v)
  for (const v of filters.years) years.add(v)
  return {
    people: [...people],
    locations: [...locations],
    years: [...years].sort((a, b) => (a < b ? 1 : a > b ? -1 : 0)),
  }
}

/** The matches narrowed by the filters: kinds combine with AND, values of one kind with OR. */
export function filteredPhotos<P extends NoteFields>(matches: readonly P[], filters: SearchFilters): readonly P[] {
  if (!filtersActive(filters)) return matches
  const albums = new Set(filters.albums.map(Number))
  const people = new Set(filters.people)
  const locations = new Set(filters.locations)
  const years = new Set(filters.years)
  return matches.filter((p) => {
    if (albums.size && !(Array.isArray(p.albumIds) && p.albumIds.some((id) => albums.has(Number(id))))) return false
    if (people.size && !people.has(str(p.people).trim())) return false
    if (locations.size && !locations.has(str(p.location).trim())) return false
    if (years.size && !years.has(yearOf(p))) return false
    return true
  })
}

/** Albums whose name or description matches the query, or that hold a matching photo (list order). */
export function relatedAlbums<A extends AlbumLike>(albums: readonly A[], groups: readonly (readonly string[])[], matches: readonly NoteFields[]): A[] {
  const clean = cleanQueryGroups(groups)
  if (!clean.length) return []
  const test = compileQuery(clean)
  const holding = new Set<number>()
  for (const p of matches) if (Array.isArray(p.albumIds)) for (const id of p.albumIds) holding.add(Number(id))
  return albums.filter((a) => holding.has(Number(a.id)) || test(str(a.desc).toLowerCase(), str(a.name).toLowerCase(), null))
}

/** The home title while searching. */
export function searchTitle(o: { loggedIn: boolean; appliedText: string; results: number; relatedAlbums: number }): string {
  if (!o.loggedIn) return '登录后查看搜索结果'
  let title = ' 搜索结果 '
  if (o.appliedText) {
    title += `- 与【${o.appliedText}】相关：${o.results} 张照片`
    if (o.relatedAlbums > 0) title += ` · ${o.relatedAlbums} 个相册`
  }
  return title
}

/** The line shown when nothing matches. */
export function noResultsText(loggedIn: boolean, relatedAlbums: number): string {
  if (!loggedIn) return '这里还没有照片，导入一个文件夹试试'
  return relatedAlbums > 0 ? '没有匹配的照片，相关相册见上方' : '没有找到匹配的照片'
}
