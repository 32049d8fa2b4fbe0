import { describe, expect, it } from 'vitest'
import { dayCells, placePanel, shiftMonth, yearPage, yearPageStart } from './dateCalendar'

describe('calendar', () => {
  it('weeks start on Monday and span 42 days', () => {
    const jan = dayCells(2026, 1) // 1 January 2026 is a Thursday
    expect(jan).toHaveLength(42)
    expect(jan[0]).toMatchObject({ text: '2025-12-29', outside: true })
    expect(jan[3]).toMatchObject({ text: '2026-01-01', outside: false })
    expect(jan[41].text).toBe('2026-02-08')
    expect(dayCells(2024, 4)[0].text).toBe('2024-04-01') // a Monday starts the grid itself
    expect(dayCells(2024, 2).filter((c) => !c.outside)).toHaveLength(29)
  })

  it('months roll over the year; year pages stop at 1900 and 2089', () => {
    expect(shiftMonth(2026, 1, -1)).toEqual({ year: 2025, month: 12 })
    expect(shiftMonth(2025, 12, 1)).toEqual({ year: 2026, month: 1 })
    expect([yearPageStart(2026), yearPageStart(1800), yearPageStart(1911), yearPageStart(2100)]).toEqual([2016, 1900, 1908, 2089])
    expect(yearPage(2089).at(-1)).toBe(2100)
  })

  it.each([
    ['below the box', { left: 100, top: 100, bottom: 130 }, { left: 100, top: 138 }],
    ['kept inside on the right', { left: 950, top: 100, bottom: 130 }, { left: 720, top: 138 }],
    ['never left of the margin', { left: -30, top: 100, bottom: 130 }, { left: 12, top: 138 }],
    ['above near the bottom', { left: 100, top: 700, bottom: 730 }, { left: 100, top: 348 }],
    ['12 px from the bottom when neither fits', { left: 100, top: 300, bottom: 330 }, { left: 100, top: 244 }],
  ])('panel %s', (_n, box, place) => {
    const height = _n.startsWith('12 px') ? 600 : 800
    expect(placePanel(box, 1000, height)).toEqual(place)
  })
})
