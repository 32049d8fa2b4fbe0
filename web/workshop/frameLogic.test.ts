import { describe, expect, it } from 'vitest'
import { activeAfterRemoval, drawerWidthFor, immersiveScope, importSummaryText, workshopKeyAction, type KeyState } from './frameLogic'
import { imageSizeOf } from './imageSize'
import { makeItem } from './testing/workshopTestItems'

describe('importSummaryText', () => {
  it.each([
    [{ added: 0, listDuplicates: 1, unreadable: 0, inLibrary: 0 }, '这 1 张照片已经在当前列表里了，没有重复添加'],
    [{ added: 2, listDuplicates: 1, unreadable: 1, inLibrary: 1 }, '已导入 2 张，跳过 1 张列表内重复，1 张无法解析，其中 1 张相册里已有，导出时会另存为新照片'],
    [{ added: 3, listDuplicates: 0, unreadable: 0, inLibrary: 2 }, '已导入 3 张，其中 2 张相册里已有，导出时会另存为新照片'],
    [{ added: 3, listDuplicates: 0, unreadable: 0, inLibrary: 0 }, ''],
    [{ added: 0, listDuplicates: 0, unreadable: 2, inLibrary: 0 }, '已导入 0 张，2 张无法解析'],
  ])('%j', (counts, text) => expect(importSummaryText(counts)).toBe(text))
})

describe('activeAfterRemoval', () => {
  const list = ['a', 'b', 'c', 'd'].map((id) => ({ id }))
  it.each([
    [['b'], 'b', 'c'],
    [['d'], 'd', 'c'],
    [['b', 'c'], 'c', 'd'],
    [['c', 'd'], 'c', 'b'],
    [['a'], 'c', 'c'],
    [['a', 'b', 'c', 'd'], 'a', ''],
  ])('removing %j with %s active → %s', (removed, active, next) =>
    expect(activeAfterRemoval(list, new Set(removed), active)).toBe(next))
})

describe('immersiveScope', () => {
  const items = [makeItem({ id: 'a', selected: true }), makeItem({ id: 'b' }), makeItem({ id: 'c', selected: true })]
  it.each([
    ['b', ['c', 'x'], ['b', 'c']],
    ['c', ['a', 'c'], ['a', 'c']],
    ['a', null, ['a', 'c']],
    ['b', null, ['b']],
  ])('%s with %j → %j', (id, ids, scope) => expect(immersiveScope(items, id, ids)).toEqual(scope))
})

describe('workshopKeyAction', () => {
  const base: KeyState = { printing: false, layerOpen: false, dialogOpen: false, immersive: true, cropTool: false, hasItems: true }
  const input = { tagName: 'INPUT', type: 'text' }
  const slider = { tagName: 'INPUT', type: 'range' }
  it.each([
    [{ key: 'z', ctrlKey: true, target: input }, {}, { kind: 'undo' }],
    [{ key: 'z', ctrlKey: true }, { layerOpen: true }, null],
    [{ key: 'Escape' }, { layerOpen: true }, { kind: 'escape-layer' }],
    [{ key: 'Escape' }, {}, { kind: 'exit-immersive' }],
    [{ key: '3' }, {}, { kind: 'tool', tool: 'watermark' }],
    [{ key: '3', target: input }, {}, null],
    [{ key: 'ArrowRight', target: slider }, {}, { kind: 'step', delta: 1 }],
    [{ key: '0' }, { cropTool: true }, { kind: 'reset-crop' }],
    [{ key: '0' }, {}, null],
    [{ key: 's', ctrlKey: true }, {}, { kind: 'stash' }],
    [{ key: 'a', ctrlKey: true }, {}, null],
    [{ key: 'a', ctrlKey: true }, { immersive: false }, { kind: 'select-all' }],
    [{ key: 'a', ctrlKey: true }, { immersive: false, hasItems: false }, null],
    [{ key: 'z', ctrlKey: true }, { printing: true }, null],
  ])('%j in %j', (e, s, action) => expect(workshopKeyAction(e as any, { ...base, ...s })).toEqual(action))
})

describe('drawerWidthFor', () => {
  it.each([
    [1280, 348],
    [1180, 306],
    [940, 272],
  ])('%i → %i', (w, d) => expect(drawerWidthFor(w)).toBe(d))
})

describe('imageSizeOf', () => {
  const jpeg = (orientation: number) => {
    const exif = [0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0]
    return new Uint8Array([0xff, 0xd8, 0xff, 0xe1, 0, exif.length + 2, ...exif, 0xff, 0xc0, 0, 11, 8, 0x0b, 0xb8, 0x0f, 0xa0, 1, 1, 0x11, 0, 0xff, 0xda])
  }
  it.each([
    [1, { width: 4000, height: 3000 }],
    [6, { width: 3000, height: 4000 }],
  ])('JPEG with orientation %i', (o, size) => expect(imageSizeOf(jpeg(o))).toEqual(size))

  it('PNG and GIF headers', () => {
    const png = new Uint8Array(32)
    png.set([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 2, 0, 0, 0, 1, 0])
    expect(imageSizeOf(png)).toEqual({ width: 512, height: 256 })
    const gif = new Uint8Array(32)
    gif.set([71, 73, 70, 56, 57, 97, 10, 0, 20, 0])
    expect(imageSizeOf(gif)).toEqual({ width: 10, height: 20 })
    expect(imageSizeOf(new Uint8Array(40))).toBeNull()
  })
})

describe('redo keys', () => {
  const s: KeyState = { printing: false, layerOpen: false, dialogOpen: false, immersive: true, cropTool: false, hasItems: true }
  it.each([
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, { kind: 'redo' }],
    [{ key: 'y', ctrlKey: true }, { kind: 'redo' }],
    [{ key: 'y' }, null],
    // the text box editor (a text area) keeps its own redo
    [{ key: 'Z', ctrlKey: true, shiftKey: true, target: { tagName: 'TEXTAREA' } }, null],
    [{ key: 'y', ctrlKey: true, target: { tagName: 'TEXTAREA' } }, null],
    [{ key: 'z', ctrlKey: true, target: { tagName: 'TEXTAREA' } }, { kind: 'undo' }],
  ])('%j', (e, a) => expect(workshopKeyAction(e as any, s)).toEqual(a))
})
