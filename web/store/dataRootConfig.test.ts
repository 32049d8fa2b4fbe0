import { beforeEach, describe, expect, it, vi } from 'vitest'
import { readDataRootConfig, saveDataRootConfig } from './dataRootConfig'

class MemoryLocalStorage {
  map = new Map<string, string>()
  failSet = new Set<string>()
  getItem(k: string) {
    return this.map.has(k) ? (this.map.get(k) as string) : null
  }
  setItem(k: string, v: string) {
    if (this.failSet.has(k)) throw new Error('QuotaExceededError')
    this.map.set(k, String(v))
  }
  removeItem(k: string) {
    this.map.delete(k)
  }
}

let ls: MemoryLocalStorage
beforeEach(() => {
  ls = new MemoryLocalStorage()
  vi.stubGlobal('localStorage', ls)
})

describe('readDataRootConfig', () => {
  it.each([
    ['nothing saved', {}, null],
    [
      'a v2 setting',
      { 'moravel.dataRoot.v2': JSON.stringify({ version: 2, path: ' /home/u/lib/ ', libraryId: ' abc ', updatedAt: 9 }) },
      { version: 2, path: '/home/u/lib', libraryId: 'abc', updatedAt: 9 },
    ],
    [
      'a v2 setting without id and time',
      { 'moravel.dataRoot.v2': JSON.stringify({ path: '/home/u/lib' }) },
      { version: 2, path: '/home/u/lib', libraryId: '', updatedAt: 0 },
    ],
    [
      'a v2 value that is not JSON',
      { 'moravel.dataRoot.v2': '/home/u/bare/' },
      { version: 1, path: '/home/u/bare', libraryId: '', updatedAt: 0, legacy: true },
    ],
    [
      'a v2 setting with an empty path',
      { 'moravel.dataRoot.v2': JSON.stringify({ version: 2, path: '  ' }), 'moravel.dataRoot.v1': '/home/u/v1' },
      { version: 1, path: '/home/u/v1', libraryId: '', updatedAt: 0, legacy: true },
    ],
    [
      'a v2 value that is JSON but not an object',
      { 'moravel.dataRoot.v2': '"/home/u/x"', 'moravel.dataRoot': '/home/u/oldest' },
      { version: 1, path: '/home/u/oldest', libraryId: '', updatedAt: 0, legacy: true },
    ],
    [
      'an empty v1 and a bare oldest key',
      { 'moravel.dataRoot.v1': '  ', 'moravel.dataRoot': '"/home/u/q"' },
      { version: 1, path: '/home/u/q', libraryId: '', updatedAt: 0, legacy: true },
    ],
  ])('%s', (_label, stored, expected) => {
    for (const [k, v] of Object.entries(stored)) ls.setItem(k, v)
    expect(readDataRootConfig()).toEqual(expected)
  })

  it('answers null without storage or when reading throws', () => {
    vi.stubGlobal('localStorage', {
      getItem() {
        throw new Error('denied')
      },
    })
    expect(readDataRootConfig()).toBeNull()
    vi.stubGlobal('localStorage', undefined)
    expect(readDataRootConfig()).toBeNull()
  })
})

describe('saveDataRootConfig', () => {
  it('writes the three keys and reads back', () => {
    expect(saveDataRootConfig({ path: ' "/home/u/lib/" ', libraryId: ' id1 ' })).toBe('/home/u/lib')
    expect(JSON.parse(ls.getItem('moravel.dataRoot.v2') as string)).toMatchObject({ version: 2, path: '/home/u/lib', libraryId: 'id1' })
    expect(ls.getItem('moravel.dataRoot.v1')).toBe('/home/u/lib')
    expect(ls.getItem('moravel.dataRoot')).toBe('/home/u/lib')
    expect(readDataRootConfig()).toMatchObject({ version: 2, path: '/home/u/lib', libraryId: 'id1' })
  })

  it('refuses an empty path', () => {
    expect(() => saveDataRootConfig({ path: '  ' })).toThrow(expect.objectContaining({ code: 'invalid_argument', message: '图库位置不能为空' }))
  })

  it('fails with config when the main key is refused, ignores the older keys', () => {
    ls.failSet.add('moravel.dataRoot.v1')
    expect(saveDataRootConfig({ path: '/a/b' })).toBe('/a/b')
    ls.failSet.add('moravel.dataRoot.v2')
    expect(() => saveDataRootConfig({ path: '/a/b' })).toThrow(
      expect.objectContaining({ code: 'failed', message: '保存图库位置失败：QuotaExceededError' }),
    )
  })
})
