import { describe, expect, it } from 'vitest'
import {
  cropDragChanged,
  cropHandleZone,
  cropHitTest,
  dragCropRect,
  fitStageSize,
  flipCropRect,
  nextRotation,
  rotateCropRect,
  startCropDrag,
} from './crop'
import { fullCropRect } from './model'

const r = { x: 0.1, y: 0.2, w: 0.3, h: 0.4 }
const round = (o: object) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, Math.round(v * 1e6) / 1e6]))

describe('crop remapping', () => {
  it.each([
    ['right', (x: typeof r) => rotateCropRect(x, 90), { x: 0.4, y: 0.1, w: 0.4, h: 0.3 }],
    ['left', (x: typeof r) => rotateCropRect(x, -90), { x: 0.2, y: 0.6, w: 0.4, h: 0.3 }],
    ['flip x', (x: typeof r) => flipCropRect(x, 'x'), { x: 0.6, y: 0.2, w: 0.3, h: 0.4 }],
    ['flip y', (x: typeof r) => flipCropRect(x, 'y'), { x: 0.1, y: 0.4, w: 0.3, h: 0.4 }],
  ])('%s', (_n, fn, out) => expect(round(fn(r))).toEqual(out))

  it('four right turns and two flips come back', () => {
    let x = { ...r }
    for (let i = 0; i < 4; i++) x = rotateCropRect(x, 90)
    x = flipCropRect(flipCropRect(x, 'y'), 'y')
    expect(round(x)).toEqual(r)
  })

  it.each([
    [0, 90, false, false, 90],
    [0, 90, true, false, 270],
    [0, 90, true, true, 90],
    [270, 90, false, false, 0],
    [0, -90, false, true, 90],
  ] as const)('rotation %i turned %i with flips %s/%s → %i', (rot, a, fx, fy, out) => {
    expect(nextRotation(rot, a, fx, fy)).toBe(out)
  })
})

describe('cropHitTest', () => {
  const tol = { tx: 0.02, ty: 0.02 }
  it.each([
    [{ x: 0.1, y: 0.2 }, 'nw'],
    [{ x: 0.4, y: 0.2 }, 'ne'],
    [{ x: 0.4, y: 0.6 }, 'se'],
    [{ x: 0.1, y: 0.6 }, 'sw'],
    [{ x: 0.11, y: 0.4 }, 'w'],
    [{ x: 0.25, y: 0.59 }, 's'],
    [{ x: 0.25, y: 0.4 }, 'move'],
    [{ x: 0.05, y: 0.4 }, 'outside'],
  ] as const)('%j → %s', (p, part) => expect(cropHitTest(p, r, tol)).toBe(part))

  it('handle zone is 18 px clamped to 0.012..0.12', () => {
    expect(cropHandleZone(900, 100)).toEqual({ tx: 0.02, ty: 0.12 })
    expect(cropHandleZone(3000, 150)).toEqual({ tx: 0.012, ty: 0.12 })
  })
})

describe('crop drag', () => {
  const stage = { width: 800, height: 600 }
  const tol = cropHandleZone(stage.width, stage.height)

  it('a click inside a full-image frame changes nothing', () => {
    const full = fullCropRect()
    const drag = startCropDrag({ x: 0.5, y: 0.5 }, full, tol)
    expect(drag).toMatchObject({ mode: 'outside', active: false })
    expect(cropDragChanged(drag, full)).toBe(false)
  })

  it('a drag shorter than 5 px from outside does not start a frame', () => {
    const drag = startCropDrag({ x: 0.02, y: 0.02 }, r, tol)
    expect(dragCropRect(drag, { x: 0.02 + 3 / 800, y: 0.02 + 3 / 600 }, r, stage)).toBeNull()
    expect(drag.active).toBe(false)
    const next = dragCropRect(drag, { x: 0.5, y: 0.5 }, r, stage)
    expect(drag.mode).toBe('new')
    expect(round(next!)).toEqual({ x: 0.02, y: 0.02, w: 0.48, h: 0.48 })
  })

  it('a corner dragged past the opposite corner stops at 0.04', () => {
    const drag = startCropDrag({ x: 0.1, y: 0.2 }, r, tol)
    expect(drag.mode).toBe('nw')
    const next = dragCropRect(drag, { x: 0.9, y: 0.95 }, r, stage)!
    expect(round(next)).toEqual({ x: 0.36, y: 0.56, w: 0.04, h: 0.04 })
  })

  it('a move keeps the size and stays inside the image', () => {
    const drag = startCropDrag({ x: 0.25, y: 0.4 }, r, tol)
    const next = dragCropRect(drag, { x: 0.95, y: 0.4 }, r, stage)!
    expect(round(next)).toEqual({ x: 0.7, y: 0.2, w: 0.3, h: 0.4 })
    expect(cropDragChanged(drag, next)).toBe(true)
  })
})

describe('fitStageSize', () => {
  it.each([
    [1000, 700, 4 / 3, { width: 869, height: 652 }],
    [1000, 700, 1, { width: 652, height: 652 }],
    [1000, 700, 3, { width: 888, height: 296 }],
    [100, 100, 1, { width: 120, height: 120 }],
  ])('host %i×%i aspect %f', (w, h, a, out) => expect(fitStageSize(w, h, a)).toEqual(out))
})
