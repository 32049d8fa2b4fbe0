import { describe, expect, it } from 'vitest'
import {
  buildLibraryHashIndex,
  collageFileName,
  defaultAlbumChoice,
  defaultExportRoute,
  exportFileName,
  exportSummaryToast,
  libraryFileName,
  pathSeparatorOf,
  targetAlbumIdsOf,
  type WrittenItem,
} from './outputNames'

const jpg = { ext: 'jpg' }

describe('file names of one export or save', () => {
  it.each([
    { what: 'a.png and a.jpg as JPG are unique ignoring case', names: ['a.png', 'a.jpg', 'A.webp'], out: ['a.jpg', 'a_1.jpg', 'A_2.jpg'] },
    { what: 'no name and a bare extension fall back to "image"', names: ['', '.jpg'], out: ['image.jpg', 'image_1.jpg'] },
    { what: 'only the last extension goes', names: ['trip.2024.png'], out: ['trip.2024.jpg'] },
    { what: 'a path-like name stays one name inside the folder', names: ['../evil', 'a/b.png'], out: ['_evil.jpg', 'a_b.jpg'] },
  ])('exportFileName: $what', ({ names, out }) => {
    const used = new Set<string>()
    expect(names.map((name) => exportFileName({ name }, jpg, used))).toEqual(out)
    for (const n of out) expect(n.includes('/')).toBe(false)
  })

  it.each([
    { names: ['photo.jpg'], out: ['photo_edited.jpg'] },
    { names: ['photo.jpg', 'photo.png'], out: ['photo_edited.jpg', 'photo_edited_1.jpg'] },
    { names: ['Photo.jpg', 'photo.jpg', 'PHOTO.webp'], out: ['Photo_edited.jpg', 'photo_edited_1.jpg', 'PHOTO_edited_2.jpg'] },
    { names: [''], out: ['image_edited.jpg'] },
  ])('libraryFileName $names → $out', ({ names, out }) => {
    const used = new Set<string>()
    expect(names.map((name) => libraryFileName({ name }, jpg, used))).toEqual(out)
  })

  it('collage names carry the local date and time', () => {
    expect(collageFileName('png', new Date(2024, 0, 5, 7, 8, 9))).toBe('拼图_20240105_070809.png')
  })

  it.each([
    ['/home/u/out', '/'],
    ['C:\\out', '\\'],
    ['/home/u/a\\b', '\\'],
  ])('pathSeparatorOf %s', (folder, sep) => expect(pathSeparatorOf(folder)).toBe(sep))
})

describe('export summary', () => {
  const w = (label: string, stripped = false, original = false, converted = false): WrittenItem => ({
    desc: { label, original, converted },
    stripped,
  })
  it.each([
    { what: 'one format', written: [w('JPG'), w('JPG')], c: {}, text: '已导出 2 张图片（JPG）' },
    { what: 'several formats', written: [w('JPG'), w('PNG')], c: {}, text: '已导出 2 张图片（按每张设置）' },
    { what: 'converted original', written: [w('原始', false, true, true)], c: {}, text: '已导出 1 张图片（原始 · 已转 PNG）' },
    {
      what: 'overwrites, copies and failures',
      written: [w('原始', false, true)],
      c: { overwritten: 1, copied: 2, failed: 3 },
      text: '已导出 1 张图片（原始），覆盖 1 张同名文件，2 张另存为副本，3 张失败',
    },
    { what: 'all stripped', written: [w('JPG', true)], c: {}, text: '已导出 1 张图片（JPG），已清除位置与设备信息' },
    { what: 'some stripped', written: [w('JPG', true), w('JPG')], c: {}, text: '已导出 2 张图片（JPG），其中 1 张已清除位置与设备信息' },
    { what: 'nothing written', written: [], c: { failed: 2 }, text: '没有图片导出成功，请检查控制台' },
  ])('$what', ({ written, c, text }) => {
    expect(exportSummaryToast(written, { overwritten: 0, copied: 0, failed: 0, ...c })).toBe(text)
  })
})

describe('album choice of a library save', () => {
  const albums = [{ id: 1 }, { id: 2 }, { id: 3 }, { id: 4 }]
  it.each([
    { what: 'keeps its own ticked albums', item: [1, 2], chosen: [1, 2], offered: [1, 2], out: [1, 2] },
    { what: 'an own album unticked is left', item: [1, 2], chosen: [2], offered: [1, 2], out: [2] },
    { what: 'an album offered for another item is not given', item: [1], chosen: [1, 2], offered: [1, 2], out: [1] },
    { what: 'an album ticked in addition is given', item: [1], chosen: [1, 3], offered: [1, 2], out: [1, 3] },
    { what: 'a deleted album is dropped', item: [1, 9], chosen: [1, 9, 8], offered: [1, 9], out: [1] },
    { what: 'ids as text count as numbers', item: ['2'], chosen: ['2', '4'], offered: ['2'], out: [2, 4] },
  ])('targetAlbumIdsOf: $what', ({ item, chosen, offered, out }) => {
    expect(targetAlbumIdsOf({ sourceAlbumIds: item }, { albumIds: chosen, sourceAlbumIds: offered }, albums)).toEqual(out)
  })

  it('the default choice is the union of the items’ existing albums in order of first appearance', () => {
    expect(defaultAlbumChoice([{ sourceAlbumIds: [3, 9] }, { sourceAlbumIds: [1, 3] }], albums)).toEqual([3, 1])
  })

  it.each([
    { ids: [null, null], collage: false, route: 'library' },
    { ids: [5, 6], collage: false, route: 'disk' },
    { ids: [5, null], collage: false, route: 'both' },
    { ids: [5, 6], collage: true, route: 'library' },
  ])('defaultExportRoute $ids collage=$collage → $route', ({ ids, collage, route }) => {
    expect(defaultExportRoute(ids.map((sourcePhotoId) => ({ sourcePhotoId })), collage)).toBe(route)
  })
})

describe('library hash index', () => {
  it('keeps the lowest numeric id per hash and leaves out photos without a hash', () => {
    const index = buildLibraryHashIndex([
      { id: 7, hash: 'h1' },
      { id: 3, hash: 'h1' },
      { id: 'x', hash: 'h2' },
      { id: 9, hash: 'h2' },
      { id: 4, hash: '' },
    ])
    expect(index.byHash.get('h1')?.id).toBe(3)
    expect(index.byHash.get('h2')?.id).toBe(9)
    expect(index.byHash.has('')).toBe(false)
    expect([...index.byId.keys()].sort()).toEqual([3, 4, 7, 9])
  })
})
