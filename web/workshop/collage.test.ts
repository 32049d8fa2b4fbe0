import { describe, expect, it } from 'vitest'
import { collageGeometry, collageItemsOf, collageOutputOf, drawCover } from './collage'

describe('collage sizes', () => {
  it.each([
    { layout: '2x1', cap: 1080, size: [1080, 540], gap: 7.2 },
    { layout: '2x1', cap: 0, size: [2400, 1200], gap: 16 },
    { layout: '1x2', cap: 2048, size: [1024, 2048], gap: 13.653333 },
    { layout: '2x2', cap: 1080, size: [1080, 1080], gap: 8.64 },
    { layout: '3x3', cap: 0, size: [2400, 1200], gap: 16 },
  ])('$layout with cap $cap → $size, gap $gap', ({ layout, cap, size, gap }) => {
    const g = collageGeometry({ layout, gap: 16 }, cap)
    expect([g.width, g.height]).toEqual(size)
    expect(g.gap).toBeCloseTo(gap, 6)
    expect(g.cellWidth * g.cols + g.gap * (g.cols - 1)).toBeCloseTo(g.width, 6)
  })

  it.each([
    [-5, 0],
    [90, 60],
  ])('a gap of %d is drawn as %d', (gap, drawn) => {
    expect(collageGeometry({ layout: '2x1', gap }, 0).gap).toBe(drawn)
  })

  it('takes as many items as the layout has cells', () => {
    expect(collageItemsOf([1, 2, 3, 4, 5], '2x2')).toEqual([1, 2, 3, 4])
    expect(collageItemsOf([1, 2, 3], '1x2')).toEqual([1, 2])
  })

  it('stores "original" as JPEG', () => {
    expect(collageOutputOf({ format: 'original', quality: 0.5 }).format).toBe('jpeg')
  })
})

describe('drawCover', () => {
  it.each([
    { what: 'wide image into a square', img: [400, 200], rect: [10, 20, 100, 100], draw: [-40, 20, 200, 100] },
    { what: 'tall image into a wide cell', img: [100, 400], rect: [0, 0, 200, 100], draw: [0, -350, 200, 800] },
  ])('$what is scaled to cover, centred and clipped', ({ img, rect, draw }) => {
    const calls: unknown[][] = []
    const ctx = {
      save: () => calls.push(['save']),
      restore: () => calls.push(['restore']),
      beginPath: () => undefined,
      rect: (...a: number[]) => calls.push(['rect', ...a]),
      clip: () => calls.push(['clip']),
      drawImage: (_img: unknown, ...a: number[]) => calls.push(['draw', ...a]),
    }
    drawCover(ctx, { width: img[0], height: img[1] } as any, rect[0], rect[1], rect[2], rect[3])
    expect(calls).toEqual([['save'], ['rect', ...rect], ['clip'], ['draw', ...draw], ['restore']])
  })
})
