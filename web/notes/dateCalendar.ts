// The date field's calendar: the cells of its three views and the placement
// of its panel next to the text box. Pure functions.
import { formatDateParts } from '../photos'

/** How many date calendars are open: their keys come before the workspace's. */
let openCalendars = 0
export const calendarOpened = () => void (openCalendars += 1)
export const calendarClosed = () => void (openCalendars = Math.max(0, openCalendars - 1))
export const anyCalendarOpen = () => openCalendars > 0

export const CALENDAR_PAGE = 12
export const CALENDAR_MIN_YEAR = 1900
export const CALENDAR_MAX_YEAR = 2100
export const CALENDAR_LAST_PAGE_START = 2089
export const PANEL_WIDTH = 268
export const PANEL_GAP = 8
export const PANEL_MARGIN = 12
export const PANEL_ASSUMED_HEIGHT = 344
export const WEEKDAY_LABELS = ['一', '二', '三', '四', '五', '六', '日'] as const

export interface DayCell {
  year: number
  month: number
  day: number
  text: string
  outside: boolean
}

/** 42 days from the Monday on or before the first of the month. */
export function dayCells(year: number, month: number): DayCell[] {
  const first = new Date(year, month - 1, 1)
  first.setFullYear(year) // years below 100 are not shifted to the 1900s
  const back = (first.getDay() + 6) % 7
  const cells: DayCell[] = []
  for (let i = 0; i < 42; i++) {
    const d = new Date(first.getTime())
    d.setDate(1 - back + i)
    const y = d.getFullYear()
    const m = d.getMonth() + 1
    const day = d.getDate()
    cells.push({ year: y, month: m, day, text: formatDateParts(y, m, day), outside: m !== month || y !== year })
  }
  return cells
}

export function shiftMonth(year: number, month: number, delta: number): { year: number; month: number } {
  const index = year * 12 + (month - 1) + delta
  return { year: Math.floor(index / 12), month: (index % 12) + 1 }
}

export function clampYear(year: number, lo = CALENDAR_MIN_YEAR, hi = CALENDAR_MAX_YEAR): number {
  return Math.min(hi, Math.max(lo, year))
}

/** First year of the page of 12 that holds the year: 1900 … 2089. */
export function yearPageStart(year: number): number {
  return Math.min(CALENDAR_LAST_PAGE_START, Math.max(CALENDAR_MIN_YEAR, Math.floor(year / CALENDAR_PAGE) * CALENDAR_PAGE))
}

export function yearPage(start: number): number[] {
  return Array.from({ length: CALENDAR_PAGE }, (_, i) => start + i)
}

export function todayText(now = new Date()): string {
  return formatDateParts(now.getFullYear(), now.getMonth() + 1, now.getDate())
}

export interface BoxRect {
  left: number
  top: number
  bottom: number
}

/** Below the box, or above it near the bottom, or 12 px from the bottom when neither fits. */
export function placePanel(box: BoxRect, winWidth: number, winHeight: number, panelHeight = PANEL_ASSUMED_HEIGHT) {
  const left = Math.max(PANEL_MARGIN, Math.min(box.left, winWidth - PANEL_WIDTH - PANEL_MARGIN))
  let top = box.bottom + PANEL_GAP
  if (top + panelHeight > winHeight - PANEL_MARGIN) {
    const above = box.top - PANEL_GAP - panelHeight
    top = above >= PANEL_MARGIN ? above : Math.max(PANEL_MARGIN, winHeight - panelHeight - PANEL_MARGIN)
  }
  return { left: Math.round(left), top: Math.round(top) }
}
