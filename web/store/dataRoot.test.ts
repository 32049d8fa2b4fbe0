/// <reference types="node" />
import { mkdir, mkdtemp, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../shell', () => import('./testing/fakeShell'))

import { decision, decisionOf, fake } from './testing/fakeShell'
import { MISMATCH_MESSAGE, MISSING_MARKER_MESSAGE, NOT_EMPTY_MESSAGE } from './dataRootError'

type DataRootModule = typeof import('./dataRoot')

const ID = 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee'
const OTHER = '11111111-2222-4333-8444-555555555555'
const markerText = (id: string) =>
  JSON.stringify({ app: 'moravel', kind: 'photo-library', format: 1, libraryId: id, createdAt: 1, updatedAt: 1 })

let dr: DataRootModule
let base = ''

class MemoryLocalStorage {
  map = new Map<string, string>()
  getItem(k: string) {
    return this.map.get(k) ?? null
  }
  setItem(k: string, v: string) {
    this.map.set(k, v)
  }
}

beforeEach(async () => {
  fake.reset()
  vi.stubGlobal('localStorage', new MemoryLocalStorage())
  vi.resetModules()
  dr = await import('./dataRoot')
  base = await mkdtemp(join(tmpdir(), 'dataroot-'))
})

afterEach(async () => {
  vi.unstubAllGlobals()
  await rm(base, { recursive: true, force: true })
})

const hostCalls = () => fake.calls.filter((c) => c.startsWith('prepareDataRoot') || c.startsWith('inspectDataRoot'))

describe('classifyDataRootProbe', () => {
  // A look tells the marker by its id and whether it is valid, never as text,
  // and what the host will do with the folder.
  const info = { path: ' /x/lib/ ', existed: true, isDirectory: true, empty: false, hasOriginals: false, writable: true, marker: null }
  const valid = { valid: true as const, libraryId: ID }
  // Decisions as rows of the host's own table answer them.
  const open = { decision: decisionOf('kept_in_place') }
  const create = { decision: decisionOf('new_folder_kept_gone') }
  const moved = decisionOf('moved_by_hand')
  const held = decisionOf('first_run_typed_library')
  const system = decisionOf('place_system')
  const hidden = decisionOf('place_hidden_below_a_pick')
  const cannotCreate = decisionOf('cannot_create')
  it.each([
    ['missing', { ...create, existed: false, isDirectory: false }, 'missing', undefined],
    ['empty', { ...create, empty: true }, 'empty', undefined],
    ['not a folder', { ...open, isDirectory: false }, 'invalid', '这个位置不是文件夹'],
    ['marked', { ...open, marker: valid }, 'ready', undefined],
    ['marker wins over Originals', { ...open, marker: valid, hasOriginals: true }, 'ready', undefined],
    ['a damaged marker', { ...open, marker: { valid: false, fault: 'not-json' } }, 'invalid-marker', 'Moravel图库文件不是有效的格式，可能已损坏'],
    [
      'a marker of a newer version',
      { ...open, marker: { valid: false, fault: 'newer-format' } },
      'invalid-marker',
      '这个图库由更高版本的Moravel创建，请先升级软件后再打开，避免损坏数据',
    ],
    ['a marker without a valid id', { ...open, marker: { valid: false, fault: 'no-id' } }, 'invalid-marker', 'Moravel图库文件缺少合法的图库编号'],
    ['Originals only, taken over', { ...open, hasOriginals: true }, 'legacy', undefined],
    [
      'library.json is a folder, Originals present',
      { ...open, hasOriginals: true, problems: [{ file: 'library.json', code: 'is_directory', message: 'library.json 是一个文件夹' }] },
      'invalid-marker',
      'library.json 是一个文件夹',
    ],
    [
      'Originals is a file beside a good marker',
      { ...open, marker: valid, problems: [{ file: 'Originals', code: 'not_directory', message: 'Originals 不是文件夹' }] },
      'invalid-marker',
      'Originals 不是文件夹',
    ],
    // the host's pick and refusal come before what the folder holds
    ['a library to pick', { decision: moved, marker: valid }, 'pick', moved.message],
    ['Originals to pick, no older library', { decision: held, hasOriginals: true }, 'pick', held.message],
    ['a refused place', { decision: system, existed: false, isDirectory: false }, 'refused', '不能把图库放在系统目录：/etc/photos'],
    ['a refused library', { decision: hidden, marker: valid }, 'refused', hidden.message],
    ['a new folder that cannot be made there', { decision: cannotCreate, existed: false, writable: false }, 'refused', cannotCreate.message],
    ['an unknown outcome', { decision: decision('later' as never), marker: valid }, 'error', '无法检查这个文件夹'],
    ['no decision at all', { marker: valid, empty: true }, 'error', '无法检查这个文件夹'],
  ])('%s → %s', (_label, patch, status, message) => {
    const probe = dr.classifyDataRootProbe({ ...info, ...patch } as never)
    expect(probe.status).toBe(status)
    expect(probe.path).toBe('/x/lib')
    // the reason is the message, shown at once
    expect(probe.message).toBe(message)
    if (status === 'ready') expect(probe.marker).toEqual({ libraryId: ID })
  })
})

describe('probeDataRoot', () => {
  it('refuses an empty path without asking the host', async () => {
    expect(await dr.probeDataRoot('  ')).toEqual({ status: 'invalid', path: '', message: '请填写图库文件夹路径' })
    expect(fake.calls).toEqual([])
  })

  it('asks the host about any place and shows its refusal as it stands', async () => {
    fake.decisions.set('/etc/photos', decisionOf('place_system'))
    expect(await dr.probeDataRoot('/etc/photos')).toMatchObject({
      status: 'refused',
      path: '/etc/photos',
      message: '不能把图库放在系统目录：/etc/photos',
    })
    expect(hostCalls()).toEqual(['inspectDataRoot /etc/photos'])
  })

  it('answers missing for a folder that does not exist and creates nothing', async () => {
    const p = join(base, 'nope')
    fake.decisions.set(p, decisionOf('first_run_typed_new'))
    expect((await dr.probeDataRoot(p)).status).toBe('missing')
    await expect(stat(p)).rejects.toThrow()
    // A look only: the folder is not bound (nor granted) by a probe.
    expect(hostCalls()).toEqual([`inspectDataRoot ${p}`])
  })

  it('passes a failed look on as an error probe, in the host\'s words', async () => {
    fake.failures.set('inspectDataRoot', '这个文件夹没有读取权限：Permission denied')
    expect(await dr.probeDataRoot(base)).toEqual({
      status: 'error',
      path: base,
      message: '这个文件夹没有读取权限：Permission denied',
    })
  })
})

describe('openDataRoot', () => {
  it.each([
    ['the expected id', ID, ID],
    ['a new UUID', '', null],
  ])('gives an empty folder a marker with %s and makes Originals', async (_label, expected, wantId) => {
    const opened = await dr.openDataRoot({ path: base, createMarkerIfMissing: true, expectedLibraryId: expected })
    const marker = JSON.parse(await readFile(join(base, 'library.json'), 'utf8'))
    expect(marker.libraryId).toBe(opened.libraryId)
    if (wantId) expect(opened.libraryId).toBe(wantId)
    else expect(opened.libraryId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4/)
    expect(opened).toMatchObject({ root: base, markerCreated: true, legacy: false, expectedMatched: !!wantId })
    expect((await stat(join(base, 'Originals'))).isDirectory()).toBe(true)
  })

  it('refuses a non-empty folder without marker or Originals, even when allowed to create one', async () => {
    await writeFile(join(base, 'notes.txt'), 'x')
    await expect(dr.openDataRoot({ path: base, createMarkerIfMissing: true })).rejects.toMatchObject({
      code: 'refused',
      message: '这个文件夹不是空的，请选择空文件夹或已有的Moravel图库。',
    })
    expect(await readdir(base)).toEqual(['notes.txt'])
  })

  it('takes over an older library with Originals and no marker', async () => {
    await mkdir(join(base, 'Originals'))
    await writeFile(join(base, 'notes.txt'), 'x')
    const opened = await dr.openDataRoot({ path: base, allowLegacyWithoutMarker: true })
    expect(opened).toMatchObject({ markerCreated: true, legacy: true })
    expect(JSON.parse(await readFile(join(base, 'library.json'), 'utf8')).libraryId).toBe(opened.libraryId)
  })

  it.each([
    ['a different expected id', { expectedLibraryId: OTHER }, { code: 'already_exists', message: MISMATCH_MESSAGE }],
    ['no expected id', {}, { libraryId: ID, expectedMatched: false, markerCreated: false }],
    ['the same expected id', { expectedLibraryId: ` ${ID} ` }, { expectedMatched: true }],
  ])('opens a marked folder with %s', async (_label, opts, outcome) => {
    await writeFile(join(base, 'library.json'), markerText(ID))
    const res = await dr.openDataRoot({ path: base, ...opts }).catch((e) => e)
    expect(res).toMatchObject(outcome)
  })

  it.each([
    ['an empty path', () => ({ path: ' ' }), 'invalid_argument', () => '请填写图库文件夹路径'],
    ['a missing folder', () => ({ path: join(base, 'gone') }), 'not_found', () => `图库文件夹不存在：${join(base, 'gone')}`],
    ['an empty folder without permission to mark it', () => ({ path: base }), 'not_found', () => MISSING_MARKER_MESSAGE],
  ])('fails for %s', async (_label, opts, code, message) => {
    await expect(dr.openDataRoot(opts())).rejects.toMatchObject({ code, message: message() })
  })

  it('fails with invalid-marker on a marker the host calls broken, and writes no other over it', async () => {
    const text = markerText(ID).replace('"format":1', '"format":2')
    await writeFile(join(base, 'library.json'), text)
    fake.markers.set(base, { valid: false, fault: 'newer-format' })
    await expect(dr.openDataRoot({ path: base, createMarkerIfMissing: true })).rejects.toMatchObject({
      code: 'invalid_data',
      message: '这个图库由更高版本的Moravel创建，请先升级软件后再打开，避免损坏数据',
    })
    expect(await readFile(join(base, 'library.json'), 'utf8')).toBe(text)
  })

  it.each([
    // the host's refusal is told by its code, in its words
    ['a refusal', () => fake.decisions.set(base, decisionOf('moved_by_hand')), 'refused', decisionOf('moved_by_hand').message],
    ['a refusal of a folder holding other files', () => fake.decisions.set(base, decision('refused', NOT_EMPTY_MESSAGE, 'not_empty')), 'refused', NOT_EMPTY_MESSAGE],
    // the same words without the code are no refusal
    ['a failure in a refusal\'s words', () => fake.failures.set('prepareDataRoot', NOT_EMPTY_MESSAGE), 'failed', `无法使用这个文件夹：${NOT_EMPTY_MESSAGE}`],
    ['another failure', () => fake.failures.set('prepareDataRoot', '无法授权访问这个文件夹：x'), 'failed', '无法使用这个文件夹：无法授权访问这个文件夹：x'],
  ])('a bind that fails with %s', async (_label, arrange, code, message) => {
    arrange()
    await expect(dr.openDataRoot({ path: base, createMarkerIfMissing: true })).rejects.toMatchObject({ code, message })
    expect(await readdir(base)).toEqual([])
  })

  it('creates a missing folder when asked', async () => {
    const p = join(base, 'new', 'lib')
    const opened = await dr.openDataRoot({ path: p, createIfMissing: true, createMarkerIfMissing: true })
    expect(opened.info.created).toBe(true)
    expect(await readdir(p)).toEqual(['Originals', 'library.json'])
  })
})

describe('resolveDataRoot', () => {
  it('answers missing for a saved folder that is gone and does not look further', async () => {
    const gone = join(base, 'gone')
    localStorage.setItem('moravel.dataRoot.v2', JSON.stringify({ version: 2, path: gone, libraryId: ID }))
    fake.localDataDir = base
    await mkdir(join(base, 'data'))
    expect(await dr.resolveDataRoot()).toEqual({
      status: 'missing',
      message: `图库文件夹不存在：${gone}`,
      savedPath: gone,
      libraryId: ID,
    })
    expect(hostCalls()).toHaveLength(1)
    expect(dr.getActiveDataRoot()).toEqual({ root: '', libraryId: '' })
  })

  it('answers unavailable with the host\'s reason when it will not bind the saved folder', async () => {
    await mkdir(join(base, 'Originals'))
    localStorage.setItem('moravel.dataRoot.v2', JSON.stringify({ version: 2, path: base, libraryId: ID }))
    const why = decisionOf('copy_while_kept_intact')
    fake.decisions.set(base, why)
    expect(await dr.resolveDataRoot()).toEqual({ status: 'unavailable', message: why.message, savedPath: base, libraryId: ID })
    expect(await readdir(base)).toEqual(['Originals'])
  })

  it('maps a marker of another library to mismatch', async () => {
    await writeFile(join(base, 'library.json'), markerText(OTHER))
    localStorage.setItem('moravel.dataRoot.v2', JSON.stringify({ version: 2, path: base, libraryId: ID }))
    expect(await dr.resolveDataRoot()).toMatchObject({ status: 'mismatch', savedPath: base, libraryId: ID })
  })

  it('takes over the empty data folder of an older installation', async () => {
    fake.localDataDir = base
    const legacy = join(base, 'data')
    await mkdir(legacy)
    const res = await dr.resolveDataRoot()
    expect(res).toMatchObject({ status: 'ready', source: 'legacy', custom: false, savedPath: legacy, root: legacy, markerCreated: true })
    const id = JSON.parse(await readFile(join(legacy, 'library.json'), 'utf8')).libraryId
    expect(dr.getActiveDataRoot()).toEqual({ root: legacy, libraryId: id })
    expect(JSON.parse(localStorage.getItem('moravel.dataRoot.v2') as string)).toMatchObject({ path: legacy, libraryId: id })
  })

  it('answers unconfigured with neither setting nor older folder', async () => {
    expect(await dr.resolveDataRoot()).toEqual({ status: 'unconfigured' })
    expect(await dr.resolveDataRoot({ allowLegacy: false })).toEqual({ status: 'unconfigured' })
  })

  it('shares one run between overlapping calls, then answers from the active folder', async () => {
    localStorage.setItem('moravel.dataRoot.v2', JSON.stringify({ version: 2, path: base, libraryId: ID }))
    const [a, b] = await Promise.all([dr.resolveDataRoot(), dr.resolveDataRoot()])
    expect(a).toBe(b)
    expect(a).toMatchObject({ status: 'ready', source: 'config', custom: true, libraryId: ID })
    expect(hostCalls()).toHaveLength(1)
    expect(await dr.resolveDataRoot({ expectedLibraryId: ID })).toEqual({
      status: 'ready',
      root: base,
      libraryId: ID,
      markerCreated: false,
      expectedMatched: true,
      source: 'active',
      custom: true,
    })
    expect(hostCalls()).toHaveLength(1)
  })
})

describe('the active folder', () => {
  it('without a chosen folder getDataRoot fails, and asks again the next time', async () => {
    await expect(dr.getDataRoot()).rejects.toThrow('图库位置尚未准备好')
    localStorage.setItem('moravel.dataRoot.v2', JSON.stringify({ version: 2, path: base, libraryId: ID }))
    expect(await dr.getDataRoot()).toBe(base)
  })

  it('requireDataRoot fails as unavailable with the resolution message', async () => {
    await expect(dr.requireDataRoot()).rejects.toMatchObject({
      code: 'unavailable',
      message: '图库位置尚未准备好，请先在启动向导中选择图库文件夹。',
    })
    localStorage.setItem('moravel.dataRoot.v2', JSON.stringify({ version: 2, path: join(base, 'x'), libraryId: '' }))
    await expect(dr.requireDataRoot()).rejects.toMatchObject({ code: 'unavailable', message: `图库文件夹不存在：${join(base, 'x')}` })
  })

  it('activate keeps the id for a bare path and activates nothing on a bad path', () => {
    dr.activateDataRoot({ path: '/home/u/lib/', libraryId: ` ${ID} ` })
    expect(dr.getActiveDataRoot()).toEqual({ root: '/home/u/lib', libraryId: ID })
    dr.activateDataRoot('/home/u/lib2')
    expect(dr.getActiveDataRoot()).toEqual({ root: '/home/u/lib2', libraryId: ID })
    expect(() => dr.activateDataRoot('  ')).toThrow('图库位置不能为空')
    expect(dr.getActiveDataRoot().root).toBe('/home/u/lib2')
  })

  it('a change of folder forgets the kept root', async () => {
    dr.activateDataRoot({ path: '/home/u/a', libraryId: ID })
    expect(await dr.getDataRoot()).toBe('/home/u/a')
    dr.activateDataRoot({ path: '/home/u/b', libraryId: ID })
    expect(await dr.getDataRoot()).toBe('/home/u/b')
  })

  it('repoint switches the kept root and takes the saved id when none is given', async () => {
    dr.activateDataRoot({ path: '/home/u/a', libraryId: ID })
    expect(await dr.getDataRoot()).toBe('/home/u/a')
    expect(dr.repointDataRoot('/media/new/lib/')).toBe('/media/new/lib')
    expect(await dr.getDataRoot()).toBe('/media/new/lib')
    expect(dr.getActiveDataRoot()).toEqual({ root: '/media/new/lib', libraryId: ID })
  })
})

describe('folder suggestions', () => {
  it.each([
    ['documents', '/home/u/Documents', '/home/u', '/home/u/Documents/Moravel图册数据'],
    ['home when documents fails', '', '/home/u', '/home/u/Moravel图册数据'],
    ['nothing', '', '', ''],
  ])('suggests %s', async (_label, docs, home, expected) => {
    fake.documentDir = docs
    fake.homeDir = home
    expect(await dr.suggestedLibraryFolder()).toBe(expected)
  })

  it('names the older installation folder', async () => {
    fake.localDataDir = '/home/u/.local/share/com.moravel.photo'
    expect(await dr.legacyDataFolder()).toBe('/home/u/.local/share/com.moravel.photo/data')
  })
})
