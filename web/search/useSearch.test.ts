import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref, shallowRef } from 'vue'
import type { AlbumRecord, PhotoRecord } from '../store'
import { SEARCH_DEBOUNCE_MS, useSearch } from './useSearch'

const photo = (id: number, f: Partial<PhotoRecord>): PhotoRecord =>
  ({ id, userId: 1, name: `p${id}.jpg`, rawSize: 1, format: 'JPG', hash: '', original_path: '', date: '', location: '', people: '', event: '', albumIds: [], isProcessed: false, ...f }) as PhotoRecord

function setUp() {
  const user = ref<number | null>(1)
  const snapshot = shallowRef<PhotoRecord[]>([
    photo(1, { date: '2024-03-15', people: '张三', location: '北京' }),
    photo(2, { date: '2023-05-01', people: '李四', location: '上海' }),
    photo(3, { date: '2024-08-08', people: '李四', location: '北京', event: '出差' }),
  ])
  const albums = shallowRef<AlbumRecord[]>([{ id: 7, userId: 1, name: '旅行', desc: '', createdAt: 0 }])
  const clearSelection = vi.fn()
  const requireLogin = vi.fn(() => user.value != null)
  const search = useSearch({
    currentUserId: () => user.value,
    requireLogin,
    snapshot: () => snapshot.value,
    albums: () => albums.value,
    clearSelection,
  })
  const ids = () => search.results.value.map((p) => p.id)
  const key = (key: string, extra: object = {}) => {
    const e = { key, preventDefault: vi.fn(), ...extra }
    search.onKeydown(e)
    return e.preventDefault.mock.calls.length > 0
  }
  return { user, snapshot, albums, clearSelection, requireLogin, search, ids, key }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('typing into the box', () => {
  it('applies the live text only after the pause, and nothing during a composition', () => {
    const { search, ids } = setUp()
    search.onInput('北京')
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS - 1)
    expect(search.appliedText.value).toBe('')
    vi.advanceTimersByTime(1)
    expect(search.appliedText.value).toBe('北京')
    expect(ids()).toEqual([1, 3])

    search.onCompositionStart()
    search.onInput('北京 shang')
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS * 4)
    expect(search.appliedText.value).toBe('北京')
    search.onCompositionEnd('北京 上海')
    expect(search.appliedText.value).toBe('北京')
    vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS)
    expect(search.appliedText.value).toBe('北京 上海')
    expect(search.chips.value).toEqual([])
  })

  it('Enter commits chips, but not while composing or with key code 229', () => {
    const { search, key } = setUp()
    search.onInput('2024 北京上海')
    expect(key('Enter', { keyCode: 229 })).toBe(false)
    expect(key('Enter', { isComposing: true })).toBe(false)
    search.onCompositionStart()
    expect(key('Enter')).toBe(false)
    search.onCompositionEnd('2024 北京上海')
    expect(key('Enter')).toBe(true)
    expect(search.chips.value.map((c) => [c.text, c.group])).toEqual([['2024', 1], ['北京', 2], ['上海', 2]])
    expect(search.chips.value.map((c) => c.id)).toEqual(['sc-1', 'sc-2', 'sc-3'])
    expect(search.input.value).toBe('')
    expect(search.appliedText.value).toBe('2024 北京 上海')
  })

  it('the same term in another letter case gives one chip', () => {
    const { search } = setUp()
    search.onInput('Trip trip TRIP')
    search.submitSearch()
    expect(search.chips.value.map((c) => c.text)).toEqual(['Trip'])
  })

  it('Backspace in an empty box removes the last chip; not with text or while composing', () => {
    const { search, key } = setUp()
    search.onInput('北京 上海')
    search.submitSearch()
    search.onInput('x')
    expect(key('Backspace')).toBe(false)
    search.onInput('')
    expect(key('Backspace', { keyCode: 229 })).toBe(false)
    expect(key('Backspace')).toBe(true)
    expect(search.chips.value.map((c) => c.text)).toEqual(['北京'])
    expect(search.appliedText.value).toBe('北京')
  })

  it('leaving the box applies the text without committing it', () => {
    const { search, clearSelection } = setUp()
    search.onInput('上海')
    search.onBlur()
    expect(search.appliedText.value).toBe('上海')
    expect(search.chips.value).toEqual([])
    expect(clearSelection).toHaveBeenCalledTimes(1)
    search.onBlur()
    expect(clearSelection).toHaveBeenCalledTimes(1)
  })

  it('a lone particle leaves the query inactive', () => {
    const { search } = setUp()
    search.onInput('的')
    search.submitSearch()
    expect(search.queryActive.value).toBe(false)
    expect(search.showing.value).toBe(false)
  })

  it('logged out, submitting asks for a log-in and changes nothing', () => {
    const { search, user, requireLogin } = setUp()
    user.value = null
    search.onInput('北京')
    search.submitSearch()
    expect(requireLogin).toHaveBeenCalled()
    expect(search.chips.value).toEqual([])
    expect(search.results.value).toEqual([])
  })
})

describe('filters', () => {
  it('a year and a person narrow together; each toggle clears the selection', () => {
    const { search, ids, clearSelection } = setUp()
    search.toggleSearchFilter('2024', 'years')
    expect(search.showing.value).toBe(true)
    expect(ids()).toEqual([1, 3])
    search.toggleSearchFilter('李四', 'people')
    expect(ids()).toEqual([3])
    search.toggleSearchFilter('2023', 'years')
    expect(ids()).toEqual([2, 3])
    expect(clearSelection).toHaveBeenCalledTimes(3)
    expect(search.facets.value.years).toEqual(['2024', '2023'])
  })

  it('clearing search and filters ends the results and closes the panel', () => {
    const { search } = setUp()
    search.toggleFilterMenu()
    search.toggleSearchFilter(7, 'albums')
    search.onInput('北京')
    search.submitSearch()
    search.clearSearchAndFilters()
    expect(search.showing.value).toBe(false)
    expect(search.filterMenuOpen.value).toBe(false)
    expect(search.chips.value).toEqual([])
  })

  it('album filters of albums that are gone are dropped', () => {
    const { search } = setUp()
    search.toggleSearchFilter(7, 'albums')
    search.toggleSearchFilter('8', 'albums')
    search.pruneAlbumFilter([{ id: 8 } as AlbumRecord])
    expect(search.filters.albums).toEqual([8])
  })

  it('the filter button without a user closes the panel and asks for a log-in', () => {
    const { search, user, requireLogin } = setUp()
    search.toggleFilterMenu()
    expect(search.filterMenuOpen.value).toBe(true)
    user.value = null
    search.toggleFilterMenu()
    expect(search.filterMenuOpen.value).toBe(false)
    expect(requireLogin).toHaveBeenCalled()
  })
})
