import { describe, expect, it } from 'vitest'
import {
  backupProgressOf,
  buildPackageAlbum,
  buildPackageIndex,
  buildPackageManifest,
  buildPackagePhoto,
  isThumbsRelPath,
  packageFolderName,
  packageJson,
  packageTimestamp,
  parsePackageIndex,
  parsePackageManifest,
  restoredAlbumFields,
  restoredCover,
  restoredName,
  restoredPhotoFields,
  RESTORED_TEXT_MAX,
  restorePhotoPercent,
  sanitiseForPackage,
  thumbFileNameOf,
} from './backupPackage'
import { isOriginalRelPath } from '../store'
import { JobError } from './jobTools'

const H = 'ab' + 'c'.repeat(62)
const ORIG = `ab/${H}.jpg`

function manifest(over: Record<string, unknown> = {}): string {
  const base: Record<string, unknown> = {
    format: 'moravel-package',
    formatVersion: 1,
    completed: true,
    index: { file: 'index.json', bytes: 10, sha256: '' },
    originals: { dir: 'Originals', files: [{ path: ORIG, bytes: 3 }] },
    thumbs: { dir: 'Thumbs', files: [{ path: 'covers/album-3.jpg', bytes: 2 }] },
  }
  for (const [k, v] of Object.entries(over)) {
    if (v === undefined) delete base[k]
    else base[k] = v
  }
  return JSON.stringify(base)
}

describe('parsePackageManifest', () => {
  const rows: Array<[string, string, string]> = [
    ['not JSON', '{oops', 'manifest.json 不是有效的 JSON，备份包可能已损坏'],
    ['an array', '[]', '备份包的 manifest.json 结构不正确'],
    ['null', 'null', '备份包的 manifest.json 结构不正确'],
    ['other format', manifest({ format: 'x' }), '这不是Moravel完整备份包（manifest.format 不匹配）'],
    ['no version', manifest({ formatVersion: undefined }), '备份包缺少 manifest.formatVersion，无法判断结构版本'],
    ['version as text', manifest({ formatVersion: '1' }), '备份包缺少 manifest.formatVersion，无法判断结构版本'],
    ['version 2', manifest({ formatVersion: 2 }), '备份包来自更新版本的Moravel（v2），请先升级软件再导入'],
    ['not completed', manifest({ completed: 'true' }), '这份备份没有完成（manifest.completed 不为 true），不能导入'],
    ['index file renamed', manifest({ index: { file: 'x.json' } }), '备份包的索引文件缺失或命名异常：x.json'],
    ['index file missing', manifest({ index: {} }), '备份包的索引文件缺失或命名异常：(空)'],
    ['bad digest', manifest({ index: { file: 'index.json', sha256: 'xyz' } }), '备份包的索引校验值格式异常（manifest.index.sha256）'],
    ['no originals list', manifest({ originals: { files: {} } }), '备份包缺少原图清单（manifest.originals.files）'],
    ['originals dir', manifest({ originals: { dir: '../x', files: [] } }), '备份包的原图目录名异常：../x'],
    ['original path', manifest({ originals: { files: [{ path: '../../x.jpg' }] } }), '原图清单里包含不合法路径：../../x.jpg'],
    ['original path empty', manifest({ originals: { files: [{}] } }), '原图清单里包含不合法路径：(空)'],
    ['thumbs list', manifest({ thumbs: { files: {} } }), '备份包的缩略图清单结构不正确（manifest.thumbs.files）'],
    ['thumbs dir', manifest({ thumbs: { dir: 'T', files: [] } }), '备份包的缩略图目录名异常：T'],
    ['thumb path', manifest({ thumbs: { files: [{ path: 'covers/x/y.jpg' }] } }), '缩略图清单里包含不合法路径：covers/x/y.jpg'],
  ]
  it.each(rows)('refuses %s', (_name, text, message) => {
    expect(() => parsePackageManifest(text)).toThrow(message)
    try {
      parsePackageManifest(text)
    } catch (e) {
      expect((e as Error).message).toBe(message)
    }
  })

  it('accepts a good manifest, a version of 1.9, no thumbs block and an upper-case digest', () => {
    const sha = 'A'.repeat(64)
    const p = parsePackageManifest(
      manifest({ formatVersion: 1.9, thumbs: undefined, index: { file: 'index.json', bytes: 7.5, sha256: ` ${sha} ` } }),
    )
    expect(p.indexBytes).toBe(7)
    expect(p.indexSha256).toBe('a'.repeat(64))
    expect(p.originalsFiles).toEqual([{ path: ORIG, bytes: 3 }])
    expect(p.thumbsFiles).toEqual([])
    expect(p.indexFile).toBe('index.json')
  })
})

describe('parsePackageIndex', () => {
  const rows: Array<[string, string, string]> = [
    ['not JSON', 'x', 'index.json 不是有效的 JSON，备份包可能已损坏'],
    ['an array', '[1]', '备份包的 index.json 结构不正确'],
    ['no version', '{"albums":[],"photos":[]}', '备份包索引缺少 formatVersion，无法判断结构版本'],
    ['version 0', '{"formatVersion":0,"albums":[],"photos":[]}', '备份包索引缺少 formatVersion，无法判断结构版本'],
    ['version 2.5', '{"formatVersion":2.5,"albums":[],"photos":[]}', '备份包索引来自更新版本的Moravel（v2.5），请先升级软件再导入'],
    ['no photos', '{"formatVersion":2,"albums":[]}', '备份包索引缺少 albums / photos 段，无法恢复'],
    ['albums not a list', '{"formatVersion":2,"albums":{},"photos":[]}', '备份包索引缺少 albums / photos 段，无法恢复'],
  ]
  it.each(rows)('refuses %s', (_name, text, message) => {
    let caught: unknown
    try {
      parsePackageIndex(text)
    } catch (e) {
      caught = e
    }
    expect(caught).toBeInstanceOf(JobError)
    expect(caught).toMatchObject({ code: 'invalid_data', message })
  })

  it.each([-1, 1, 2, '2'])('accepts version %s', (v) => {
    expect(parsePackageIndex(JSON.stringify({ formatVersion: v, albums: [1], photos: [] }))).toEqual({ albums: [1], photos: [] })
  })
})

describe('package paths', () => {
  it.each(['covers/album-3.jpg', 'avatar.jpg', `${H}.jpg`, 'id-12.jpg', 'a'.repeat(96)])('isThumbsRelPath accepts %s', (p) => {
    expect(isThumbsRelPath(p)).toBe(true)
  })
  it.each(['', 'covers/x/y.jpg', '../a.jpg', '.hidden.jpg', 'thumbs/a.jpg', 'a'.repeat(97), 'a..b.jpg', '/a.jpg', 'a b.jpg', 'covers/', '_a.jpg', 'a\\b.jpg', 'ä.jpg'])(
    'isThumbsRelPath refuses %s',
    (p) => {
      expect(isThumbsRelPath(p)).toBe(false)
    },
  )
  it.each([ORIG, `ab/${H}.png`])('isOriginalRelPath accepts %s', (p) => {
    expect(isOriginalRelPath(p)).toBe(true)
  })
  it.each(['../../x.jpg', `cd/${H}.jpg`, `ab/${H}`, `ab/${H}.JPG`, `/ab/${H}.jpg`, `ab/../${H}.jpg`, `ab\\${H}.jpg`, `ab/${H}.jpeg`])(
    'isOriginalRelPath refuses %s',
    (p) => {
      expect(isOriginalRelPath(p)).toBe(false)
    },
  )

  it('names the package folder after the local start time, and thumbnails after the hash or the id', () => {
    const d = new Date(2026, 0, 10, 8, 5, 9)
    expect(packageTimestamp(d)).toBe('2026-01-10_08-05-09')
    expect(packageTimestamp(new Date(NaN))).toBe('')
    expect(packageFolderName(d)).toBe('Moravel备份_2026-01-10_08-05-09')
    expect(packageFolderName(new Date(NaN))).toMatch(/^Moravel备份_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d$/)
    expect(thumbFileNameOf({ hash: H.toUpperCase(), id: 3 })).toBe(`${H}.jpg`)
    expect(thumbFileNameOf({ hash: 'edit-tag', id: 3.7 })).toBe('id-3.jpg')
    expect(thumbFileNameOf({ hash: '', id: 0 })).toBe('')
  })
})

describe('sanitiseForPackage', () => {
  it('keeps plain data and drops images, long base64 text and what JSON cannot hold', () => {
    const blob = new Blob(['x'])
    const b64 = 'QUJD'.repeat(600)
    const out = sanitiseForPackage({
      name: 'a',
      n: 1,
      ok: true,
      none: null,
      thumb: blob,
      url: 'DATA:image/png;base64,AAA',
      link: 'blob:x',
      file: 'file:///etc/passwd',
      note: b64,
      prose: '很长的备注，'.repeat(500),
      when: new Date(Date.UTC(2026, 0, 1)),
      bad: new Date(NaN),
      list: [1, blob, undefined, 'data:x'],
      fn: () => 1,
      map: new Map(),
      undef: undefined,
    })
    expect(out).toEqual({
      name: 'a',
      n: 1,
      ok: true,
      none: null,
      url: '',
      link: '',
      file: '',
      note: '',
      prose: '很长的备注，'.repeat(500),
      when: '2026-01-01T00:00:00.000Z',
      bad: null,
      list: [1, null, null, ''],
    })
    expect(JSON.parse(packageJson({ list: [1, blob] }))).toEqual({ list: [1, {}] })
  })

  it('cuts nesting deeper than six levels', () => {
    const deep = { a: { b: { c: { d: { e: { f: { g: { h: 1 } } } } } } } }
    expect(sanitiseForPackage(deep)).toEqual({ a: { b: { c: { d: { e: { f: { g: null } } } } } } })
    // A 2,048-character text is kept; one more character and base64-looking is not.
    expect(sanitiseForPackage('A'.repeat(2048))).toBe('A'.repeat(2048))
    expect(sanitiseForPackage('A'.repeat(2049))).toBe('')
  })
})

describe('builders', () => {
  it('builds album and photo entries without images, passwords or local paths', () => {
    const album = buildPackageAlbum(
      { id: 3, userId: 1, name: '旅行', desc: 5, cover: 'data:image/png;base64,AA', createdAt: '2026-01-01T00:00:00Z', thumb: new Blob(['x']), thumbMime: 'image/jpeg' },
      { coverFile: 'covers/album-3.jpg' },
    )
    expect(album).toEqual({ id: 3, userId: 1, name: '旅行', desc: '', cover: '', coverFile: 'covers/album-3.jpg', createdAt: Date.UTC(2026, 0, 1) })
    expect(buildPackageAlbum({ id: 4, cover: 'linear-gradient(red, blue)' }, { coverFile: 'covers/album-4.jpg' })).toMatchObject({ cover: 'linear-gradient(red, blue)', coverFile: '' })

    const photo = { id: 7, userId: 1, name: 'a.jpg', hash: H, original_path: ORIG, thumb_path: 'x', url: 'blob:1', albumIds: ['3', 'x', 4], date: '2020', isProcessed: 1, rawSize: 12 }
    expect(buildPackagePhoto(photo, { originalCopied: true, thumbPath: `${H}.jpg` })).toEqual({
      id: 7, userId: 1, name: 'a.jpg', hash: H, original_path: ORIG, thumb_path: '', albumIds: [3, 4], date: '2020', isProcessed: false, rawSize: 12, format: '',
    })
    expect(buildPackagePhoto({ ...photo, hash: 'tag' }, { thumbPath: 'id-7.jpg' })).toMatchObject({ hash: '', original_path: '', thumb_path: 'id-7.jpg' })
  })

  it('builds the index and the manifest in their field order with sorted originals', () => {
    const index = buildPackageIndex({
      exportedAt: new Date(Date.UTC(2026, 0, 1)),
      account: { userId: 2, username: 'amy', avatarFile: 'avatar.jpg' },
      albums: [{ id: 5, name: 'b' }, { id: 2, name: 'a' }],
      coverFiles: new Map([[5, 'covers/album-5.jpg']]),
      photos: [],
    })
    expect(Object.keys(index)).toEqual(['formatVersion', 'exportedAt', 'account', 'albums', 'photos'])
    expect((index.albums as Array<{ id: number }>).map((a) => a.id)).toEqual([2, 5])
    const m = buildPackageManifest({
      account: { userId: 2, username: 'amy' },
      counts: { albums: 2, photos: 1.5, photosWithOriginal: -1 },
      index: { bytes: 10, sha256: 'F'.repeat(64) },
      originals: { files: [{ path: 'zz', bytes: 2 }, { path: 'aa', bytes: 3 }, { path: '' }] },
      thumbs: { files: [{ path: 'b.jpg', bytes: 1 }, { path: 'a.jpg', bytes: 1 }] },
      source: { platform: 'linux', appLocalDataDir: '/d' },
      warnings: [1],
    })
    expect(Object.keys(m)).toEqual(['format', 'formatVersion', 'completed', 'createdAt', 'app', 'account', 'counts', 'index', 'originals', 'thumbs', 'source', 'warnings'])
    expect(m.counts).toEqual({ albums: 2, photos: 1, photosWithOriginal: 0, photosThumbOnly: 0 })
    expect(m.originals).toMatchObject({ count: 2, bytes: 5, files: [{ path: 'aa', bytes: 3 }, { path: 'zz', bytes: 2 }] })
    expect((m.thumbs as { files: Array<{ path: string }> }).files.map((f) => f.path)).toEqual(['b.jpg', 'a.jpg'])
    expect((m.index as { sha256: string }).sha256).toBe('f'.repeat(64))
    expect(m.warnings).toEqual(['1'])
    expect(packageJson(m)).not.toMatch(/\n$/)
    expect(packageJson(m)).not.toMatch(/password/i)
  })
})

describe('progress', () => {
  it.each([
    ['copying', 3, 4, 66.3],
    ['scanning', 0, 0, 0],
    ['probing', 5, 0, 10],
    ['thumbs', 1, 2, 90],
    ['finalizing', 0, 0, 95],
    ['finalizing', 9, 1, 99],
    ['nonsense', 1, 1, 0],
  ])('backup %s %i of %i is %d percent', (phase, done, total, percent) => {
    expect(backupProgressOf({ phase, done, total }).percent).toBe(percent)
  })

  it('restore with four photos reports 33, 55, 78 and 100', () => {
    expect([1, 2, 3, 4].map((k) => Math.round(restorePhotoPercent(k, 4)))).toEqual([33, 55, 78, 100])
  })
})

describe('restored records', () => {
  it.each([
    ['a.jpg', 'a.jpg'],
    ['../../etc/passwd', 'passwd'],
    ['C:\\x\\y.png', 'y.png'],
    ['a\u0000b\nc\u007f.jpg', 'abc.jpg'],
    [5, ''],
  ])('name %j becomes %j', (input, out) => {
    expect(restoredName(input)).toBe(out)
  })
  it.each([
    ['linear-gradient(red, blue)', 'linear-gradient(red, blue)'],
    ['url(https://x/y.png)', ''],
    ['linear-gradient(red,blue), URL (x)', ''],
    ['data:image/png;base64,AA', ''],
    [null, ''],
  ])('cover %j becomes %j', (input, out) => {
    expect(restoredCover(input)).toBe(out)
  })

  it('gives every field the program reads its own kind, whatever the package says', () => {
    expect(
      restoredPhotoFields({ name: '../a\u0007.jpg', hash: ` ${H.toUpperCase()} `, rawSize: '9', isProcessed: 'yes', date: 5, location: { x: 1 }, people: '甲\n乙', event: 'e\u0000' }),
    ).toEqual({ name: 'a.jpg', hash: H, rawSize: 0, isProcessed: false, format: '', date: '', location: '', people: '甲\n乙', event: 'e' })
    expect(restoredPhotoFields({ hash: 'workshop-tag' }).hash).toBe('')
    expect(restoredAlbumFields({ name: '2024/旅行\r', desc: ['x'], createdAt: 12 })).toEqual({ name: '2024/旅行', desc: '', createdAt: 12 })
  })

  it('keeps only the fields of a photo or album record, whatever else the entry holds', () => {
    const entry = JSON.parse(`{"name":"a.jpg","hash":"${H}","deleted":true,"hidden":true,"__proto__":{"polluted":1},"constructor":"x","url":"data:x","thumb_path":"id-1.jpg","note":{"date":"2024","extra":"y"}}`)
    const fields = restoredPhotoFields(entry)
    expect(Object.keys(fields).sort()).toEqual(
      ['date', 'event', 'format', 'hash', 'isProcessed', 'location', 'name', 'note', 'people', 'rawSize'].sort(),
    )
    expect(fields.note).toEqual({ date: '2024', location: '', people: '', event: '' })
    expect(Object.prototype.hasOwnProperty.call(fields, '__proto__')).toBe(false)
    expect(restoredPhotoFields({ note: '旧备注' }).note).toBe('旧备注')
    expect(restoredPhotoFields({ note: 5 })).not.toHaveProperty('note')
    const album = restoredAlbumFields(JSON.parse('{"name":"x","deleted":true,"__proto__":{"a":1},"coverFile":"covers/album-1.jpg"}'))
    expect(Object.keys(album).sort()).toEqual(['createdAt', 'desc', 'name'])
  })

  it.each([
    ['a name over 255 bytes', { name: 'n'.repeat(300) + '.jpg' }, 'name', 'n'.repeat(255)],
    ['a name of wide characters', { name: '照'.repeat(100) }, 'name', '照'.repeat(85)],
    ['a note field', { people: '甲'.repeat(5000) }, 'people', '甲'.repeat(RESTORED_TEXT_MAX)],
    ['a format', { format: 'X'.repeat(40) }, 'format', 'X'.repeat(16)],
  ])('cuts %s and counts it', (_what, entry, key, out) => {
    const cuts = { count: 0 }
    expect(restoredPhotoFields(entry, cuts)[key as 'name']).toBe(out)
    expect(cuts.count).toBe(1)
  })

  it('cuts album texts and leaves texts within the limits alone', () => {
    const cuts = { count: 0 }
    expect(restoredAlbumFields({ name: 'a'.repeat(300), desc: 'd'.repeat(5000) }, cuts)).toMatchObject({
      name: 'a'.repeat(255),
      desc: 'd'.repeat(RESTORED_TEXT_MAX),
    })
    expect(cuts.count).toBe(2)
    restoredPhotoFields({ name: 'n'.repeat(255), people: '甲'.repeat(RESTORED_TEXT_MAX) }, cuts)
    expect(cuts.count).toBe(2)
  })
})
