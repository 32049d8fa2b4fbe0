// The search of the main window: the box's input and chips, the live text
// applied after a pause in typing (never during an input-method composition),
// the four filters with their panel, and the results derived from the library
// snapshot. Joins the frame as a feature (the filter panel's layer and the
// account boundary reset).
import { computed, reactive, ref, shallowRef } from 'vue'
import type { FeatureModule } from '../frame'
import type { AlbumRecord, PhotoRecord } from '../store'
import { isComposingEnter, type KeyLike } from '../ui'
import { splitSearchQuery, uniqueSearchTerms } from './queryParse'
import {
  cleanQueryGroups,
  emptyFilters,
  filteredPhotos,
  filtersActive,
  prepareSearch,
  relatedAlbums,
  searchDictionary,
  matchFacets,
  searchMatches,
  type FilterKind,
  withChosenFacets,
  type SearchFilters,
} from './searchMatch'

export const SEARCH_DEBOUNCE_MS = 260
/** Result tiles rendered at a time, as in the album view. */
export const RESULT_PAGE_SIZE = 60
const LOAD_MORE_MARGIN = 600

/**
 * The pause between two steps of building the search ahead: a zero-delay
 * timer, so frames due meanwhile are painted. Waiting for idle time instead
 * could take up to a second a step while the home view animates, and the
 * first query would then find the build unfinished.
 */
function stepPause(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
}

export interface SearchChip {
  id: string
  text: string
  group: number
}

export interface SearchOptions {
  currentUserId: () => number | null | undefined
  requireLogin: () => boolean
  snapshot: () => readonly PhotoRecord[]
  albums: () => readonly AlbumRecord[]
  clearSelection: () => void
}

export function useSearch(o: SearchOptions) {
  const loggedIn = () => o.currentUserId() != null

  const input = ref('')
  const chips = ref<SearchChip[]>([])
  const liveText = ref('')
  const appliedText = ref('')
  const filters = reactive<SearchFilters>(emptyFilters())
  const filterMenuOpen = ref(false)
  const pageSize = ref(RESULT_PAGE_SIZE)
  // Not reactive: counters only grow; the timer and the composing flag drive no view.
  let chipCounter = 0
  let groupCounter = 0
  let composing = false
  let timer: ReturnType<typeof setTimeout> | null = null

  /** The words of album names and notes; built on first use for each snapshot and album list. */
  const dictionary = () => searchDictionary(o.albums(), o.snapshot())

  function chipGroups(): string[][] {
    const order: number[] = []
    const byGroup = new Map<number, string[]>()
    for (const chip of chips.value) {
      let list = byGroup.get(chip.group)
      if (!list) {
        byGroup.set(chip.group, (list = []))
        order.push(chip.group)
      }
      list.push(chip.text)
    }
    return order.map((g) => byGroup.get(g)!)
  }

  const queryGroups = computed(() => {
    const live = liveText.value ? splitSearchQuery(liveText.value, { words: dictionary() }) : []
    return cleanQueryGroups([...chipGroups(), ...live])
  })
  const queryActive = computed(() => appliedText.value !== '')
  const filterActive = computed(() => filtersActive(filters))
  /** A query or a filter is active: the home view shows the results instead of the dashboard. */
  const showing = computed(() => queryActive.value || filterActive.value)

  const matches = computed<readonly PhotoRecord[]>(() => {
    if (!loggedIn()) return []
    return queryActive.value ? searchMatches(o.snapshot(), o.albums(), queryGroups.value) : o.snapshot()
  })
  const results = computed<readonly PhotoRecord[]>(() => (loggedIn() ? filteredPhotos(matches.value, filters) : []))
  const visibleResults = computed(() => results.value.slice(0, pageSize.value))
  // The lists of the matches are read once per query; a filter change only
  // adds a chosen value they lack (the same lists otherwise, so the panel's
  // lists are not rebuilt).
  const matchFacetLists = computed(() => matchFacets(matches.value))
  const facets = computed(() => withChosenFacets(matchFacetLists.value, filters))
  const related = computed(() => (queryActive.value ? relatedAlbums(o.albums(), queryGroups.value, matches.value) : []))

  // ---------------------------------------------------------------- chips

  function stopTimer() {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  function addSearchChip(text: string, group: number) {
    const t = String(text ?? '').trim()
    if (!t) return
    const key = t.toLowerCase()
    if (chips.value.some((c) => c.text.toLowerCase() === key)) return
    chips.value = [...chips.value, { id: `sc-${++chipCounter}`, text: t, group }]
  }

  function commitSearchInput() {
    const text = input.value.trim()
    input.value = ''
    if (!text) return
    for (const group of splitSearchQuery(text, { words: dictionary() })) {
      const g = ++groupCounter
      for (const term of group) addSearchChip(term, g)
    }
  }

  function applySearch() {
    const text = uniqueSearchTerms(queryGroups.value).join(' ')
    if (text === appliedText.value) return
    appliedText.value = text
    pageSize.value = RESULT_PAGE_SIZE
    o.clearSelection()
    filterMenuOpen.value = false
  }

  function submitSearch() {
    if (!o.requireLogin()) return
    if (composing) return
    stopTimer()
    commitSearchInput()
    liveText.value = ''
    applySearch()
  }

  function removeSearchChip(id: string) {
    chips.value = chips.value.filter((c) => c.id !== id)
    stopTimer()
    applySearch()
  }

  function resetSearch() {
    stopTimer()
    input.value = ''
    chips.value = []
    liveText.value = ''
    appliedText.value = ''
    composing = false
  }

  // ---------------------------------------------------------------- typing

  function restartDebounce() {
    stopTimer()
    timer = setTimeout(() => {
      timer = null
      if (composing) return
      liveText.value = input.value.trim()
      applySearch()
    }, SEARCH_DEBOUNCE_MS)
  }

  function onInput(text: string) {
    input.value = text
    if (composing) return
    restartDebounce()
  }

  function onCompositionStart() {
    composing = true
    stopTimer()
  }

  function onCompositionEnd(text: string) {
    composing = false
    input.value = text
    restartDebounce()
  }

  function onKeydown(e: KeyLike) {
    const imeKey = composing || isComposingEnter(e)
    if (e.key === 'Enter') {
      if (imeKey) return
      e.preventDefault?.()
      submitSearch()
    } else if (e.key === 'Backspace') {
      if (imeKey || !loggedIn() || input.value !== '' || !chips.value.length) return
      e.preventDefault?.()
      removeSearchChip(chips.value[chips.value.length - 1].id)
    }
  }

  function onBlur() {
    if (composing) return
    stopTimer()
    liveText.value = input.value.trim()
    applySearch()
  }

  // --------------------------------------------------------------- filters

  function toggleFilterMenu() {
    if (!loggedIn()) {
      filterMenuOpen.value = false
      o.requireLogin()
      return
    }
    filterMenuOpen.value = !filterMenuOpen.value
  }

  function toggleSearchFilter(value: string | number, kind: FilterKind) {
    if (!o.requireLogin()) return
    if (kind === 'albums') {
      const id = Number(value)
      filters.albums = filters.albums.includes(id) ? filters.albums.filter((v) => v !== id) : [...filters.albums, id]
    } else {
      const v = String(value)
      const list = filters[kind]
      filters[kind] = list.includes(v) ? list.filter((x) => x !== v) : [...list, v]
    }
    pageSize.value = RESULT_PAGE_SIZE
    o.clearSelection()
  }

  /** "全部": clears the album filter (and the selection) when one was set. */
  function clearAlbumFilter() {
    if (!filters.albums.length) return
    filters.albums = []
    pageSize.value = RESULT_PAGE_SIZE
    o.clearSelection()
  }

  function clearSearchFilters() {
    Object.assign(filters, emptyFilters())
    pageSize.value = RESULT_PAGE_SIZE
    o.clearSelection()
  }

  function clearSearchAndFilters() {
    resetSearch()
    clearSearchFilters()
    filterMenuOpen.value = false
  }

  /**
   * The library is in: the dictionary and the search index of the first
   * query are built now, a step of a few milliseconds at a time.
   */
  function prepareAhead(pause: () => Promise<void> = stepPause): Promise<void> {
    const photos = o.snapshot()
    const albums = o.albums()
    if (!loggedIn() || !photos.length) return Promise.resolve()
    return prepareSearch(photos, albums, pause, () => o.snapshot() === photos && o.albums() === albums)
  }

  /** The album list was reloaded: forget filters of albums that are gone. */
  function pruneAlbumFilter(albums: readonly AlbumRecord[]) {
    if (!filters.albums.length) return
    const known = new Set(albums.map((a) => Number(a.id)))
    const kept = filters.albums.filter((id) => known.has(id))
    if (kept.length !== filters.albums.length) filters.albums = kept
  }

  /** Renders the next page of result tiles once the scroll box nears its end. */
  function onResultsScroll(el: { scrollTop: number; clientHeight: number; scrollHeight: number } | null | undefined) {
    if (!el || pageSize.value >= results.value.length) return
    if (el.scrollTop + el.clientHeight >= el.scrollHeight - LOAD_MORE_MARGIN) {
      pageSize.value = Math.min(results.value.length, pageSize.value + RESULT_PAGE_SIZE)
    }
  }

  /** The results grid (the rubber band and Ctrl+A work on it). */
  const resultsGridEl = shallowRef<HTMLElement | null>(null)

  const feature: FeatureModule = {
    layers: { filterMenu: { isOpen: () => filterMenuOpen.value, close: () => (filterMenuOpen.value = false) } },
    onAccountBoundary: () => {
      clearSearchAndFilters()
    },
    onStop: stopTimer,
  }

  return {
    input,
    chips,
    liveText,
    appliedText,
    filters,
    filterMenuOpen,
    queryGroups,
    queryActive,
    filterActive,
    showing,
    matches,
    results,
    visibleResults,
    facets,
    related,
    loggedIn,
    albumList: () => o.albums(),
    askLogin: () => o.requireLogin(),
    resultsGridEl,
    isComposing: () => composing,
    dictionary,
    chipGroups,
    addSearchChip,
    commitSearchInput,
    applySearch,
    submitSearch,
    removeSearchChip,
    resetSearch,
    onInput,
    onCompositionStart,
    onCompositionEnd,
    onKeydown,
    onBlur,
    toggleFilterMenu,
    toggleSearchFilter,
    clearAlbumFilter,
    clearSearchFilters,
    clearSearchAndFilters,
    pruneAlbumFilter,
    prepareAhead,
    onResultsScroll,
    feature,
  }
}

export type Search = ReturnType<typeof useSearch>
