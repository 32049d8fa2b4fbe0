import { describe, expect, it } from 'vitest'
import {
  caretAfterDigits,
  cleanDateText,
  daysInMonth,
  formatDateParts,
  isDateLikeText,
  maskDateInput,
  normaliseDateText,
  parseDateText,
  validateDateText,
} from './dateText'

const RANGE = (t: string) => `「${t}」不是有效日期（月份 1-12，日期不能超过当月天数）`
const NOT_DATE = (t: string) => `「${t}」不是日期，这里只能按 2026-01-10 填写`
const INCOMPLETE = '日期不完整，请按 2026-01-10 填写'

describe('normalising and validating', () => {
  it.each([
    // input, normalised, kind, value, error
    ['', '', 'empty', '', ''],
    ['2024-3-5', '2024-03-05', 'ok', '2024-03-05', ''],
    ['20240315', '2024-03-15', 'ok', '2024-03-15', ''],
    ['2024年3月5日', '2024-03-05', 'ok', '2024-03-05', ''],
    ['2024/3/5', '2024-03-05', 'ok', '2024-03-05', ''],
    ['2024 - 3 - 5', '2024-03-05', 'ok', '2024-03-05', ''],
    ['2024.03.15', '2024-03-15', 'ok', '2024-03-15', ''],
    ['2024年3月', '2024-3-', 'incomplete', '', INCOMPLETE],
    ['2024', '2024', 'incomplete', '', INCOMPLETE],
    ['24-3-5', '24-3-5', 'incomplete', '', INCOMPLETE],
    ['2024-3', '2024-3', 'incomplete', '', INCOMPLETE],
    ['2024-3-5-1', '2024-3-5', 'incomplete', '', INCOMPLETE],
    ['2024-02-30', '2024-02-30', 'invalid', '', RANGE('2024-02-30')],
    ['2024-13', '2024-13', 'invalid', '', RANGE('2024-13')],
    ['20241301', '2024-13-01', 'invalid', '', RANGE('20241301')],
    ['0999-01-01', '0999-01-01', 'invalid', '', RANGE('0999-01-01')],
    ['2024x3', '2024x3', 'invalid', '', NOT_DATE('2024x3')],
    ['１２', '１２', 'invalid', '', NOT_DATE('１２')],
    ['2000-02-29', '2000-02-29', 'ok', '2000-02-29', ''],
    ['1900-02-29', '1900-02-29', 'invalid', '', RANGE('1900-02-29')],
    ['2023-02-29', '2023-02-29', 'invalid', '', RANGE('2023-02-29')],
    ['2024-02-29', '2024-02-29', 'ok', '2024-02-29', ''],
  ])('%j', (input, normalised, kind, value, error) => {
    expect(normaliseDateText(input)).toBe(normalised)
    const v = validateDateText(input)
    expect(v).toEqual({ ok: kind === 'ok' || kind === 'empty', kind, error, value })
  })

  it('trims before judging and quotes the trimmed text', () => {
    expect(validateDateText('  2024-3-5 \u3000')).toMatchObject({ kind: 'ok', value: '2024-03-05' })
    expect(validateDateText(' 2024x ').error).toBe(NOT_DATE('2024x'))
  })

  it('never throws on values that are not text', () => {
    for (const v of [null, undefined, 20240315, {}, [], true]) {
      expect(() => validateDateText(v)).not.toThrow()
      expect(() => cleanDateText(v)).not.toThrow()
      expect(() => maskDateInput(v as never)).not.toThrow()
    }
    expect(validateDateText(null).kind).toBe('empty')
    expect(validateDateText(20240315).value).toBe('2024-03-15')
    expect(cleanDateText(undefined)).toBe('')
  })

  it('cleanDateText keeps partial dates as typed', () => {
    expect(cleanDateText('  2024-3- ')).toBe('2024-3-')
    expect(cleanDateText(' 2024/3/5 ')).toBe('2024-03-05')
    expect(cleanDateText('春天')).toBe('春天')
  })
})

describe('parsing', () => {
  it.each([
    ['2024年3月5日', { year: 2024, month: 3, day: 5 }],
    ['20240315', { year: 2024, month: 3, day: 15 }],
    ['2024-3', null],
    ['202403150', null],
    ['10000-01-01', null],
    ['9999-12-31', { year: 9999, month: 12, day: 31 }],
    ['1000-01-01', { year: 1000, month: 1, day: 1 }],
    ['2024-011-01', null],
    ['２０２４-1-1', null],
  ])('%s', (text, parsed) => {
    expect(parseDateText(text)).toEqual(parsed)
  })

  it('date-like means ASCII digits, whitespace and the date marks only', () => {
    expect(isDateLikeText('2024年3月5日')).toBe(true)
    expect(isDateLikeText('2024\t3 5')).toBe(true)
    expect(isDateLikeText('')).toBe(false)
    expect(isDateLikeText('2024-3-5号')).toBe(false)
    expect(isDateLikeText('٢٠٢٤')).toBe(false)
  })

  it('month lengths', () => {
    expect([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12].map((m) => daysInMonth(2023, m))).toEqual([
      31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
    ])
    expect([daysInMonth(2000, 2), daysInMonth(1900, 2), daysInMonth(2024, 2)]).toEqual([29, 28, 29])
    expect([daysInMonth(2024, 0), daysInMonth(2024, 13)]).toEqual([0, 0])
  })

  it('formats parts with padding, month and day optional', () => {
    expect(formatDateParts(2024)).toBe('2024')
    expect(formatDateParts(2024, 3)).toBe('2024-03')
    expect(formatDateParts(2024, 3, 5)).toBe('2024-03-05')
  })
})

describe('masking', () => {
  it.each([
    ['2024', '2024'],
    ['20245', '2024-5'],
    ['2024-', '2024'],
    ['2024-3-', '2024-3-'],
    ['2024-12-', '2024-12'],
    ['2024年3月', '2024-3-'],
    ['2024年3月5日', '2024-3-5'],
    ['2024--3', '2024-3'],
    ['2024-3-15-9', '2024-3-15'],
    ['abc2024', '2024'],
    ['20240315', '2024-03-15'],
    ['202403159', '2024-03-15'],
    ['-2024', '2024'],
    ['', ''],
  ])('%s → %s', (input, text) => {
    expect(maskDateInput(input).text).toBe(text)
  })

  it('keeps the caret behind the same digit', () => {
    expect(maskDateInput('20245')).toEqual({ text: '2024-5', caret: 6 })
    // a digit typed in the middle of the year: caret after the third digit
    expect(maskDateInput('20924-3', 3)).toEqual({ text: '2092-4-3', caret: 3 })
    // the caret after the fifth digit lands behind the month digit, past the dash
    expect(maskDateInput('202403', 5)).toEqual({ text: '2024-03', caret: 6 })
    // a trailing dash puts the caret at the end
    expect(maskDateInput('2024-3-', 2)).toEqual({ text: '2024-3-', caret: 7 })
    // out-of-range carets are clamped
    expect(maskDateInput('2024', -5).caret).toBe(0)
    expect(maskDateInput('2024', 99).caret).toBe(4)
  })

  it('caretAfterDigits', () => {
    expect(caretAfterDigits('2024-3-5', 0)).toBe(0)
    expect(caretAfterDigits('2024-3-5', 4)).toBe(4)
    expect(caretAfterDigits('2024-3-5', 5)).toBe(6)
    expect(caretAfterDigits('2024-3-5', 9)).toBe(8)
  })
})
