import { describe, expect, it } from 'vitest'
import { isLightColor, layoutText, quickPanelPosition, splitTextLines, textEditorKey, textFont, textPositionLabel } from './textLayout'

// Every character is 0.6 em wide.
const measure = (font: string, line: string) => Number(/ (\d+)px/.exec(font)![1]) * 0.6 * Array.from(line).length
const text = (over: Record<string, unknown>) => ({ text: 'Hi', size: 4, position: 'br', x: null, y: null, ...over }) as any

describe('layoutText', () => {
  it('shrinks a long single line to fit, never below 8 px, without wrapping', () => {
    const l = layoutText(text({ text: 'x'.repeat(200) }), 1000, 800, measure)!
    expect(l.lines).toHaveLength(1)
    expect(l.fontSize).toBe(8)
    const m = layoutText(text({ text: 'x'.repeat(60) }), 1000, 800, measure)!
    expect(m.fontSize).toBeLessThan(32)
    expect(m.textWidth).toBeLessThanOrEqual(1000 - 2 * 28)
  })

  it('drops blank lines at both ends but keeps inner ones', () => {
    expect(splitTextLines('\r\n  \nA\n\nB\n \n')).toEqual(['A', '', 'B'])
    const a = layoutText(text({ text: '\n\nA\n\nB\n\n' }), 800, 600, measure)
    const b = layoutText(text({ text: 'A\n\nB' }), 800, 600, measure)
    expect(a).toEqual(b)
    expect(a!.blockHeight).toBe(a!.lineHeight * 3)
  })

  it.each([
    ['blank text', text({ text: '  \n ' }), 800, 600],
    ['empty surface', text({}), 0, 600],
  ])('%s has no layout', (_n, t, w, h) => expect(layoutText(t, w, h, measure)).toBeNull())

  it.each([
    ['br', { cx: 800 - 21 - 28.8 / 2, cy: 600 - 21 - 30 / 2 }],
    ['mc', { cx: 400, cy: 300 }],
    ['tl', { cx: 21 + 28.8 / 2, cy: 21 + 30 / 2 }],
  ])('anchor %s', (position, c) => {
    const l = layoutText(text({ position, size: 4 }), 800, 600, measure)!
    expect(l.fontSize).toBe(24)
    expect(l.cx).toBeCloseTo(c.cx)
    expect(l.cy).toBeCloseTo(c.cy)
  })

  it('a free position is clamped inside the margins', () => {
    const l = layoutText(text({ x: 1, y: 0 }), 800, 600, measure)!
    expect(l.free).toBe(true)
    expect(l.right).toBeCloseTo(800 - 21)
    expect(l.top).toBeCloseTo(21)
  })

  it('the font stack names Noto Sans CJK SC before sans-serif', () => {
    expect(textFont(12)).toBe('600 12px system-ui, "PingFang SC", "Microsoft YaHei UI", "Noto Sans CJK SC", sans-serif')
  })
})

describe('text helpers', () => {
  it.each([
    ['#FFFFFF', true],
    ['#FFD166', true],
    ['#4C8DFF', false],
    ['#111114', false],
    ['white', false],
  ])('isLightColor(%s) = %s', (c, out) => expect(isLightColor(c)).toBe(out))

  it.each([
    [null, '未设置'],
    [{ x: 0.2, y: 0.3 }, '自由位置'],
    [{ position: 'tc' }, '上中'],
    [{}, '右下'],
    [{ position: 'zz' }, ''],
  ])('textPositionLabel(%j) = %s', (t, label) => expect(textPositionLabel(t as any)).toBe(label))

  it('quick panel goes below a box near the top and stays inside the stage', () => {
    expect(quickPanelPosition({ left: 700, top: 200, bottom: 240 }, { width: 800, height: 600 })).toEqual({ left: 594, top: 62 })
    expect(quickPanelPosition({ left: -5, top: 50, bottom: 90 }, { width: 800, height: 600 })).toEqual({ left: 8, top: 100 })
  })
})

describe('textEditorKey', () => {
  it.each([
    [{ key: 'Enter' }, 'commit'],
    [{ key: 'Enter', isComposing: true }, null],
    [{ key: 'Enter', keyCode: 229 }, null],
    [{ key: 'Enter', shiftKey: true }, null],
    [{ key: 'Escape' }, 'cancel'],
    [{ key: 'Escape', isComposing: true }, null],
    [{ key: 'a' }, null],
  ])('%j → %s', (e, action) => expect(textEditorKey(e)).toBe(action))
})
