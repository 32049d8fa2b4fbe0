import { describe, expect, it } from 'vitest'
import {
  albumNamesOf,
  albumPhotoCounts,
  byteSizeOf,
  formatLabelOf,
  hasNote,
  naturalCompare,
  nextSortMode,
  normalizeSortMode,
  normalizeViewMode,
  noteChipsOf,
  noteSummaryOf,
  sortModeLabel,
  sortPhotos,
  suppressNativeContextMenu,
} from './photoList'

const names = (list: { name?: string }[]) => list.map((p) => p.name)

describe('sort modes', () => {
  it.each([
    ['', 'name-asc'],
    [undefined, 'name-asc'],
    [42, 'name-asc'],
    ['Name-DESC ', 'name-desc'],
    ['time', 'time-desc'],
    ['time-up', 'time-desc'],
    ['size', 'size-desc'],
    ['color-asc', 'name-asc'],
    ['format-desc', 'format-desc'],
  ])('normalizeSortMode(%j) = %s', (input, expected) => {
    expect(normalizeSortMode(input)).toBe(expected)
  })

  it.each([
    ['name-asc', 'name', 'name-desc'],
    ['name-desc', 'name', 'name-asc'],
    ['name-asc', 'size', 'size-desc'],
    ['size-desc', 'note', 'note-asc'],
    ['album-asc', 'bogus', 'album-asc'],
  ])('nextSortMode(%s, %s) = %s', (current, clicked, expected) => {
    expect(nextSortMode(current, clicked)).toBe(expected)
  })

  it('labels carry the direction arrow', () => {
    expect(sortModeLabel('name-asc')).toBe('名称 ↑')
    expect(sortModeLabel('size-desc')).toBe('文件大小 ↓')
  })

  it.each([
    ['list', 'list'],
    [' LIST ', 'list'],
    ['grid', 'grid'],
    ['tiles', 'grid'],
    [null, 'grid'],
  ])('normalizeViewMode(%j) = %s', (input, expected) => {
    expect(normalizeViewMode(input)).toBe(expected)
  })
})

describe('sortPhotos', () => {
  const sized = [
    { name: 'a', rawSize: 300 },
    { name: 'b' },
    { name: 'c', rawSize: 100 },
    { name: 'd' },
    { name: 'e', rawSize: 300 },
  ]
  const noted = [
    { name: 'a' },
    { name: 'b', people: '张三' },
    { name: 'c' },
    { name: 'd', location: '北京' },
  ]
  const formats = [
    { name: 'a', format: 'png' },
    { name: 'b' },
    { name: 'c', format: 'jpeg' },
    { name: 'd', format: 'PNG' },
  ]

  it.each([
    ['size-desc', sized, ['a', 'e', 'c', 'b', 'd']],
    ['size-asc', sized, ['c', 'a', 'e', 'b', 'd']],
    ['note-asc', noted, ['d', 'b', 'a', 'c']],
    ['note-desc', noted, ['a', 'c', 'b', 'd']],
    ['format-asc', formats, ['c', 'a', 'd', 'b']],
    ['format-desc', formats, ['b', 'a', 'd', 'c']],
    ['time-asc', formats, ['a', 'b', 'c', 'd']],
    ['time-desc', formats, ['d', 'c', 'b', 'a']],
  ])('%s orders by its key with stable ties and empty keys grouped', (mode, list, expected) => {
    expect(names(sortPhotos(list, mode))).toEqual(expected)
  })

  it.each([
    ['name-asc', ['IMG2.jpg', 'img10.jpg', 'IMG10.JPG'], ['IMG2.jpg', 'img10.jpg', 'IMG10.JPG']],
    ['name-desc', ['IMG2.jpg', 'img10.jpg', 'IMG10.JPG'], ['img10.jpg', 'IMG10.JPG', 'IMG2.jpg']],
    ['name-asc', ['张三', '阿明', '波波'], ['阿明', '波波', '张三']],
    ['name-desc', ['张三', '阿明', '波波'], ['张三', '波波', '阿明']],
    ['name-asc', ['Beta', 'alpha', 'ALPHA'], ['alpha', 'ALPHA', 'Beta']],
  ])('%s over %j collates numerically, by pinyin and case-insensitively', (mode, input, expected) => {
    expect(names(sortPhotos(input.map((name) => ({ name })), mode))).toEqual(expected)
  })

  it('sorts by the album text the caller supplies and leaves the input untouched', () => {
    const list = [
      { name: 'x', albumIds: [] },
      { name: 'y', albumIds: [2] },
      { name: 'z', albumIds: [1] },
    ]
    const map = new Map([[1, '风景'], [2, '家人']])
    const albumTextOf = (p: any) => albumNamesOf(p, map).join('、')
    expect(names(sortPhotos(list, 'album-asc', { albumTextOf }))).toEqual(['z', 'y', 'x'])
    expect(names(sortPhotos(list, 'album-desc', { albumTextOf }))).toEqual(['x', 'y', 'z'])
    expect(names(list)).toEqual(['x', 'y', 'z'])
  })

  it('returns a copy for short or missing lists', () => {
    const one = [{ name: 'a' }]
    expect(sortPhotos(one)).not.toBe(one)
    expect(sortPhotos(null)).toEqual([])
  })
})

describe('display helpers', () => {
  it.each([
    [{ format: 'jpeg' }, 'JPG'],
    [{ ext: '.png' }, 'PNG'],
    [{ mime: 'image/svg+xml' }, 'SVG'],
    [{ mime: 'text/plain', name: 'a.b.webp' }, 'WEBP'],
    [{ name: '.hidden' }, ''],
    [{ thumb: new Blob(['x'], { type: 'image/png' }) }, 'PNG'],
    [{ url: 'data:image/gif;base64,AAAA' }, 'GIF'],
    [{}, ''],
    [null, ''],
  ])('formatLabelOf(%j) = %s', (photo, expected) => {
    expect(formatLabelOf(photo)).toBe(expected)
  })

  it.each([
    [{ rawSize: '2048' }, 2048],
    [{ rawSize: 0, size: 10 }, 10],
    [{ thumb: new Blob(['abc']) }, 3],
    [{ url: 'data:image/png;base64,QUJD' }, 3],
    [{ url: 'data:image/png;base64,QUI=' }, 2],
    [{ url: 'data:image/png;base64,QQ==' }, 1],
    [{ url: 'data:image/png,QUJD' }, undefined],
    [{ rawSize: -5 }, undefined],
  ])('byteSizeOf(%j) = %s', (photo, expected) => {
    expect(byteSizeOf(photo)).toBe(expected)
  })

  it('reads current fields before the legacy note and keeps a legacy note string chip-less', () => {
    const mixed = { date: ' 2026-01-10 ', note: { people: '李四', date: 'old' } }
    expect(noteSummaryOf(mixed)).toBe('2026-01-10 李四')
    expect(noteChipsOf(mixed)).toEqual([
      { key: 'date', text: '2026-01-10' },
      { key: 'people', text: '李四' },
    ])
    const legacy = { note: '  旅行  ' }
    expect(noteSummaryOf(legacy)).toBe('旅行')
    expect(hasNote(legacy)).toBe(true)
    expect(noteChipsOf(legacy)).toEqual([])
  })

  it('names each album once and drops unknown ids', () => {
    const photo = { albumIds: [3, '3', 7] }
    expect(albumNamesOf(photo, new Map([[3, '旅行']]))).toEqual(['旅行'])
    expect(albumNamesOf(photo, { 3: '旅行' })).toEqual(['旅行'])
  })

  it('counts a photo once per album and skips invalid ids', () => {
    const counts = albumPhotoCounts([{ albumIds: [1, '1', 2, 0, -1, 'x'] }, { albumIds: [2] }, {}])
    expect([...counts]).toEqual([[1, 1], [2, 2]])
  })

  it.each([
    ['IMG2', 'IMG10', -1],
    ['a1', 'a01', -1],
    ['a', 'a1', -1],
    ['b', 'a', 1],
  ])('naturalCompare(%s, %s) has sign %i', (a, b, sign) => {
    expect(Math.sign(naturalCompare(a, b))).toBe(sign)
  })
})

describe('context-menu guard', () => {
  const eventOn = (target: unknown) => {
    let prevented = false
    suppressNativeContextMenu({ target, preventDefault: () => { prevented = true } } as unknown as Event)
    return prevented
  }
  it.each([
    ['a text field', { closest: () => ({}) }, false],
    ['a tile', { closest: () => null }, true],
    ['a target without closest', {}, true],
  ])('on %s cancels the menu: %s', (_what, target, prevented) => {
    expect(eventOn(target)).toBe(prevented)
  })
})
