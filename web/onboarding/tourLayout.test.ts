// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest'
import { layoutTour, targetBox } from './tourLayout'

describe('layoutTour', () => {
  const box = (left: number, top: number, width = 40, height = 40) => ({ left, top, width, height })
  it.each([
    // what, viewport, bubble height, target → placement, left, top, width
    ['no target: centred', [1280, 800], null, null, 'center', 480, 305, 320],
    ['no target in a tiny window: kept 16 px inside', [200, 150], 190, null, 'center', 16, 16, 220],
    ['a sidebar item: to its right', [1280, 800], 150, box(10, 100), 'right', 70, 45, 320],
    ['a control at the top: below it', [1280, 800], 150, box(600, 10), 'bottom', 460, 70, 320],
    ['a control at the bottom: above it', [1280, 800], 150, box(600, 740), 'top', 460, 570, 320],
    ['a control at the right edge: to its left', [1280, 800], 150, box(1200, 20), 'left', 860, 16, 320],
    ['a tall control at the right edge: to its left', [1280, 800], 150, box(1200, 10, 40, 780), 'left', 860, 325, 320],
    ['a window too narrow for any side: least overflow (earlier on a tie), clamped', [300, 400], 190, box(20, 20, 260, 360), 'bottom', 16, 194, 268],
  ] as const)('%s', (_what, [W, H], bubbleHeight, target, placement, left, top, width) => {
    const out = layoutTour({ viewportWidth: W, viewportHeight: H, bubbleHeight, target })
    expect(out).toMatchObject({ placement, left, top, width })
    expect(out.left).toBeGreaterThanOrEqual(16)
    expect(out.left + out.width).toBeLessThanOrEqual(Math.max(W - 16, 16 + out.width))
  })

  it.each([
    // the account button under a 40 px title bar: to its left, not under the bar
    ['the account button', box(1200, 52), 'left', 56],
    ['no target', null, 'center', 345],
  ] as const)('below a title bar, %s keeps the bubble in the area under it', (_what, target, placement, top) => {
    const out = layoutTour({ viewportWidth: 1280, viewportHeight: 800, bubbleHeight: 150, target, topInset: 40 })
    expect(out).toMatchObject({ placement, top })
    expect(out.top).toBeGreaterThanOrEqual(40 + 16)
  })

  it('grows the spotlight by 6 px on every side', () => {
    const out = layoutTour({ viewportWidth: 1280, viewportHeight: 800, bubbleHeight: 100, target: box(10.4, 100, 50, 20) })
    expect(out.spotlight).toEqual({ left: 4, top: 94, width: 62, height: 32 })
  })
})

describe('targetBox', () => {
  it('counts a missing element, an invalid selector and an empty box as no target', () => {
    document.body.innerHTML = '<div class="empty"></div>'
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(targetBox(document, '.missing')).toBeNull()
    expect(targetBox(document, '.empty')).toBeNull()
    expect(targetBox(document, '[[bad')).toBeNull()
    expect(warn).toHaveBeenCalledWith('[OnboardingTour] 无效的选择器：', '[[bad')
    warn.mockRestore()
  })
})
