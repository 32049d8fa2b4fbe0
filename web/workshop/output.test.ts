import { describe, expect, it } from 'vitest'
import { formatWorkshopSize, itemStatusText, outputFormatOf, outputSizeOf, outputSpecLabel } from './output'
import { workshopContentTag } from './identity'
import { makeItem } from './testing/workshopTestItems'

describe('outputSizeOf', () => {
  it.each([
    { name: '1:1 on 3000×2000', w: 3000, h: 2000, crop: '1:1', longEdge: 0, out: [1080, 1080] },
    { name: '1:1 on 600×900', w: 600, h: 900, crop: '1:1', longEdge: 0, out: [600, 600] },
    { name: 'cap 1080 on 4000×3000', w: 4000, h: 3000, crop: 'original', longEdge: 1080, out: [1080, 810] },
    { name: '16:9 on 1000×1000', w: 1000, h: 1000, crop: '16:9', longEdge: 0, out: [1000, 563] },
    { name: 'no cap, no preset', w: 4000, h: 3000, crop: 'original', longEdge: 0, out: [4000, 3000] },
    { name: 'unknown preset reads as original', w: 400, h: 300, crop: '5:4', longEdge: 0, out: [400, 300] },
  ])('$name → $out', ({ w, h, crop, longEdge, out }) => {
    const item = makeItem({ width: w, height: h })
    item.settings.crop = crop as any
    item.settings.output.longEdge = longEdge
    const size = outputSizeOf(item)
    expect([size.width, size.height]).toEqual(out)
  })

  it('turns with the rotation and follows the crop rectangle', () => {
    const item = makeItem({ width: 4000, height: 3000 })
    item.settings.rotate = 90
    item.settings.cropRect = { x: 0, y: 0, w: 0.5, h: 0.5 }
    expect(outputSizeOf(item)).toMatchObject({ width: 1500, height: 2000, orientedWidth: 3000, orientedHeight: 4000 })
  })
})

describe('outputFormatOf', () => {
  it.each([
    { name: 'a.GIF', edit: false, out: { ext: 'gif', mime: 'image/gif', converted: false } },
    { name: 'a.gif', edit: true, out: { ext: 'png', mime: 'image/png', converted: true } },
    { name: 'a.jpeg', edit: true, out: { ext: 'jpg', mime: 'image/jpeg', converted: false } },
    { name: 'noext', edit: false, out: { ext: 'jpg', mime: 'image/jpeg' } },
    { name: 'a.webp', edit: true, out: { ext: 'webp', mime: 'image/webp' } },
  ])('$name (edited $edit)', ({ name, edit, out }) => {
    const item = makeItem({ name })
    if (edit) item.settings.crop = '1:1'
    expect(outputFormatOf(item)).toMatchObject({ value: 'original', original: true, ...out })
  })

  it('a chosen format wins', () => {
    const item = makeItem({ name: 'a.gif' })
    item.settings.output.format = 'webp'
    expect(outputFormatOf(item)).toMatchObject({ value: 'webp', ext: 'webp', mime: 'image/webp' })
    expect(outputSpecLabel(item)).toBe('WebP · 80%')
  })
})

describe('texts', () => {
  it.each([
    [0, '0 KB'],
    [512, '512 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.00 MB'],
  ])('formatWorkshopSize(%s) = %s', (n, text) => expect(formatWorkshopSize(n)).toBe(text))

  it('status text names the first state that applies', () => {
    const item = makeItem({ width: 400, height: 300 })
    expect(itemStatusText(item)).toBe('输出 400×300 · 还没处理')
    item.settings.flipY = true
    expect(itemStatusText(item)).toBe('输出 400×300 · 已编辑，尚未保存')
    item.stashed = true
    expect(itemStatusText(item)).toBe('输出 400×300 · 修改已暂存，尚未导出')
  })
})

describe('workshopContentTag', () => {
  it.each([
    ['abc', 'tools_1a47e90b_3'],
    ['', 'tools_811c9dc5_0'],
  ])('%j → %s', (text, tag) => expect(workshopContentTag(new TextEncoder().encode(text))).toBe(tag))

  it('writes the length in hexadecimal', () => {
    expect(workshopContentTag(new Uint8Array(255))).toMatch(/_ff$/)
  })
})
