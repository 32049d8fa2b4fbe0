/// <reference types="node" />
// The restore run against a package on disk with a stand-in host: which
// entries come in, with or without their original, which are skipped and
// counted, and what a crafted entry can and cannot do.
import 'fake-indexeddb/auto'
import { createHash } from 'node:crypto'
import * as fs from 'node:fs/promises'
import * as os from 'node:os'
import * as nodePath from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const state = vi.hoisted(() => ({ library: '', hostThumbs: [] as string[], batches: [] as number[] }))

vi.mock('../shell', async () => {
  const base = await import('../store/testing/fakeShell')
  const { createHash: hashOf } = await import('node:crypto')
  const nfs = await import('node:fs/promises')
  const np = await import('node:path')
  const inside = (inner: string, outer: string) => inner.startsWith(outer.replace(/\/$/, '') + '/')
  return {
    ...base,
    errorCode: (e: unknown) => (e as { code?: string })?.code,
    async lstat(path: string) {
      const s = await nfs.lstat(path)
      return { isFile: s.isFile(), isDirectory: s.isDirectory(), isSymlink: s.isSymbolicLink(), size: s.size, mtime: s.mtimeMs, dev: s.dev, ino: s.ino }
    },
    async pathRelation(a: string, b: string) {
      const real = async (p: string) => nfs.realpath(p).catch(() => np.resolve(p))
      const [ra, rb] = [await real(a), await real(b)]
      return { same: ra === rb, aInsideB: inside(ra, rb), bInsideA: inside(rb, ra) }
    },
    // The host's thumbnail of a file left where it is: the same refusals as below.
    async thumbnailFile(path: string, within: string, maxEdge?: number) {
      const fail = (code: string) => Object.assign(new Error(code), { code })
      const st = await nfs.lstat(path).catch(() => null)
      if (!st) throw fail('not_found')
      if (st.isSymbolicLink()) throw fail('not_regular_file')
      if (!inside(await nfs.realpath(path), await nfs.realpath(within))) throw fail('out_of_scope')
      state.hostThumbs.push(`${np.relative(within, path)} ${maxEdge ?? 400}`)
      const head = new Uint8Array((await nfs.readFile(path)).subarray(0, 4))
      if (new TextDecoder().decode(head.slice(0, 3)) === 'BAD') throw fail('invalid_data')
      return { thumb: head, width: 4, height: 3, format: 'jpeg' }
    },
    // The host's import engine as the restore relies on it: a link or a path
    // out of `within` is refused, other bytes than expected are not stored.
    async *ingestFiles(paths: string[], exts: string[], library: string, expect: string[], within: string) {
      for (let i = 0; i < paths.length; i++) {
        const p = paths[i]
        const st = await nfs.lstat(p).catch(() => null)
        if (!st) {
          yield { ok: false as const, error: 'missing', code: 'not_found' }
          continue
        }
        if (st.isSymbolicLink() || !inside(await nfs.realpath(p), await nfs.realpath(within))) {
          yield { ok: false as const, error: 'link', code: 'not_regular_file' }
          continue
        }
        const bytes = await nfs.readFile(p)
        const hash = hashOf('sha256').update(bytes).digest('hex')
        if (expect[i] && expect[i] !== hash) {
          yield { ok: false as const, error: 'other bytes', code: 'hash_mismatch' }
          continue
        }
        if (bytes.toString().startsWith('NOPIC')) {
          yield { ok: false as const, error: '图片解码失败', code: 'invalid_data' }
          continue
        }
        const rel = `${hash.slice(0, 2)}/${hash}.${exts[i]}`
        const writeFails = bytes.toString().startsWith('NOWRITE')
        if (!writeFails) {
          await nfs.mkdir(np.join(library, 'Originals', hash.slice(0, 2)), { recursive: true })
          await nfs.writeFile(np.join(library, 'Originals', rel), bytes)
        }
        yield {
          ok: true as const,
          hash,
          size: bytes.length,
          width: 4,
          height: 3,
          format: 'jpeg',
          thumb: new Uint8Array([0xff, 0xd8, 0xff, 1]),
          originalPath: writeFails ? '' : rel,
          originalError: writeFails ? '原图写入失败：磁盘已满' : '',
        }
      }
    },
  }
})

vi.mock('../store', async (importOriginal) => {
  const real = await importOriginal<typeof import('../store')>()
  return {
    ...real,
    getDataRoot: async () => state.library,
    addPhotoRecords: async (records: Parameters<typeof real.addPhotoRecords>[0]) => {
      state.batches.push(records.length)
      return real.addPhotoRecords(records)
    },
    originalAbsPath: async (rel: unknown) => (real.isOriginalRelPath(rel) ? `${state.library}/Originals/${rel}` : ''),
    // No canvas here: a "thumbnail" is the first bytes, and "BAD" bytes cannot be drawn.
    makeThumbnailFromBytes: async (bytes: Uint8Array) => {
      if (new TextDecoder().decode(bytes.slice(0, 3)) === 'BAD') throw new Error('cannot decode')
      return new Blob([bytes.slice(0, 4) as Uint8Array<ArrayBuffer>], { type: 'image/jpeg' })
    },
  }
})

import { appDb, readPhotoThumb } from '../store'
import { fake } from '../store/testing/fakeShell'
import { INDEX_MAX_BYTES, MANIFEST_MAX_BYTES, RESTORE_BATCH, runRestore } from './restoreRunner'
import { RESTORED_TEXT_MAX } from './backupPackage'
import type { RestoreProgress } from './backupPackage'

const sha = (text: string) => createHash('sha256').update(text).digest('hex')
const relOf = (text: string, ext = 'jpg') => `${sha(text).slice(0, 2)}/${sha(text)}.${ext}`

let root = ''
let pkg = ''
let userId = 0

async function writePackage(photos: unknown[], albums: unknown[], files: Record<string, string>) {
  for (const [rel, text] of Object.entries(files)) {
    await fs.mkdir(nodePath.dirname(nodePath.join(pkg, rel)), { recursive: true })
    await fs.writeFile(nodePath.join(pkg, rel), text)
  }
  const index = JSON.stringify({ formatVersion: 2, exportedAt: '', account: {}, albums, photos }, null, 2)
  await fs.writeFile(nodePath.join(pkg, 'index.json'), index)
  const manifest = {
    format: 'moravel-package',
    formatVersion: 1,
    completed: true,
    index: { file: 'index.json', bytes: Buffer.byteLength(index), sha256: sha(index) },
    originals: { dir: 'Originals', files: [] },
    thumbs: { dir: 'Thumbs', files: [] },
  }
  await fs.writeFile(nodePath.join(pkg, 'manifest.json'), JSON.stringify(manifest, null, 2))
}

/** A restore that must go through: its value. */
async function restored(opts: Parameters<typeof runRestore>[0]) {
  const r = await runRestore(opts)
  if (!r.ok) throw new Error(`${r.code}: ${r.message}`)
  return r.value
}

const photosOf = async () => (await appDb.photos.where('userId').equals(userId).toArray()).sort((a, b) => a.id - b.id)

beforeEach(async () => {
  root = await fs.realpath(await fs.mkdtemp(nodePath.join(os.tmpdir(), 'moravel-restore-')))
  pkg = nodePath.join(root, 'pkg')
  state.library = nodePath.join(root, 'library')
  await fs.mkdir(pkg)
  await fs.mkdir(state.library)
  await appDb.photos.clear()
  await appDb.albums.clear()
  state.hostThumbs = []
  state.batches = []
  fake.calls = []
  userId = 7
})
afterEach(async () => {
  await fs.rm(root, { recursive: true, force: true })
})

describe('runRestore', () => {
  it('takes each kind of entry the way it must, and never stores bytes that are not the named ones', async () => {
    await fs.writeFile(nodePath.join(root, 'outside.jpg'), 'OUTSIDE')
    const entry = (name: string, over: Record<string, unknown> = {}) => ({ id: 1, name, hash: sha(name), albumIds: [1], ...over })
    const photos = [
      entry('good', { original_path: relOf('good'), date: '2024', people: '甲' }),
      // The path names the entry's hash, the bytes are other ones.
      entry('other-bytes', { original_path: relOf('other-bytes') }),
      // The path names another hash than the entry's.
      entry('wrong-path', { original_path: relOf('something else') }),
      entry('no-write', { hash: sha('NOWRITE'), original_path: relOf('NOWRITE') }),
      entry('no-picture', { hash: sha('NOPIC'), original_path: relOf('NOPIC') }),
      entry('missing', { original_path: relOf('missing') }),
      entry('linked', { hash: sha('OUTSIDE'), original_path: relOf('OUTSIDE') }),
      entry('../../dir/thumb-only\u0007.jpg', { hash: '', original_path: '../../outside.jpg', thumb_path: 'id-9.jpg' }),
      entry('bad-thumb', { hash: '', thumb_path: 'id-10.jpg' }),
      entry('nothing', { hash: '' }),
      'not a record',
      null,
    ]
    await writePackage(photos, [{ id: 1, name: '旅行', cover: 'url(https://example.invalid/x.png)' }], {
      [`Originals/${relOf('good')}`]: 'good',
      [`Originals/${relOf('other-bytes')}`]: 'OTHER',
      [`Originals/${relOf('something else')}`]: 'wrong-path bytes',
      [`Originals/${relOf('NOWRITE')}`]: 'NOWRITE',
      [`Originals/${relOf('NOPIC')}`]: 'NOPIC',
      'Thumbs/id-9.jpg': 'THUMB',
      'Thumbs/id-10.jpg': 'BADTHUMB',
    })
    await fs.mkdir(nodePath.join(pkg, 'Originals', relOf('OUTSIDE').slice(0, 2)), { recursive: true })
    await fs.symlink(nodePath.join(root, 'outside.jpg'), nodePath.join(pkg, 'Originals', relOf('OUTSIDE')))

    const progress: RestoreProgress[] = []
    const result = await restored({ account: { id: userId }, packageDir: pkg, onProgress: (p) => progress.push(p) })

    expect(result).toMatchObject({
      albums: 1,
      photos: 6,
      withOriginal: 1,
      thumbOnly: 5,
      skippedDuplicates: 0,
      failedOriginal: 3,
      skippedNoMedia: 4,
      skippedInvalid: 2,
    })
    expect(result.warnings).toEqual([
      '照片「other-bytes」的原图校验失败，仅导入缩略图',
      '照片「wrong-path」的原图校验失败，仅导入缩略图',
      '照片「no-write」的原图写入本地库失败，仅导入缩略图',
      '照片「no-picture」既无原图也无缩略图，已跳过',
      '照片「missing」在包里找不到原图，已跳过',
      `照片「linked」在包里找不到原图，已跳过`,
      '照片「nothing」既无原图也无缩略图，已跳过',
    ])
    const stored = await photosOf()
    const byName = new Map(stored.map((p) => [p.name, p]))
    expect([...byName.keys()]).toEqual(['good', 'other-bytes', 'wrong-path', 'no-write', 'thumb-only.jpg', 'bad-thumb'])
    expect(byName.get('good')).toMatchObject({ original_path: relOf('good'), thumbMaxEdge: 400, date: '2024', people: '甲', userId })
    // Originals that are not stored, and the package's thumbnails, are drawn by the host where the file lies.
    for (const name of ['other-bytes', 'wrong-path', 'no-write']) expect(byName.get(name)).toMatchObject({ original_path: '', thumbMaxEdge: 400 })
    expect([...state.hostThumbs].sort()).toEqual(
      [`Originals/${relOf('other-bytes')} 400`, `Originals/${relOf('something else')} 400`, 'Thumbs/id-9.jpg 1200', 'Thumbs/id-10.jpg 1200'].sort(),
    )
    expect(fake.calls.filter((c) => c.startsWith('readBytes') && c.includes('/Originals/'))).toEqual([])
    for (const name of ['thumb-only.jpg', 'bad-thumb']) expect(byName.get(name)).toMatchObject({ original_path: '', thumbMaxEdge: 1200 })
    // A thumbnail that cannot be drawn is kept as the package's bytes.
    expect(await (await readPhotoThumb(byName.get('bad-thumb')))!.text()).toBe('BADTHUMB')
    // Only the named bytes reach the library.
    const shards = await fs.readdir(nodePath.join(state.library, 'Originals'))
    expect(shards).toEqual([relOf('good').slice(0, 2)])
    const [album] = await appDb.albums.where('userId').equals(userId).toArray()
    expect(album).toMatchObject({ name: '旅行', cover: '' })
    expect(byName.get('good')!.albumIds).toEqual([album.id])
    expect(progress.at(-1)).toEqual({ label: '导入完成', percent: 100, done: 12, total: 12 })
  })

  it('merges albums by name, skips present photos and fills in an original the library lacks', async () => {
    const existingAlbum = await appDb.albums.add({ userId, name: '家人', desc: '', createdAt: 1 })
    const none = { rawSize: 0, format: '', date: '', location: '', people: '', event: '', isProcessed: false }
    await appDb.photos.add({ ...none, userId, name: 'a', hash: sha('a'), original_path: '', albumIds: [] })
    await writePackage(
      [
        { id: 1, name: 'a', hash: sha('a'), original_path: relOf('a'), albumIds: [1] },
        { id: 2, name: 'b', hash: sha('b'), original_path: relOf('b'), albumIds: [1, 2, 3] },
      ],
      [
        { id: 1, name: '家人' },
        { id: 2, name: '新' },
        { id: 3, name: '新' },
      ],
      { [`Originals/${relOf('a')}`]: 'a', [`Originals/${relOf('b')}`]: 'b' },
    )
    const result = await restored({ account: { id: userId }, packageDir: pkg })
    expect(result).toMatchObject({ albums: 1, photos: 1, skippedDuplicates: 1, filledOriginals: 1 })
    const [a, b] = await photosOf()
    expect(a.original_path).toBe(relOf('a'))
    const albums = await appDb.albums.where('userId').equals(userId).toArray()
    const fresh = albums.find((x) => x.name === '新')!
    expect(b.albumIds).toEqual([existingAlbum, fresh.id, fresh.id])

    const again = await restored({ account: { id: userId }, packageDir: pkg })
    expect(again).toMatchObject({ albums: 0, photos: 0, skippedDuplicates: 2, filledOriginals: 0 })
    expect(again.toastText).toBe('导入完成：0 张照片 · 0 个相册 · 跳过重复 2 张。已增量合并，原有照片和近期操作不受影响')
  })

  it('reports 2, 6, 10, then one step per photo and 100 at the end', async () => {
    const names = ['p1', 'p2', 'p3', 'p4']
    await writePackage(
      names.map((n, i) => ({ id: i + 1, name: n, hash: '', thumb_path: `id-${i + 1}.jpg` })),
      [],
      Object.fromEntries(names.map((n, i) => [`Thumbs/id-${i + 1}.jpg`, n])),
    )
    const seen: number[] = []
    await restored({ account: { id: userId }, packageDir: pkg, onProgress: (p) => seen.push(p.percent) })
    expect(seen).toEqual([2, 6, 10, 33, 55, 78, 100, 100])
  })

  it.each([
    ['no manifest', async () => fs.rm(nodePath.join(pkg, 'manifest.json')), 'not_found', '所选目录里找不到 manifest.json，请选择完整的Moravel备份目录'],
    ['an index one byte longer', async () => fs.appendFile(nodePath.join(pkg, 'index.json'), ' '), 'invalid_data', 'index.json 字节数不匹配，备份包可能已损坏'],
    [
      'an index with a changed byte',
      async () => {
        const p = nodePath.join(pkg, 'index.json')
        await fs.writeFile(p, (await fs.readFile(p, 'utf8')).replace('"formatVersion": 2', '"formatVersion": 1'))
      },
      'hash_mismatch',
      'index.json 校验值不匹配，备份包可能已损坏',
    ],
    [
      'an unfinished backup',
      async () => {
        const p = nodePath.join(pkg, 'manifest.json')
        await fs.writeFile(p, (await fs.readFile(p, 'utf8')).replace('"completed": true', '"completed": false'))
      },
      'invalid_data',
      '这份备份没有完成（manifest.completed 不为 true），不能导入',
    ],
  ])('refuses %s and adds nothing', async (_name, spoil, code, message) => {
    await writePackage([{ id: 1, name: 'a', hash: '', thumb_path: 'id-1.jpg' }], [{ id: 1, name: 'x' }], { 'Thumbs/id-1.jpg': 'T' })
    await spoil()
    expect(await runRestore({ account: { id: userId }, packageDir: pkg })).toEqual({ ok: false, code, message })
    expect(await appDb.photos.count()).toBe(0)
    expect(await appDb.albums.count()).toBe(0)
  })

  it.each([
    ['a manifest', 'manifest.json', MANIFEST_MAX_BYTES, '64.0 MB'],
    ['an index', 'index.json', INDEX_MAX_BYTES, '256.0 MB'],
  ])('refuses %s over its size limit without reading it', async (_what, file, max, limit) => {
    await writePackage([{ id: 1, name: 'a', hash: '', thumb_path: 'id-1.jpg' }], [], { 'Thumbs/id-1.jpg': 'T' })
    await fs.truncate(nodePath.join(pkg, file), max + 1)
    expect(await runRestore({ account: { id: userId }, packageDir: pkg })).toEqual({
      ok: false,
      code: 'refused',
      message: `${file} 太大（${limit}），超过了 ${limit} 的上限，不像是Moravel备份包，已停止导入`,
    })
    expect(fake.calls.filter((c) => /^read(Text|Bytes)/.test(c) && c.endsWith(file))).toEqual([])
    expect(await appDb.photos.count()).toBe(0)
  })

  it('stores only the fields of a record and cuts texts no form could produce, with a warning', async () => {
    const long = '甲'.repeat(RESTORED_TEXT_MAX + 10)
    const index = `{"id":1,"name":"a.jpg","hash":"","thumb_path":"id-1.jpg","deleted":true,"hidden":true,"__proto__":{"isAdmin":true},"userId":99,"people":"${long}"}`
    await writePackage([JSON.parse(index)], [JSON.parse('{"id":1,"name":"相册","deleted":true,"__proto__":{"x":1},"userId":99}')], {
      'Thumbs/id-1.jpg': 'T',
    })
    const result = await restored({ account: { id: userId }, packageDir: pkg })
    const [photo] = await photosOf()
    expect(Object.keys(photo).sort()).toEqual(
      ['albumIds', 'date', 'event', 'format', 'hash', 'id', 'isProcessed', 'location', 'name', 'original_path', 'people', 'rawSize', 'thumbMaxEdge', 'thumbMime', 'thumbVersion', 'userId'].sort(),
    )
    expect(photo.userId).toBe(userId)
    expect(photo.people).toBe('甲'.repeat(RESTORED_TEXT_MAX))
    const [album] = await appDb.albums.where('userId').equals(userId).toArray()
    expect(Object.keys(album).sort()).toEqual(['cover', 'createdAt', 'desc', 'id', 'name', 'userId'])
    expect(result.warnings).toEqual([`有 1 段文字超过长度上限，已截断（名称最多 255 字节，备注和说明最多 ${RESTORED_TEXT_MAX} 个字）`])
  })

  it('goes through a large index in batches, each added in one step, with progress on every entry', async () => {
    const n = RESTORE_BATCH * 2 + 50
    await writePackage(
      Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `p${i}`, hash: '', thumb_path: 'id-1.jpg' })),
      [],
      { 'Thumbs/id-1.jpg': 'T' },
    )
    const done: number[] = []
    const result = await restored({ account: { id: userId }, packageDir: pkg, onProgress: (p) => done.push(p.done) })
    expect(result.photos).toBe(n)
    expect(state.batches).toEqual([RESTORE_BATCH, RESTORE_BATCH, 50])
    expect(done.slice(3, -1)).toEqual(Array.from({ length: n }, (_, i) => i + 1))
  })

  it('a later batch fills in the original a photo of an earlier batch came without', async () => {
    const fillers = Array.from({ length: RESTORE_BATCH - 1 }, (_, i) => ({ id: i + 2, name: `p${i}`, hash: '', thumb_path: 'id-1.jpg' }))
    await writePackage(
      [
        { id: 1, name: 'first', hash: sha('right'), original_path: relOf('right') },
        ...fillers,
        { id: 999, name: 'again', hash: sha('right'), original_path: relOf('right', 'png') },
      ],
      [],
      { 'Thumbs/id-1.jpg': 'T', [`Originals/${relOf('right')}`]: 'OTHER', [`Originals/${relOf('right', 'png')}`]: 'right' },
    )
    const result = await restored({ account: { id: userId }, packageDir: pkg })
    expect(result).toMatchObject({ photos: RESTORE_BATCH, failedOriginal: 1, skippedDuplicates: 1, filledOriginals: 1 })
    const [first] = await photosOf()
    expect(first).toMatchObject({ name: 'first', original_path: relOf('right', 'png') })
  })

  it('keeps the photos made before a cancel', async () => {
    const n = RESTORE_BATCH + 20
    await writePackage(
      Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `p${i}`, hash: '', thumb_path: 'id-1.jpg' })),
      [],
      { 'Thumbs/id-1.jpg': 'T' },
    )
    const stop = new AbortController()
    const run = runRestore({
      account: { id: userId },
      packageDir: pkg,
      signal: stop.signal,
      onProgress: (p) => {
        if (p.done === RESTORE_BATCH + 5) stop.abort()
      },
    })
    expect(await run).toMatchObject({ ok: false, code: 'canceled' })
    expect(await appDb.photos.count()).toBe(RESTORE_BATCH + 5)
  })
})
