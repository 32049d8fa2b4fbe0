/// <reference types="node" />
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../shell', () => import('./testing/fakeShell'))

import { ensureOriginalsFolder, libraryMarkerText, lookedAtMarkerId, writeLibraryMarker } from './libraryMarker'
import { fake } from './testing/fakeShell'

const ID = '0123456789abcdef0123'
const good = { app: 'moravel', kind: 'photo-library', format: 1, libraryId: ID, createdAt: 5, updatedAt: 6 }

describe('lookedAtMarkerId', () => {
  // The host reads the marker; the page only words the fault it names.
  it.each([
    ['no marker', null, { ok: true, value: null }],
    ['a valid one, trimmed', { valid: true, libraryId: ` ${ID} ` }, { ok: true, value: ID }],
    ['not JSON', { valid: false, fault: 'not-json' }, 'Moravel图库文件不是有效的格式，可能已损坏'],
    ['no object', { valid: false, fault: 'not-object' }, 'Moravel图库文件内容异常，可能已损坏'],
    ['another program\'s', { valid: false, fault: 'foreign' }, '这个文件夹里的Moravel图库文件不属于Moravel图册'],
    ['no format', { valid: false, fault: 'no-format' }, 'Moravel图库文件缺少合法的版本号'],
    ['a newer format', { valid: false, fault: 'newer-format' }, '这个图库由更高版本的Moravel创建，请先升级软件后再打开，避免损坏数据'],
    ['no id', { valid: false, fault: 'no-id' }, 'Moravel图库文件缺少合法的图库编号'],
    ['a fault this page does not know', { valid: false, fault: 'later' }, 'Moravel图库文件不是有效的格式，可能已损坏'],
    ['"valid" without an id', { valid: true, libraryId: ' ' }, 'Moravel图库文件缺少合法的图库编号'],
  ])('%s', (_label, marker, result) => {
    const expected = typeof result === 'string' ? { ok: false, code: 'invalid_data', message: result } : result
    expect(lookedAtMarkerId(marker as never)).toEqual(expected)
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
