import { describe, expect, it } from 'vitest'
import type { PhotoRecord } from '../store'
import { confirmIds, emptyMessage, initialChip, pickerCandidates, pickerSizeText, pickerVisible } from './libraryPicker'

const albums = new Map([[1, '旅行'], [2, '家人']])
// Loose literals for the fields the rules read; one without an id, as an older caller might hand it.
const photos = [
  { id: 1, name: 'IMG10.jpg', albumIds: [1] },
  { id: 2, name: 'img2.jpg', people: '张三', albumIds: [2] },
  { id: 3, name: 'beach.png', note: { location: '海边' }, albumIds: [] },
  { id: null, name: 'no id', albumIds: [] },
] as unknown as PhotoRecord[]

describe('library picker rules', () => {
  it.each([
    ['', 'all', [3, 2, 1]],
    ['IMG', 'all', [2, 1]],
    ['张', 'all', [2]],
    ['海边', 'all', [3]],
    ['旅行', 'all', [1]],
    ['', '1', [1]],
    ['张', '1', []],
  ])('query %j in chip %s shows %j (name ascending)', (query, chip, ids) => {
    const { candidates } = pickerCandidates(photos, 'album', [])
    expect(pickerVisible(candidates, query, chip, 'name-asc', albums).map((p) => p.id)).toEqual(ids)
  })

  it('filters excluded ids only in editor mode and counts them', () => {
    expect(pickerCandidates(photos, 'editor', ['1', 2])).toMatchObject({ excluded: 2 })
    expect(pickerCandidates(photos, 'album', ['1', 2]).candidates).toHaveLength(3)
  })

  it.each([
    ['x', 'all', 'album', 3, ' 没有找到匹配「x」的照片，换个关键词或切换相册试试。 '],
    ['', '2', 'album', 3, '这个相册里没有可导入的照片。'],
    ['', 'all', 'editor', 3, '这一批照片都已经在备注列表里了。'],
    ['', 'all', 'editor', 0, '相册里还没有照片，先去导入一些吧。'],
  ] as const)('empty message for query %j, chip %s, mode %s', (q, chip, mode, n, text) => {
    expect(emptyMessage(q, chip, mode, n)).toBe(text)
  })

  it.each([
    [2, '2'],
    ['1', '1'],
    [9, 'all'],
    ['', 'all'],
    [undefined, 'all'],
  ])('initial album %j opens chip %s', (initial, chip) => {
    expect(initialChip(initial, [{ id: 1 }, { id: 2 }])).toBe(chip)
  })

  it('confirms in the order of the photos, not of the clicks', () => {
    expect(confirmIds(photos, ['3', '1'])).toEqual([1, 3])
    expect(confirmIds(photos, ['77'])).toEqual(['77'])
  })

  it.each([
    [undefined, '未知'],
    [512, '512 B'],
    [1536, '1.5 KB'],
    [3 * 1024 * 1024, '3.00 MB'],
  ])('size %j reads %s', (bytes, text) => {
    expect(pickerSizeText(bytes)).toBe(text)
  })
})
