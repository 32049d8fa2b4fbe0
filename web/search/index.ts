// Search of the library: the query grammar, matching and filters, the box
// with its chips and filter panel, and the results grid of the home view.
export * from './queryParse'
export * from './searchMatch'
export { useSearch, SEARCH_DEBOUNCE_MS, RESULT_PAGE_SIZE, type Search, type SearchChip, type SearchOptions } from './useSearch'
export type { ResultSelection } from './resultSelection'
export { default as SearchBox } from './components/SearchBox.vue'
export { default as SearchResults } from './components/SearchResults.vue'
