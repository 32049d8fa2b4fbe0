// Date texts of photo notes: reading, masking, normalising and validating the
// free text a user types for a date. The canonical form is YYYY-MM-DD; while
// typing, a year or a year and a month are masked into the same shape. Every
// place that shows, saves or searches a note date goes through these
// functions, so a date reads the same everywhere. None of them throws.

export const DATE_GROUP_LENGTHS = [4, 2, 2] as const
export const DATE_SEPARATORS = ['/', '-', '.', ' ', '年', '月', '日'] as const
export const DATE_EXAMPLE = '2026-01-10'

export interface ParsedDate {
  year: number
  month: number
  day: number
}

export type DateValidationKind = 'empty' | 'invalid' | 'incomplete' | 'ok'

export interface DateValidation {
  ok: boolean
  kind: DateValidationKind
  error: string
  value: string
}

export interface MaskedDate {
  text: string
  caret: number
}

// Only ASCII digits count; whitespace is what String.prototype.trim removes.
const DATE_LIKE = /^[0-9\s./\-年月日]+$/
const NON_DIGITS = /[^0-9]+/
const SEPARATOR_SET: ReadonlySet<string> = new Set(DATE_SEPARATORS)

const isDigit = (ch: string) => ch >= '0' && ch <= '9'

function asText(value: unknown): string {
  if (value === null || value === undefined) return ''
  return typeof value === 'string' ? value : String(value)
}

function digitGroups(text: string): string[] {
  return text.split(NON_DIGITS).filter(Boolean)
}

export function isDateLikeText(value: unknown): boolean {
  const text = asText(value)
  return text.length > 0 && DATE_LIKE.test(text)
}

export function daysInMonth(year: number, month: number): number {
  const y = Number(year)
  const m = Number(month)
  if (!Number.isInteger(m) || m < 1 || m > 12) return 0
  if (m === 2) return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0 ? 29 : 28
  return [4, 6, 9, 11].includes(m) ? 30 : 31
}

function inRange(year: number, month: number, day: number): boolean {
  return year >= 1000 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month)
}

function isCompleteShape(parts: string[]): boolean {
  if (parts.length === 1) return parts[0].length === 8
  return parts.length === 3 && parts[0].length === 4 && parts[1].length <= 2 && parts[2].length <= 2
}

export function parseDateText(value: unknown): ParsedDate | null {
  const text = asText(value).trim()
  if (!text || !isDateLikeText(text)) return null
  const parts = digitGroups(text)
  if (!isCompleteShape(parts)) return null
  const [year, month, day] =
    parts.length === 1
      ? [Number(parts[0].slice(0, 4)), Number(parts[0].slice(4, 6)), Number(parts[0].slice(6, 8))]
      : parts.map(Number)
  return inRange(year, month, day) ? { year, month, day } : null
}

const pad2 = (v: unknown) => asText(v).padStart(2, '0')
const given = (v: unknown) => v !== undefined && v !== null && v !== ''

export function formatDateParts(year: unknown, month?: unknown, day?: unknown): string {
  let text = asText(year)
  if (given(month)) {
    text += '-' + pad2(month)
    if (given(day)) text += '-' + pad2(day)
  }
  return text
}

export function caretAfterDigits(value: unknown, n: number): number {
  const text = asText(value)
  if (!(n > 0)) return 0
  let seen = 0
  for (let i = 0; i < text.length; i++) {
    if (isDigit(text[i]) && ++seen === n) return i + 1
  }
  return text.length
}

export function maskDateInput(value: unknown, caret?: number): MaskedDate {
  const input = asText(value)
  const at = Number.isFinite(caret) ? Math.min(Math.max(Math.trunc(caret as number), 0), input.length) : input.length
  const groups = ['', '', '']
  let current = 0
  for (const ch of input) {
    if (isDigit(ch)) {
      while (current < 3 && groups[current].length >= DATE_GROUP_LENGTHS[current]) current++
      if (current < 3) groups[current] += ch
    } else if (SEPARATOR_SET.has(ch)) {
      if (current < 3 && groups[current]) current++
    }
  }
  let text = groups.filter(Boolean).join('-')
  const last = input.slice(-1)
  const before = groups[current - 1]
  const endedShort =
    SEPARATOR_SET.has(last) &&
    (current === 1 || current === 2) &&
    before.length > 0 &&
    before.length < DATE_GROUP_LENGTHS[current - 1]
  if (endedShort) {
    text += '-'
    return { text, caret: text.length }
  }
  let digitsBefore = 0
  for (let i = 0; i < at; i++) if (isDigit(input[i])) digitsBefore++
  return { text, caret: caretAfterDigits(text, digitsBefore) }
}

export function normaliseDateText(value: unknown): string {
  const text = asText(value)
  const parsed = parseDateText(text)
  if (parsed) return formatDateParts(parsed.year, parsed.month, parsed.day)
  if (isDateLikeText(text)) return maskDateInput(text).text
  return text
}

export function cleanDateText(value: unknown): string {
  const text = asText(value).trim()
  return text ? normaliseDateText(text) : ''
}

const result = (kind: DateValidationKind, error = '', value = ''): DateValidation => ({
  ok: kind === 'ok' || kind === 'empty',
  kind,
  error,
  value,
})

export function validateDateText(value: unknown): DateValidation {
  const text = asText(value).trim()
  if (!text) return result('empty')
  if (!isDateLikeText(text)) return result('invalid', `「${text}」不是日期，这里只能按 ${DATE_EXAMPLE} 填写`)
  const rangeError = result('invalid', `「${text}」不是有效日期（月份 1-12，日期不能超过当月天数）`)
  const parts = digitGroups(text)
  if (parts.length === 1 && parts[0].length === 8) {
    const p = parts[0]
    const month = Number(p.slice(4, 6))
    const day = Number(p.slice(6, 8))
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(Number(p.slice(0, 4)), month)) return rangeError
  } else {
    const [year, month, day] = parts.map(Number)
    if (parts.length >= 2 && (month < 1 || month > 12)) return rangeError
    if (parts.length >= 3 && (day < 1 || day > daysInMonth(year, month))) return rangeError
  }
  if (!isCompleteShape(parts)) return result('incomplete', `日期不完整，请按 ${DATE_EXAMPLE} 填写`)
  const parsed = parseDateText(text)
  if (!parsed) return rangeError
  return result('ok', '', formatDateParts(parsed.year, parsed.month, parsed.day))
}
