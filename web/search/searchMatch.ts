// Matching the library snapshot against query groups, the filters and facets,
// and the albums related to a query. Notes repeat across many photos: each
// snapshot is read once into the ids of its distinct note values (and album
// sets), so a query over tens of thousands of photos scans each distinct
// value once and then reads numbers, not texts, per photo.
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

// ------------------------------------------------------------ search index

/** Photos handled between two pauses of a build in steps (a few milliseconds of work). */
export const SEARCH_PREPARE_STEP = 5000

type Steps<T> = Generator<void, T, undefined>

function runSteps<T>(steps: Steps<T>): T {
  for (;;) {
    const r = steps.next()
    if (r.done) return r.value
  }
}

/** The distinct values of one note field, each lower-cased once. */
interface FieldValues {
  ids: Map<string, number>
  lower: string[]
}

/**
 * The note fields of a snapshot as numbers: notes repeat across many photos,
 * so each distinct value (and each distinct set of albums) is read and
 * lower-cased once, and a query tests the distinct values, not the photos.
 */
interface PhotoIndex {
  /** per note field (`DICTIONARY_FIELDS` order): each photo's value id */
  fieldIds: Int32Array[]
  fields: FieldValues[]
  /** each photo's album set id; set 0 is no album */
  albumSetIds: Int32Array
  /** the album ids of each set, as the photos list them */
  albumSets: number[][]
  /** every distinct note value, in the order first met (photo by photo, field by field) */
  distinct: string[]
  /** the normalised date of each distinct date value */
  normalisedDates: string[]
}

/** What depends on the album list too: each album set's text and the dictionary. */
interface AlbumLayer {
  albums: readonly unknown[]
  albumSetTexts: string[]
  words: string[]
}

const photoIndexes = new WeakMap<readonly unknown[], PhotoIndex>()
/** A build in steps still running for a snapshot (a query finishes it instead of starting over). */
const photoIndexBuilds = new WeakMap<readonly unknown[], Steps<PhotoIndex>>()
const albumLayers = new WeakMap<PhotoIndex, AlbumLayer>()

function* photoIndexSteps(photos: readonly NoteFields[]): Steps<PhotoIndex> {
  const n = photos.length
  const fields: FieldValues[] = DICTIONARY_FIELDS.map(() => ({ ids: new Map(), lower: [] }))
  const fieldIds = DICTIONARY_FIELDS.map(() => new Int32Array(n))
  const albumSetIds = new Int32Array(n)
  const albumSets: number[][] = [[]]
  const singleSets = new Map<number, number>()
  const listedSets = new Map<string, number>()
  const distinct: string[] = []
  const met = new Set<string>()
  for (let i = 0; i < n; i++) {
    if (i > 0 && i % SEARCH_PREPARE_STEP === 0) yield
    const p = photos[i]
    for (let f = 0; f < DICTIONARY_FIELDS.length; f++) {
      const raw = str(p[DICTIONARY_FIELDS[f]])
      const field = fields[f]
      let id = field.ids.get(raw)
      if (id === undefined) {
        id = field.lower.length
        field.ids.set(raw, id)
        field.lower.push(raw.toLowerCase())
        if (!met.has(raw)) {
          met.add(raw)
          distinct.push(raw)
        }
      }
      fieldIds[f][i] = id
    }
    const list = Array.isArray(p.albumIds) ? p.albumIds : null
    if (!list || list.length === 0) continue
    let set: number | undefined
    if (list.length === 1) {
      const only = Number(list[0])
      set = singleSets.get(only)
      if (set === undefined) singleSets.set(only, (set = albumSets.push([only]) - 1))
    } else {
      const ids = list.map(Number)
      const key = ids.join(',')
      set = listedSets.get(key)
      if (set === undefined) listedSets.set(key, (set = albumSets.push(ids) - 1))
    }
    albumSetIds[i] = set
  }
  const dateField = fields[DICTIONARY_FIELDS.indexOf('date')]
  const normalisedDates: string[] = new Array(dateField.lower.length)
  for (const [raw, id] of dateField.ids) normalisedDates[id] = normaliseDateTerm(raw)
  return { fieldIds, fields, albumSetIds, albumSets, distinct, normalisedDates }
}

function photoIndexOf(photos: readonly NoteFields[]): PhotoIndex {
  let index = photoIndexes.get(photos)
  if (index) return index
  index = runSteps(photoIndexBuilds.get(photos) ?? photoIndexSteps(photos))
  photoIndexBuilds.delete(photos)
  photoIndexes.set(photos, index)
  return index
}

/** Words of the album names and of the distinct note values, longest first (equal lengths in insertion order). */
function dictionaryOf(albums: readonly AlbumLike[], distinct: readonly string[]): string[] {
  const set = new Set<string>()
  for (const a of albums) {
    const name = str(a.name).trim().toLowerCase()
    if (name.length >= 2) set.add(name)
  }
  const seen = new Set<string>()
  for (const value of distinct) {
    const raw = value.trim()
    if (!raw || seen.has(raw)) continue
    seen.add(raw)
    const lower = raw.toLowerCase()
    if (lower.length >= 2 && !isShortDigits(lower)) set.add(lower)
    if (/^[0-9]{4}/.test(lower)) set.add(lower.slice(0, 4))
    for (const part of lower.split(DICTIONARY_SPLIT)) {
      const t = part.trim()
      if (t.length >= 2 && !isShortDigits(t)) set.add(t)
    }
  }
  // A stable sort keeps insertion order among equal lengths.
  return [...set].sort((a, b) => b.length - a.length)
}

function albumLayerOf(index: PhotoIndex, albums: readonly AlbumLike[]): AlbumLayer {
  const cached = albumLayers.get(index)
  if (cached && cached.albums === albums) return cached
  const names = new Map<number, string>(albums.map((a) => [Number(a.id), str(a.name)]))
  const layer: AlbumLayer = {
    albums,
    albumSetTexts: index.albumSets.map((ids) => ids.map((id) => names.get(id) ?? '').join(' ').toLowerCase()),
    words: dictionaryOf(albums, index.distinct),
  }
  albumLayers.set(index, layer)
  return layer
}

/** Words of album names and note fields, longest first (equal lengths in insertion order); built once per snapshot and album list. */
export function searchDictionary(albums: readonly AlbumLike[], photos: readonly NoteFields[]): string[] {
  return albumLayerOf(photoIndexOf(photos), albums).words
}

/** Per photo: its note text, album text and normalised date, as a query reads them from the index. */
export function searchIndexOf(photos: readonly NoteFields[], albums: readonly AlbumLike[]) {
  const index = photoIndexOf(photos)
  const layer = albumLayerOf(index, albums)
  const at = (f: number, i: number) => index.fields[f].lower[index.fieldIds[f][i]]
  const notes: string[] = []
  const albumTexts: string[] = []
  const dates: string[] = []
  for (let i = 0; i < photos.length; i++) {
    notes.push(DICTIONARY_FIELDS.map((_, f) => at(f, i)).join(' '))
    albumTexts.push(layer.albumSetTexts[index.albumSetIds[i]])
    dates.push(index.normalisedDates[index.fieldIds[3][i]])
  }
  return { notes, albumTexts, dates }
}

/**
 * Builds the search index and the dictionary of a snapshot ahead of the
 * first query, `SEARCH_PREPARE_STEP` photos between two `pause`s, so that
 * the page keeps painting. Stops when `current` turns false (the snapshot or
 * the album list was replaced); a query in the meantime finishes the build.
 */
export async function prepareSearch(
  photos: readonly NoteFields[],
  albums: readonly AlbumLike[],
  pause: () => Promise<void>,
  current: () => boolean = () => true,
): Promise<void> {
  if (!photoIndexes.has(photos) && !photoIndexBuilds.has(photos)) photoIndexBuilds.set(photos, photoIndexSteps(photos))
  for (;;) {
    if (!current()) return
    const steps = photoIndexBuilds.get(photos)
    if (!steps) break
    const r = steps.next()
    if (r.done) {
      photoIndexBuilds.delete(photos)
      photoIndexes.set(photos, r.value)
      break
    }
    await pause()
  }
  if (current()) albumLayerOf(photoIndexOf(photos), albums)
}

// ----------------------------------------------------------------- matching

/** A term prepared once: `test` takes the note text, album text and the normalised photo date (null: no date handling). */
interface CompiledTerm {
  term: string
  dated: boolean
  dateHit(date: string): boolean
  test(note: string, album: string, date: string | null): boolean
}

function compileTerm(raw: string): CompiledTerm {
  const term = str(raw).trim().toLowerCase()
  const dated = term !== '' && isDateTerm(term)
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
    term,
    dated,
    dateHit,
    test(note, album, date) {
      if (!term) return true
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

/**
 * Marks in `out` the photos a term holds for: a term is tested once against
 * each distinct value, and the photos are then read as value ids. A term
 * cannot span two fields of the note text (they are joined by a blank),
 * unless it holds a blank itself: such a term reads each photo's joined text.
 */
function markTerm(t: CompiledTerm, index: PhotoIndex, layer: AlbumLayer, out: Uint8Array): void {
  const albums = Uint8Array.from(layer.albumSetTexts, (text) => (text.includes(t.term) ? 1 : 0))
  const albumOf = index.albumSetIds
  const [ei, pi, li, di] = index.fieldIds
  if (t.term.includes(' ')) {
    const [e, p, l, d] = index.fields.map((f) => f.lower)
    for (let i = 0; i < out.length; i++) {
      const note = `${e[ei[i]]} ${p[pi[i]]} ${l[li[i]]} ${d[di[i]]}`
      out[i] = t.test(note, layer.albumSetTexts[albumOf[i]], index.normalisedDates[di[i]]) ? 1 : 0
    }
    return
  }
  const [e, p, l, d] = index.fields.map((field, f) =>
    Uint8Array.from(field.lower, (text, id) => (text.includes(t.term) || (f === 3 && t.dated && t.dateHit(index.normalisedDates[id])) ? 1 : 0)),
  )
  for (let i = 0; i < out.length; i++) out[i] = e[ei[i]] | p[pi[i]] | l[li[i]] | d[di[i]] | albums[albumOf[i]]
}

/** Photos of the snapshot that match the query, in snapshot order (all of them without terms). */
export function searchMatches<P extends NoteFields>(photos: readonly P[], albums: readonly AlbumLike[], groups: readonly (readonly string[])[]): readonly P[] {
  const clean = cleanQueryGroups(groups)
  if (!clean.length) return photos
  const index = photoIndexOf(photos)
  const layer = albumLayerOf(index, albums)
  const n = photos.length
  // Some group with all of its terms: groups OR'ed into `any`, terms AND'ed into `all`.
  const any = new Uint8Array(n)
  const all = new Uint8Array(n)
  const term = new Uint8Array(n)
  for (const group of clean) {
    all.fill(1)
    for (const raw of group) {
      markTerm(compileTerm(raw), index, layer, term)
      for (let i = 0; i < n; i++) all[i] &= term[i]
    }
    for (let i = 0; i < n; i++) any[i] |= all[i]
  }
  const out: P[] = []
  for (let i = 0; i < n; i++) if (any[i]) out.push(photos[i])
  return out
}

const yearOf = (p: NoteFields) => {
  const d = str(p.date).trim()
  return d.length >= 4 ? d.slice(0, 4) : ''
}

const newestFirst = (a: string, b: string) => (a < b ? 1 : a > b ? -1 : 0)

/** People and places of the matches in the order first met, and their years newest first. */
export function matchFacets(matches: readonly NoteFields[]): SearchFacets {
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
  return { people: [...people], locations: [...locations], years: [...years].sort(newestFirst) }
}

/** `values` followed by the chosen values it lacks; `values` itself when it lists them all. */
function withChosen(values: string[], chosen: readonly string[]): string[] {
  if (chosen.every((v) => values.includes(v))) return values
  return [...new Set([...values, ...chosen])]
}

/**
 * The facets of the matches with the chosen filter values added, so that
 * they stay listed. While every chosen value is among them (choosing from the
 * panel), `facets` itself is returned: a filter change does not rebuild the
 * panel's lists.
 */
export function withChosenFacets(facets: SearchFacets, filters: SearchFilters): SearchFacets {
  const people = withChosen(facets.people, filters.people)
  const locations = withChosen(facets.locations, filters.locations)
  const years = withChosen(facets.years, filters.years)
  if (people === facets.people && locations === facets.locations && years === facets.years) return facets
  return { people, locations, years: years === facets.years ? years : years.sort(newestFirst) }
}

/** People, places and years of the matches, plus the chosen filter values so that they stay listed. */
export function searchFacets(matches: readonly NoteFields[], filters: SearchFilters): SearchFacets {
  return withChosenFacets(matchFacets(matches), filters)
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
