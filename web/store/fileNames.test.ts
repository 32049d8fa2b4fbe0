import { describe, expect, it } from 'vitest'
import { sanitizeFileName, utf8ByteLength } from './fileNames'

describe('sanitizeFileName', () => {
  it.each([
    ['a.jpg', 'a.jpg'],
    ['../../evil', '_.._evil'],
    ['/etc/passwd', '_etc_passwd'],
    ['a\\b', 'a\\b'],
    ['tab\there', 'tab_here'],
    ['nul\u0000x', 'nul_x'],
    ['  ..hidden. ', 'hidden'],
    ['.', ''],
    ['..', ''],
    ['   ', ''],
    ['照片 一', '照片 一'],
    [42, ''],
  ])('%j → %j', (input, expected) => {
    expect(sanitizeFileName(input)).toBe(expected)
  })

  it('uses the fallback when nothing usable is left', () => {
    expect(sanitizeFileName('..', { fallback: 'Moravel导出' })).toBe('Moravel导出')
  })

  it('keeps at most 255 bytes and never splits a character', () => {
    const name = sanitizeFileName('照'.repeat(200))
    expect(utf8ByteLength(name)).toBe(255)
    expect(name).toBe('照'.repeat(85))
    expect(utf8ByteLength(sanitizeFileName('x'.repeat(300), { maxBytes: 100 }))).toBe(100)
  })

  it('trims dots that the cut leaves at the end', () => {
    expect(sanitizeFileName('ab...cd', { maxBytes: 4 })).toBe('ab')
  })
})
