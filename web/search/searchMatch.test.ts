import { describe, expect, it } from 'vitest'
import { splitSearchQuery } from './queryParse'
import {
  emptyFilters,
  filteredPhotos,
  prepareSearch,
  relatedAlbums,
  SEARCH_PREPARE_STEP,
  searchIndexOf,
  searchDictionary,
  matchFacets,
  searchFacets,
  searchMatches,
  searchTitle,
  termMatches,
  withChosenFacets,
  type SearchFilters,
} from './searchMatch'

const albums = [
  { id: 1, name: '家庭旅行', desc: '每年的出游' },
  { id: 2, name: 'Work', desc: '' },
  { id: 3, name: '空相册', desc: '北京的回忆' },
]

const photos = [
  { id: 1, date: '2024/3/15', people: '张三', location: '北京', event: '春游', albumIds: [1] },
  { id: 2, date: '2023-12-25', people: '李四', location: '上海', event: '圣诞', albumIds: [] },
  { id: 3, date: '2024-07-01', people: '张三', location: '上海', event: '北京上海出差', albumIds: [2] },
  { id: 4, date: '', people: '', location: '', event: '房号1225', albumIds: [] },
  { id: 5, date: '2024-03', people: '王五', location: '北京', event: '', albumIds: [1] },
  { id: 6, date: '2022-01-01', people: ' 李四 ', location: '广州', event: '5岁生日', albumIds: [] },
]

const ids = (list: readonly { id: number }[]) => list.map((p) => p.id)
const words = searchDictionary(albums, photos)
const find = (query: string) => ids(searchMatches(photos, albums, splitSearchQuery(query, { words })))

describe('the dictionary', () => {
  it('holds album names, note values, their pieces and year prefixes, longest first', () => {
    expect(words).toEqual(expect.arrayContaining(['家庭旅行', 'work', '北京上海出差', '2024/3/15', '2024', '北京', '上海']))
    expect(words).not.toContain('空')
    for (let i = 1; i < words.length; i++) expect(words[i - 1].length).toBeGreaterThanOrEqual(words[i].length)
  })

  it('is reused for the same snapshot and album list and rebuilt for a new one', () => {
    expect(searchDictionary(albums, photos)).toBe(words)
    expect(searchDictionary([...albums], photos)).not.toBe(words)
  })
})

describe('building ahead of the first query', () => {
  const many = Array.from({ length: 2 * SEARCH_PREPARE_STEP + 5 }, (_, i) => ({ ...photos[i % photos.length], id: i + 1 }))

  it('builds in steps what a query would build at once, and the query then reuses it', async () => {
    const list = [...many]
    let pauses = 0
    await prepareSearch(list, albums, async () => void pauses++)
    expect(pauses).toBeGreaterThanOrEqual(2)
    const built = searchIndexOf(list, albums)
    const fresh = searchIndexOf([...many], albums)
    expect(built).toEqual(fresh)
    expect(searchDictionary(albums, list)).toEqual(searchDictionary(albums, [...many]))
  })

  it('stops once the snapshot it builds for was replaced', async () => {
    let current = true
    let pauses = 0
    await prepareSearch([...many], albums, async () => void ((current = false), pauses++), () => current)
    expect(pauses).toBe(1)
  })
})

describe('matching the snapshot', () => {
  it.each([
    ['北京 上海', [1, 2, 3, 5]],
    ['北京上海', [3]],
    ['1225', [2, 4]],
    ['2024', [1, 3, 5]],
    ['2024年3月', [1, 5]],
    ['2024.3', [1, 5]],
    ['2024-3', [1, 5]],
    ['20240315', [1]],
    ['家庭旅行', [1, 5]],
    ['WORK', [3]],
    ['5岁生日', [6]],
    ['的', [1, 2, 3, 4, 5, 6]],
    ['不存在', []],
  ])('%s finds %j', (query, expected) => {
    expect(find(query)).toEqual(expected)
  })

  it.each([
    // a term with a blank reads the note fields as one text
    [[['李四 上海']], [2]],
    [[['北京', '2024']], [1, 3, 5]],
    // a photo in two albums is found by either name
    [[['work'], ['家庭旅行']], [1, 3, 5, 7]],
    [[['work', '家庭旅行']], [7]],
  ])('terms %j (not split) find %j', (groups, expected) => {
    const list = [...photos, { id: 7, date: '', people: '', location: '', event: '', albumIds: [2, 1] }]
    expect(ids(searchMatches(list, albums, groups))).toEqual(expected)
  })

  it('a date term also matches note text, and a plain term never matches empty texts', () => {
    expect(termMatches('房号1225', '', '1225', '')).toBe(true)
    expect(termMatches('', '', '北京', '2024-01-01')).toBe(false)
    expect(termMatches('', '', '2024', '2024-01-01')).toBe(true)
    expect(termMatches('', '', '2024')).toBe(false)
  })
})

describe('filters and facets', () => {
  const withFilters = (f: Partial<SearchFilters>) => ({ ...emptyFilters(), ...f })

  it.each([
    [{ years: ['2024'] }, [1, 3, 5]],
    [{ years: ['2024', '2022'] }, [1, 3, 5, 6]],
    [{ years: ['2024'], people: ['张三'] }, [1, 3]],
    [{ people: ['李四'] }, [2, 6]],
    [{ albums: [1, 2] }, [1, 3, 5]],
    [{ albums: [1], locations: ['上海'] }, []],
  ])('%j narrows to %j', (f, expected) => {
    expect(ids(filteredPhotos(photos, withFilters(f)))).toEqual(expected)
  })

  it('lists people and places in first-seen order and years newest first, keeping chosen values', () => {
    expect(searchFacets(photos, emptyFilters())).toEqual({
      people: ['张三', '李四', '王五'],
      locations: ['北京', '上海', '广州'],
      years: ['2024', '2023', '2022'],
    })
    const matches = searchMatches(photos, albums, [['广州']])
    expect(searchFacets(matches, withFilters({ people: ['张三'], years: ['1999'] }))).toEqual({
      people: ['李四', '张三'],
      locations: ['广州'],
      years: ['2022', '1999'],
    })
  })

  it('keeps the lists of the matches while every chosen value is among them', () => {
    const lists = matchFacets(photos)
    expect(withChosenFacets(lists, withFilters({ people: ['李四'], locations: ['上海'], years: ['2023'] }))).toBe(lists)
    const added = withChosenFacets(lists, withFilters({ years: ['2023', '2030'] }))
    expect(added.years).toEqual(['2030', '2024', '2023', '2022'])
    expect(added.people).toBe(lists.people)
    expect(lists.years).toEqual(['2024', '2023', '2022'])
  })
})

describe('related albums and the title', () => {
  it('lists albums by name, description or a matching photo, in list order, only with terms', () => {
    const groups = [['北京']]
    const matches = searchMatches(photos, albums, groups)
    expect(ids(relatedAlbums(albums, groups, matches))).toEqual([1, 2, 3])
    expect(ids(relatedAlbums(albums, [['回忆']], []))).toEqual([3])
    expect(relatedAlbums(albums, [], photos)).toEqual([])
  })

  it.each([
    [{ loggedIn: false, appliedText: '北京', results: 3, relatedAlbums: 1 }, '登录后查看搜索结果'],
    [{ loggedIn: true, appliedText: '', results: 3, relatedAlbums: 0 }, ' 搜索结果 '],
    [{ loggedIn: true, appliedText: '北京 2024', results: 3, relatedAlbums: 0 }, ' 搜索结果 - 与【北京 2024】相关：3 张照片'],
    [{ loggedIn: true, appliedText: '北京', results: 0, relatedAlbums: 2 }, ' 搜索结果 - 与【北京】相关：0 张照片 · 2 个相册'],
  ])('title %j', (o, title) => {
    expect(searchTitle(o)).toBe(title)
  })
})
