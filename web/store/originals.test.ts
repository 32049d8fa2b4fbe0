/// <reference types="node" />
import { createHash } from 'node:crypto'
import { mkdir, mkdtemp, readdir, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../shell', () => import('./testing/fakeShell'))

import { activateDataRoot } from './dataRoot'
import {
  extFromFileName,
  isOriginalRelPath,
  normalizeImageExt,
  normalizeSha256Hex,
  originalRelPath,
  shardOfRelPath,
} from './originalPath'
import { dataUrlToBytes, originalAbsPath, readOriginal, storeOriginal, writeOriginal } from './originals'
import { holdLibrary } from './libraryLock'
import { fake } from './testing/fakeShell'

const HEX = `3f${'a'.repeat(62)}`
const sha = (b: Uint8Array) => createHash('sha256').update(b).digest('hex')

describe('original-path rules', () => {
  it.each([
    [`  ${HEX.toUpperCase()}  `, '.JPEG', `3f/${HEX}.jpg`],
    [HEX, '', `3f/${HEX}.jpg`],
    [HEX, 'we!rd', `3f/${HEX}.jpg`],
    [HEX, 'tif', `3f/${HEX}.tiff`],
    [HEX, 'HEIF', `3f/${HEX}.heic`],
    [HEX, 'png', `3f/${HEX}.png`],
    ['3f00', 'jpg', ''],
    [`${HEX}0`, 'jpg', ''],
    [`g${HEX.slice(1)}`, 'jpg', ''],
  ])('originalRelPath(%j, %j) = %j', (hash, ext, rel) => {
    expect(originalRelPath(hash, ext)).toBe(rel)
  })

  it.each([
    ['photo.PNG', 'png'],
    ['.hidden', 'jpg'],
    ['name.', 'jpg'],
    ['x.abcdefghi', 'jpg'],
    ['a.b.JPE', 'jpg'],
    ['noext', 'jpg'],
  ])('extFromFileName(%j) = %j', (name, ext) => {
    expect(extFromFileName(name)).toBe(ext)
  })

  it('normalises hashes and extensions', () => {
    expect(normalizeSha256Hex(` ${HEX.toUpperCase()} `)).toBe(HEX)
    expect(normalizeSha256Hex(42)).toBe('')
    expect(normalizeImageExt('.Jpeg')).toBe('jpg')
    expect(normalizeImageExt('a.b')).toBe('')
    expect(shardOfRelPath(`3f/${HEX}.jpg`)).toBe('3f')
    expect(shardOfRelPath(`a/3f/${HEX}.jpg`)).toBe('')
  })

  it.each([
    [`3f/${HEX}.jpg`, true],
    [`3f/${HEX}.tiff`, true],
    [`3F/${HEX}.jpg`, false],
    [`3f/${HEX.toUpperCase()}.jpg`, false],
    [`4f/${HEX}.jpg`, false],
    [`x/3f/${HEX}.jpg`, false],
    [`3f/${HEX}.jpeg`, false],
    [`3f/${HEX}.JPG`, false],
    [`3f/${HEX}.tif`, false],
    [`3f/${HEX}.`, false],
    [`3f/.${HEX}`, false],
    [`3f/${HEX}`, false],
    ['../../../etc/passwd', false],
    [`3f/${HEX}.abcdefghij`, false],
    [42, false],
  ])('isOriginalRelPath(%j) = %s', (rel, ok) => {
    expect(isOriginalRelPath(rel)).toBe(ok)
  })
})

describe('dataUrlToBytes', () => {
  it.each([
    ['data:image/png;base64,AAEC', [0, 1, 2]],
    ['data:image/png;BASE64,AAEC', [0, 1, 2]],
    ['data:image/png,AAEC', null],
    [',AAEC', null],
    ['data:image/png;base64,', null],
    [42, null],
  ])('%j', (url, bytes) => {
    const out = dataUrlToBytes(url)
    expect(out === null ? null : Array.from(out)).toEqual(bytes)
  })

  it('answers null and logs on bad base64', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(dataUrlToBytes('data:image/png;base64,@@@')).toBeNull()
    expect(log).toHaveBeenCalledWith('dataURL 解析失败', expect.anything())
    log.mockRestore()
  })
})

describe('the store on disk', () => {
  let root = ''
  const bytes = new TextEncoder().encode('a photo, byte for byte')
  const hash = sha(bytes)
  const rel = `${hash.slice(0, 2)}/${hash}.jpg`

  beforeEach(async () => {
    fake.reset()
    vi.stubGlobal('localStorage', { setItem() {}, getItem: () => null })
    root = await mkdtemp(join(tmpdir(), 'originals-'))
    await mkdir(join(root, 'Originals'))
    activateDataRoot({ path: root, libraryId: '' })
  })

  afterEach(async () => {
    vi.unstubAllGlobals()
    await rm(root, { recursive: true, force: true })
  })

  it('writes under the hash, leaving no temporary file, and reads it back', async () => {
    expect(await writeOriginal({ hash: hash.toUpperCase(), ext: 'JPEG', bytes })).toEqual({ ok: true, value: rel })
    expect(await readdir(join(root, 'Originals', hash.slice(0, 2)))).toEqual([`${hash}.jpg`])
    expect(Buffer.from((await readOriginal(rel)) as Uint8Array).toString()).toBe('a photo, byte for byte')
    expect(await originalAbsPath(rel)).toBe(join(root, 'Originals', hash.slice(0, 2), `${hash}.jpg`))
  })

  it('waits while a library job holds the library, unless it is that job writing', async () => {
    let release = () => {}
    const job = holdLibrary('更改图库存储位置', () => new Promise<void>((r) => (release = r)))
    const waiting = writeOriginal({ hash, ext: 'jpg', bytes })
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
    fake.calls.push('released')
    release()
    await job
    expect(await waiting).toEqual({ ok: true, value: rel })
    expect(fake.calls.indexOf('released')).toBeLessThan(fake.calls.findIndex((c) => c.startsWith('storeBytes')))
    let inside: unknown = null
    await holdLibrary('导入备份', async () => {
      inside = await writeOriginal({ hash, ext: 'png', bytes, underLibraryLock: true })
    })
    expect(inside).toEqual({ ok: true, value: `${hash.slice(0, 2)}/${hash}.png` })
  })

  it('hands the bytes to the host, with no file calls of its own', async () => {
    expect(await storeOriginal({ hash, ext: 'jpeg', bytes })).toEqual({ ok: true, value: { rel, thumb: new Uint8Array([0xff, 0xd8]) } })
    expect(fake.calls).toEqual([`storeBytes ${root} jpg`])
    expect(Buffer.from((await readOriginal(rel)) as Uint8Array).toString()).toBe('a photo, byte for byte')
  })

  it('refuses bytes that do not have the hash, writing nothing', async () => {
    const other = `${hash.slice(0, 63)}${hash[63] === '0' ? '1' : '0'}`
    const otherRel = `${other.slice(0, 2)}/${other}.jpg`
    expect(await writeOriginal({ hash: other, ext: 'jpg', bytes })).toEqual({
      ok: false,
      code: 'hash_mismatch',
      message: `原图写入失败（${otherRel}）：原图内容与校验值不一致`,
    })
    expect(await readdir(join(root, 'Originals'))).toEqual([])
  })

  it.each([
    ['a hash that is not SHA-256', { hash: 'tools_1a2b_10', ext: 'png', bytes }],
    ['no bytes', { hash, ext: 'jpg', bytes: new Uint8Array(0) }],
    ['missing bytes', { hash, ext: 'jpg', bytes: undefined }],
  ])('answers "" for %s without touching the disk', async (_label, input) => {
    expect(await writeOriginal(input)).toEqual({ ok: true, value: '' })
    expect(fake.calls).toEqual([])
  })

  it('reports the host\'s failure with the path it was writing', async () => {
    fake.failures.set('storeBytes', '设备上没有空间')
    expect(await writeOriginal({ hash, ext: 'jpg', bytes })).toEqual({ ok: false, code: 'failed', message: `原图写入失败（${rel}）：设备上没有空间` })
  })

  it.each([['../../../etc/passwd'], [`3f/${HEX}.jpeg`], ['']])('refuses the stored path %j without a file call', async (bad) => {
    expect(await readOriginal(bad, { silent: true })).toBeNull()
    expect(await originalAbsPath(bad)).toBe('')
    expect(fake.calls).toEqual([])
  })

  it('answers null for a missing file and logs unless silent', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await readOriginal(rel, { silent: true })).toBeNull()
    expect(log).not.toHaveBeenCalled()
    expect(await readOriginal(rel)).toBeNull()
    expect(log).toHaveBeenCalledWith('原图读取失败', rel, expect.anything())
    log.mockRestore()
  })
})
