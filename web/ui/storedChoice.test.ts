import { afterEach, describe, expect, it, vi } from 'vitest'
import { storedChoice } from './storedChoice'
import { MemoryStorage } from './testing/testStorage'

afterEach(() => vi.unstubAllGlobals())

const parseSize = (raw: string | null) => (raw === 'big' || raw === 'small' ? raw : null)

describe('storedChoice', () => {
  it.each([
    ['a valid stored value', 'big', 'big'],
    ['an invalid stored value', 'huge', 'small'],
    ['nothing stored', null, 'small'],
  ])('reads %s', (_what, stored, expected) => {
    const storage = new MemoryStorage()
    if (stored !== null) storage.setItem('k', stored)
    vi.stubGlobal('localStorage', storage)
    expect(storedChoice('k', parseSize, 'small').read()).toBe(expected)
  })

  it('writes the value as text and reads it back', () => {
    const storage = new MemoryStorage()
    vi.stubGlobal('localStorage', storage)
    const choice = storedChoice('k', parseSize, 'small')
    choice.write('big')
    expect(storage.getItem('k')).toBe('big')
    expect(choice.read()).toBe('big')
  })

  it('falls back when storage is missing or refuses, and a refused write is no error', () => {
    vi.stubGlobal('localStorage', undefined)
    expect(storedChoice('k', parseSize, 'small').read()).toBe('small')
    const broken = new MemoryStorage()
    broken.getItem = () => {
      throw new Error('denied')
    }
    broken.setItem = () => {
      throw new Error('denied')
    }
    vi.stubGlobal('localStorage', broken)
    const choice = storedChoice('k', parseSize, 'small')
    expect(choice.read()).toBe('small')
    expect(() => choice.write('big')).not.toThrow()
  })
})
