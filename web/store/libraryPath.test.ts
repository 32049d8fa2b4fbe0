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

const TOO_LONG = '路径太长，请选择层级更浅的文件夹（建议不超过 220 个字符）'
const NOT_ABSOLUTE = '请填写绝对路径，例如 ~/文档/Moravel图册数据'
const DISK_ROOT = '不能把磁盘根目录作为图库目录，请选择磁盘里的一个文件夹'
const DOTS = '路径里不能包含 . 或 ..，请使用完整的绝对路径'
const sys = (name: string) => `不能把图库放在系统目录：${name}`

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
  it.each([
    ['', '请填写图库文件夹路径'],
    ['   ', '请填写图库文件夹路径'],
    [`/${'a'.repeat(220)}`, TOO_LONG],
    // length wins over every later check
    [`relative/${'a'.repeat(220)}`, TOO_LONG],
    ['photos/lib', NOT_ABSOLUTE],
    // the program's paths are POSIX paths: a drive letter or a backslash is no root
    ['D:\\Photos', NOT_ABSOLUTE],
    ['\\Photos', NOT_ABSOLUTE],
    ['\\\\server\\share', NOT_ABSOLUTE],
    ['/', DISK_ROOT],
    ['//', DISK_ROOT],
    ['/home/u/../etc', DOTS],
    ['/home/./u', DOTS],
    ['/etc/lib', sys('etc')],
    ['/USR/photos', sys('USR')],
    ['/proc', sys('proc')],
  ])('refuses %j', (input, message) => {
    expect(validateLibraryPath(input)).toEqual({ ok: false, code: 'invalid_argument', message })
  })

  it.each([
    ['/home/u/etc', '/home/u/etc'],
    ['/home/u/图册/', '/home/u/图册'],
    ['"/media/disk/Moravel图册数据"', '/media/disk/Moravel图册数据'],
    ['/media/Windows', '/media/Windows'],
    // a backslash is part of a Linux name, not a separator
    ['/home/u/a\\..\\b', '/home/u/a\\..\\b'],
    [`/${'a'.repeat(219)}`, `/${'a'.repeat(219)}`],
  ])('accepts %j', (input, path) => {
    expect(validateLibraryPath(input)).toEqual({ ok: true, value: path })
  })
})

describe('a path typed from the home folder', () => {
  // "~" and "~/…" are the home folder, expanded before every check; "~x" (in a
  // shell another user's home) is not: it stays as typed and is no absolute path.
  it.each([
    ['~', '/home/u', { ok: true, value: '/home/u' }],
    ['~/', '/home/u/', { ok: true, value: '/home/u' }],
    ['~/照片库', '/home/u', { ok: true, value: '/home/u/照片库' }],
    ['  "~/文档/Moravel图册数据/" ', '/home/u', { ok: true, value: '/home/u/文档/Moravel图册数据' }],
    ['~/../etc', '/home/u', { ok: false, code: 'invalid_argument', message: DOTS }],
    ['~x', '/home/u', { ok: false, code: 'invalid_argument', message: NOT_ABSOLUTE }],
    ['~x/photos', '/home/u', { ok: false, code: 'invalid_argument', message: NOT_ABSOLUTE }],
    // without a known home folder nothing is expanded
    ['~/照片库', '', { ok: false, code: 'invalid_argument', message: NOT_ABSOLUTE }],
  ])('validateLibraryPath(%j) with home %j', (typed, home, result) => {
    expect(validateLibraryPath(typed, home)).toEqual(result)
  })
})

describe('validateLibraryPath with the home folder and the program\'s own', () => {
  const places = {
    home: '/home/u',
    own: ['/home/u/.config/com.moravel.photo', '/data/xdg/com.moravel.photo/', '/opt/moravel'],
  }
  const hidden = (folder: string) => `不能把图库放在隐藏文件夹里：${folder}`
  const own = (folder: string) => `不能把图库放在Moravel自己的文件夹里：${folder}`
  it.each([
    ['/home/u', '不能把主文件夹本身作为图库目录：/home/u'],
    ['/home/u/', '不能把主文件夹本身作为图库目录：/home/u'],
    ['/home/u/.config/autostart', hidden('/home/u/.config')],
    ['/home/u/.local/bin', hidden('/home/u/.local')],
    ['/home/u/.ssh', hidden('/home/u/.ssh')],
    ['/home/u/照片/.私密/图库', hidden('/home/u/照片/.私密')],
    ['/home/u//.cache/x', hidden('/home/u/.cache')],
    // the program's folder is named rather than the hidden folder it lies in
    ['/home/u/.config/com.moravel.photo/lib', own('/home/u/.config/com.moravel.photo')],
    ['/data/xdg/com.moravel.photo', own('/data/xdg/com.moravel.photo')],
    ['/opt/moravel/lib', own('/opt/moravel')],
    // a typed "~" is expanded before the places are checked
    ['~', '不能把主文件夹本身作为图库目录：/home/u'],
    ['~/.ssh/keys', hidden('/home/u/.ssh')],
  ])('refuses %j', (input, message) => {
    expect(validateLibraryPath(input, places.home, places)).toEqual({ ok: false, code: 'invalid_argument', message })
  })

  it.each([
    '/home/u/照片/Moravel图册数据',
    '/home/u/a.b/lib',
    '/home/user2/.config/lib',
    '/media/disk/.hidden/lib',
    '/data/xdg/other',
    '/opt/moravel-2/lib',
  ])('accepts %j', (input) => {
    expect(validateLibraryPath(input, places.home, places)).toEqual({ ok: true, value: input })
  })

  it('without the places, only the text rules apply', () => {
    expect(validateLibraryPath('/home/u/.config/autostart')).toEqual({ ok: true, value: '/home/u/.config/autostart' })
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
