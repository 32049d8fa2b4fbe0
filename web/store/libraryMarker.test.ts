/// <reference types="node" />
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../shell', () => import('./testing/fakeShell'))

import { ensureOriginalsFolder, libraryMarkerText, parseLibraryMarker, writeLibraryMarker } from './libraryMarker'
import { fake } from './testing/fakeShell'

const ID = '0123456789abcdef0123'
const good = { app: 'moravel', kind: 'photo-library', format: 1, libraryId: ID, createdAt: 5, updatedAt: 6 }

describe('parseLibraryMarker', () => {
  it.each([
    ['not JSON', '{oops', 'Moravel图库文件不是有效的格式，可能已损坏'],
    ['an array', '[1]', 'Moravel图库文件内容异常，可能已损坏'],
    ['a number', '12', 'Moravel图库文件内容异常，可能已损坏'],
    ['another app', { ...good, app: 'other' }, '这个文件夹里的Moravel图库文件不属于Moravel图册'],
    ['another kind', { ...good, kind: 'album' }, '这个文件夹里的Moravel图库文件不属于Moravel图册'],
    ['no format', { ...good, format: undefined }, 'Moravel图库文件缺少合法的版本号'],
    ['format 0', { ...good, format: 0 }, 'Moravel图库文件缺少合法的版本号'],
    ['format 1.5', { ...good, format: 1.5 }, 'Moravel图库文件缺少合法的版本号'],
    ['format 2', { ...good, format: 2 }, '这个图库由更高版本的Moravel创建，请先升级软件后再打开，避免损坏数据'],
    ['15-character id', { ...good, libraryId: '0123456789abcde' }, 'Moravel图库文件缺少合法的图库编号'],
    ['65-character id', { ...good, libraryId: 'a'.repeat(65) }, 'Moravel图库文件缺少合法的图库编号'],
    ['id with other letters', { ...good, libraryId: 'g123456789abcdef' }, 'Moravel图库文件缺少合法的图库编号'],
    ['id not text', { ...good, libraryId: 1234567890123456 }, 'Moravel图库文件缺少合法的图库编号'],
  ])('refuses %s', (_label, input, message) => {
    const text = typeof input === 'string' ? input : JSON.stringify(input)
    expect(parseLibraryMarker(text)).toEqual({ ok: false, code: 'invalid_data', message })
  })

  it.each([[undefined], [null], ['']])('reads %j as no marker', (input) => {
    expect(parseLibraryMarker(input)).toEqual({ ok: true, value: null })
  })

  it('accepts format "1", trims the id, zeroes bad times and drops other fields', () => {
    const res = parseLibraryMarker(
      JSON.stringify({ ...good, format: '1', libraryId: `  ${ID.toUpperCase()} `, createdAt: 'x', extra: true, updatedAt: undefined }),
    )
    expect(res).toEqual({
      ok: true,
      value: { app: 'moravel', kind: 'photo-library', format: 1, libraryId: ID.toUpperCase(), createdAt: 0, updatedAt: 0 },
    })
  })

  it('uses an object argument as it is', () => {
    expect(parseLibraryMarker(good)).toEqual({ ok: true, value: good })
  })
})

describe('writing the marker and Originals', () => {
  let dir = ''
  beforeEach(async () => {
    fake.reset()
    dir = await mkdtemp(join(tmpdir(), 'marker-'))
  })
  afterEach(async () => {
    await rm(dir, { recursive: true, force: true })
  })

  it('writes the exact text form', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    const marker = await writeLibraryMarker(dir, `  ${ID}  `)
    vi.restoreAllMocks()
    expect(marker).toEqual({ ...good, createdAt: 1700000000000, updatedAt: 1700000000000 })
    expect(await readFile(join(dir, 'library.json'), 'utf8')).toBe(
      '{\n  "app": "moravel",\n  "kind": "photo-library",\n  "format": 1,\n' +
        `  "libraryId": "${ID}",\n  "createdAt": 1700000000000,\n  "updatedAt": 1700000000000\n}\n`,
    )
    expect(libraryMarkerText(marker)).toBe(await readFile(join(dir, 'library.json'), 'utf8'))
  })

  it.each([[''], ['short'], [undefined]])('refuses the id %j without writing', async (id) => {
    const err = await writeLibraryMarker(dir, id).catch((e) => e)
    expect(err).toBeInstanceOf(Error)
    expect(err).toMatchObject({ code: 'invalid_argument', message: '图库编号缺失或格式非法，无法建立图库' })
    expect(fake.calls).toEqual([])
  })

  it('reports a failed write with the cause', async () => {
    fake.failures.set('writeText', '权限不足')
    await expect(writeLibraryMarker(dir, ID)).rejects.toMatchObject({
      code: 'failed',
      message: '无法写入Moravel图库文件：权限不足',
    })
  })

  it('makes Originals, twice without error, and reports a failure', async () => {
    await ensureOriginalsFolder(dir)
    await ensureOriginalsFolder(dir)
    expect((await stat(join(dir, 'Originals'))).isDirectory()).toBe(true)
    fake.failures.set('mkdir', '磁盘已满')
    await expect(ensureOriginalsFolder(dir)).rejects.toMatchObject({
      code: 'failed',
      message: '无法创建原图文件夹：磁盘已满',
    })
  })
})
