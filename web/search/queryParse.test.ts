import { describe, expect, it } from 'vitest'
import {
  dateMatches,
  isDateTerm,
  monthDayOf,
  normaliseDateTerm,
  readSevenDigitDate,
  readTokenAt,
  segmentByDictionary,
  splitSearchPiece,
  splitSearchQuery,
  uniqueSearchTerms,
} from './queryParse'

describe('month-days and date terms', () => {
  it.each([
    ['1225', '12-25'],
    ['3月5日', '03-05'],
    ['12/25', '12-25'],
    [' 3 - 5 ', '03-05'],
    ['1999', null],
    ['1232', null],
    ['0005', null],
    ['2024-3', null],
  ])('monthDayOf(%s) is %s', (text, md) => {
    expect(monthDayOf(text)).toBe(md)
  })

  it.each([
    ['2024', true],
    ['2024年3月', true],
    ['1225', true],
    ['1799', false],
    ['2024abc', false],
    ['北京', false],
    ['', false],
  ])('isDateTerm(%s) is %s', (text, yes) => {
    expect(isDateTerm(text)).toBe(yes)
  })

  it.each([
    ['2024年3月', '2024-03'],
    ['2024.3', '2024-03'],
    ['2024-3', '2024-03'],
    ['2024', '2024'],
    ['2024/3/15', '2024-03-15'],
    ['20240315', '2024-03-15'],
    ['北京', '北京'],
    ['  ', ''],
  ])('normaliseDateTerm(%s) is %s', (text, out) => {
    expect(normaliseDateTerm(text)).toBe(out)
  })

  it.each([
    ['2024/3/15', '2024年3月', true],
    ['2024/3/15', '2024.3', true],
    ['2024/3/15', '2024-3', true],
    ['2024/3/15', '2024', true],
    ['2024/3/15', '1225', false],
    ['2023-12-25', '1225', true],
    ['2023-12', '1225', false],
    ['2024-03', '2024-03-15', false],
    ['2024-03-15', '2024-03-15', true],
    ['2024-04-01', '2024-3', false],
    ['', '2024', false],
    ['去年夏天', '2024', false],
  ])('a photo dated %s matches %s: %s', (date, term, yes) => {
    expect(dateMatches(date, term)).toBe(yes)
  })

  it.each([
    ['2024035', '2024-03-05'],
    ['2024315', '2024-03-15'],
    ['2024135', null],
    ['2024999', null],
  ])('seven digits %s read as %s', (digits, out) => {
    expect(readSevenDigitDate(digits)).toBe(out)
  })
})

describe('tokens', () => {
  it.each([
    ['2024年3月', 0, { text: '2024-03', end: 7, kind: 'date' }],
    ['1225', 0, { text: '1225', end: 4, kind: 'date' }],
    ['2024035', 0, { text: '2024-03-05', end: 7, kind: 'date' }],
    ['12345', 0, null],
    ['10:30', 0, { text: '10:30', end: 5, kind: 'time' }],
    ['3点半', 0, { text: '3点半', end: 3, kind: 'time' }],
    ['8时15分', 0, { text: '8时15分', end: 5, kind: 'time' }],
    ['3号楼', 0, { text: '3号', end: 2, kind: 'quantity' }],
    ['12单元', 0, { text: '12单元', end: 4, kind: 'quantity' }],
    ['A12号', 2, null],
    ['12345号', 0, null],
  ])('readTokenAt(%s, %i)', (text, at, token) => {
    expect(readTokenAt(text, at)).toEqual(token)
  })
})

describe('dictionary segmentation', () => {
  const words = ['北京大学', '北京', '上海', 'abc']
  it.each([
    ['北京上海', ['北京', '上海']],
    ['北京大学门口', ['北京大学', '门口']],
    ['在北京的上海', ['北京', '上海']],
    ['ABC北京', ['ABC', '北京']],
    ['北京123上海', ['北京', '上海']],
    ['北京1234', ['北京', '1234']],
    ['', []],
  ])('segmentByDictionary(%s)', (text, out) => {
    expect(segmentByDictionary(text, words)).toEqual(out)
  })

  it('without words the text is one term', () => {
    expect(segmentByDictionary(' 北京上海 ', [])).toEqual(['北京上海'])
  })
})

describe('query grammar', () => {
  const words = ['北京', '上海', '生日']
  it.each([
    ['北京 上海', [['北京'], ['上海']]],
    ['北京上海', [['北京', '上海']]],
    ['北京2024', [['北京', '2024']]],
    ['在北京的2024年', [['北京', '2024']]],
    ['20240315', [['2024-03-15']]],
    ['2024035', [['2024-03-05']]],
    ['2024315', [['2024-03-15']]],
    ['下午3点半', [['下午', '3点半']]],
    ['12:30在家', [['12:30', '家']]],
    ['3号楼', [['3号楼']]],
    ['5岁生日', [['5岁生日']]],
    ['的', []],
    ['北京，上海；生日', [['北京'], ['上海'], ['生日']]],
    ['1225', [['1225']]],
  ])('splitSearchQuery(%s)', (text, groups) => {
    expect(splitSearchQuery(text, { words })).toEqual(groups)
  })

  it('a run of three digits is kept without a dictionary, dropped after segmentation', () => {
    expect(splitSearchPiece('abc123', [])).toEqual(['abc123'])
    expect(splitSearchQuery('北京123', { words })).toEqual([['北京']])
    expect(splitSearchQuery('123', {})).toEqual([['123']])
  })

  it('unique terms ignore letter case and keep the first spelling', () => {
    expect(uniqueSearchTerms([['Beijing', ' 上海 '], ['beijing', ''], ['BEIJING', '上海']])).toEqual(['Beijing', '上海'])
  })
})
