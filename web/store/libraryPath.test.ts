import { describe, expect, it } from 'vitest'
import {
  expandHomePath,
  appendDefaultFolderName,
  cleanPathInput,
  isPathInside,
  newUuid,
  pathKey,
  samePath,
  validateLibraryPath,
} from './libraryPath'


describe('cleanPathInput', () => {
  it.each([
    ['  /home/u/pics/  ', '/home/u/pics'],
    ['"/home/u/my pics"', '/home/u/my pics'],
    ["' /home/u/pics '", '/home/u/pics'],
    ['"/home/u/pics', '"/home/u/pics'],
    ['/', '/'],
    ['///', '/'],
    ['/home/u/a\\', '/home/u/a\\'],
    ['', ''],
    ['""', ''],
  ])('%j → %j', (input, out) => {
    expect(cleanPathInput(input)).toBe(out)
  })
})

describe('validateLibraryPath', () => {
  // Only an empty input is refused here; every place (relative, "..", system,
  // hidden, the program's own, …) is the host's to answer on a look.
  it.each(['', '   ', '""'])('refuses %j', (input) => {
    expect(validateLibraryPath(input)).toEqual({ ok: false, code: 'invalid_argument', message: '请填写图库文件夹路径' })
  })

  it.each([
    ['/home/u/图册/', '', '/home/u/图册'],
    ['"/media/disk/Moravel图册数据"', '', '/media/disk/Moravel图册数据'],
    ['/etc/photos', '', '/etc/photos'],
    ['photos/lib', '', 'photos/lib'],
    // "~" and "~/…" are the home folder; "~x" (in a shell another user's home) is not
    ['~', '/home/u', '/home/u'],
    ['~/', '/home/u/', '/home/u'],
    ['  "~/文档/Moravel图册数据/" ', '/home/u', '/home/u/文档/Moravel图册数据'],
    ['~x/photos', '/home/u', '~x/photos'],
    // without a known home folder nothing is expanded
    ['~/照片库', '', '~/照片库'],
  ])('passes %j (home %j) on as %j', (input, home, path) => {
    expect(validateLibraryPath(input, home)).toEqual({ ok: true, value: path })
  })
})


describe('expandHomePath', () => {
  it.each([
    ['~/文档/Moravel图册数据', '/home/u', '/home/u/文档/Moravel图册数据'],
    ['~', '/home/u/', '/home/u'],
    ['  ~/a  ', '/home/u', '/home/u/a'],
    ['~other/a', '/home/u', '~other/a'],
    ['/srv/photos', '/home/u', '/srv/photos'],
    ['~/a', '', '~/a'],
  ])('%s with home %s is %s', (text, home, expected) => {
    expect(expandHomePath(text, home)).toBe(expected)
  })
})

describe('path comparison', () => {
  it.each([
    ['/home/u/Pics/', '/home/u/pics', true],
    ['/a\\b', '/a/b', false],
    ['', '', false],
    ['/a', '/b', false],
  ])('samePath(%j, %j) = %s', (a, b, same) => {
    expect(samePath(a, b)).toBe(same)
  })

  it.each([
    ['/home/u/pics/lib', '/home/u/pics', true],
    ['/home/u/pics', '/home/u/pics', false],
    ['/home/u/pictures', '/home/u/pics', false],
    ['/anything', '/', true],
    ['/home/u/pics\\lib', '/home/u/pics', false],
    ['', '/', false],
  ])('isPathInside(%j, %j) = %s', (inner, outer, inside) => {
    expect(isPathInside(inner, outer)).toBe(inside)
  })

  it('keeps the root key and lower-cases', () => {
    expect(pathKey('/')).toBe('/')
    expect(pathKey(' /Home/A// ')).toBe('/home/a')
  })
})

describe('appendDefaultFolderName', () => {
  it.each([
    ['/', '/Moravel图册数据'],
    ['/home/u/Documents', '/home/u/Documents/Moravel图册数据'],
    ['/home/u/Documents/', '/home/u/Documents/Moravel图册数据'],
    ['/home/u/moravel图册数据/', '/home/u/moravel图册数据'],
    ['/x/MORAVEL图册数据', '/x/MORAVEL图册数据'],
    ['', ''],
  ])('%j → %j', (input, out) => {
    expect(appendDefaultFolderName(input)).toBe(out)
  })
})

describe('newUuid', () => {
  it('gives a lower-case version-4 UUID also without randomUUID', () => {
    const original = globalThis.crypto.randomUUID
    try {
      Object.defineProperty(globalThis.crypto, 'randomUUID', { value: undefined, configurable: true })
      const id = newUuid()
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    } finally {
      Object.defineProperty(globalThis.crypto, 'randomUUID', { value: original, configurable: true })
    }
    expect(newUuid()).toMatch(/^[0-9a-f-]{36}$/)
  })
})
