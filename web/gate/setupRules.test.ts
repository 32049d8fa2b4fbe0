import { describe, expect, it } from 'vitest'
import {
  busyLabel,
  canConfirm,
  catalogueLimit,
  hintText,
  keepsPickedFolder,
  modeTexts,
  NO_CATALOGUE_FOR_LIBRARY,
  OTHER_LIBRARY,
  noticeText,
  normaliseMode,
  rewordTechnicalTerms,
  statusLine,
  type FolderState,
  type SetupMode,
} from './setupRules'

const PATH = '/home/u/Moravel图册数据'

describe('canConfirm', () => {
  const base = { pathText: PATH, confirming: false, probing: false, allowCreate: false }
  it.each<[SetupMode, FolderState, boolean, boolean]>([
    ['first-run', 'missing', false, true],
    ['first-run', 'empty', false, true],
    ['first-run', 'legacy', false, true],
    ['first-run', 'ready', false, false],
    ['first-run', 'mismatch', false, false],
    ['first-run', 'checking', false, false],
    // the host binds these only when picked, or never: confirm stays off in every mode
    ['first-run', 'pick', false, false],
    ['first-run', 'refused', false, false],
    ['locate', 'pick', false, false],
    ['missing', 'pick', true, false],
    ['missing', 'refused', true, false],
    ['mismatch', 'refused', false, false],
    ['locate', 'ready', false, true],
    ['locate', 'legacy', false, true],
    ['locate', 'missing', false, false],
    ['locate', 'empty', false, false],
    ['locate', 'missing', true, true],
    ['missing', 'empty', true, true],
    ['mismatch', 'mismatch', true, false],
    ['mismatch', 'invalid-marker', false, false],
    ['missing', 'error', true, false],
  ])('%s with folder %s (allowCreate %s) → %s', (mode, folderState, allowCreate, expected) => {
    expect(canConfirm({ ...base, mode, folderState, allowCreate })).toBe(expected)
  })

  it.each([
    ['while confirming', { confirming: true }],
    ['while probing', { probing: true }],
    ['with a blank path', { pathText: '   ' }],
  ])('is false %s', (_n, patch) => {
    expect(canConfirm({ ...base, mode: 'first-run', folderState: 'missing', ...patch })).toBe(false)
  })
})

describe('catalogueLimit', () => {
  const ID = 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee'
  const OTHER = '11111111-2222-4333-8444-555555555555'
  it.each<[string, FolderState, string, { allowExistingLibrary: boolean; expectedLibraryId: string }, ReturnType<typeof catalogueLimit>]>([
    ['a library without a catalogue', 'ready', ID, { allowExistingLibrary: false, expectedLibraryId: '' }, { folderState: 'mismatch', message: NO_CATALOGUE_FOR_LIBRARY }],
    ['another library', 'ready', OTHER, { allowExistingLibrary: true, expectedLibraryId: ID }, { folderState: 'mismatch', message: OTHER_LIBRARY }],
    ['the catalogue\'s library', 'ready', ID, { allowExistingLibrary: true, expectedLibraryId: ` ${ID} ` }, null],
    ['any library when none is expected', 'ready', OTHER, { allowExistingLibrary: true, expectedLibraryId: '' }, null],
    // picking would not help: the catalogue's refusal is the truer one
    ['a pick-only library without a catalogue', 'pick', ID, { allowExistingLibrary: false, expectedLibraryId: '' }, { folderState: 'mismatch', message: NO_CATALOGUE_FOR_LIBRARY }],
    ['a pick-only folder of another library', 'pick', OTHER, { allowExistingLibrary: true, expectedLibraryId: ID }, { folderState: 'mismatch', message: OTHER_LIBRARY }],
    ['a pick-only folder of the catalogue\'s library', 'pick', ID, { allowExistingLibrary: true, expectedLibraryId: ID }, null],
    ['a pick-only folder without a marker', 'pick', '', { allowExistingLibrary: false, expectedLibraryId: ID }, null],
    // the host's refusal is never replaced
    ['a refused library', 'refused', OTHER, { allowExistingLibrary: false, expectedLibraryId: ID }, null],
    ['a new folder', 'missing', '', { allowExistingLibrary: false, expectedLibraryId: ID }, null],
  ])('%s', (_label, state, markerId, limits, expected) => {
    expect(catalogueLimit(state, markerId, limits)).toEqual(expected)
  })
})

describe('keepsPickedFolder', () => {
  it.each<[string, { status: string; info?: { marker?: unknown; hasOriginals?: boolean } }, boolean]>([
    ['a library', { status: 'ready' }, true],
    ['an older library', { status: 'legacy' }, true],
    ['a broken marker', { status: 'invalid-marker' }, true],
    ['a folder the host wants picked', { status: 'pick' }, true],
    ['a refused folder holding a marker', { status: 'refused', info: { marker: { valid: true, libraryId: 'x' } } }, true],
    ['a refused folder holding Originals', { status: 'refused', info: { marker: null, hasOriginals: true } }, true],
    // a parent folder the screen invites: the library goes into its own sub-folder
    ['a refused parent (the home folder)', { status: 'refused', info: { marker: null, hasOriginals: false } }, false],
    ['an empty folder', { status: 'empty' }, false],
  ])('%s → %s', (_label, probe, keep) => {
    expect(keepsPickedFolder(probe)).toBe(keep)
  })
})

describe('texts', () => {
  it.each<[SetupMode, boolean, FolderState, string]>([
    ['first-run', false, 'missing', '这个文件夹还不存在，确认后会创建'],
    ['locate', false, 'missing', '这个文件夹不存在；恢复模式不会新建图库'],
    ['locate', true, 'missing', '这个文件夹还不存在，确认后会创建'],
    ['first-run', false, 'empty', '文件夹是空的，确认后会创建图库'],
    ['missing', false, 'empty', '这个文件夹是空的；恢复模式不会新建图库'],
    ['first-run', false, 'idle', '请选择或填写图库文件夹'],
    ['first-run', false, 'ready', '已检测到Moravel图库'],
    ['first-run', false, 'legacy', '检测到旧版图库，确认后会自动升级'],
    ['first-run', false, 'pick', '请点「选择文件夹」选择它'],
    ['first-run', false, 'refused', '不能用这个文件夹作为图库'],
    ['first-run', false, 'invalid-marker', 'Moravel图库文件无法识别'],
    ['first-run', false, 'mismatch', '图库信息与当前照片清单不一致'],
    ['first-run', false, 'invalid', '路径格式不正确'],
    ['first-run', false, 'error', '无法检查这个文件夹'],
  ])('status of %s (allowCreate %s) with %s', (mode, allowCreate, folderState, text) => {
    expect(statusLine({ mode, allowCreate, folderState }, '').text).toBe(text)
  })

  it('prefers the folder message for the bad states and classes the dot', () => {
    expect(statusLine({ mode: 'locate', allowCreate: false, folderState: 'error' }, '拒绝访问')).toEqual({
      text: '拒绝访问',
      cls: 'is-bad',
    })
    expect(statusLine({ mode: 'locate', allowCreate: false, folderState: 'ready' }, 'x').cls).toBe('is-good')
    expect(statusLine({ mode: 'locate', allowCreate: false, folderState: 'legacy' }, '').cls).toBe('is-warn')
  })

  it.each<[FolderState, string, string]>([
    ['pick', '本机的图库原来在这里，现在要确认是您选的：请点「选择文件夹」选择它', 'is-warn'],
    ['refused', '不能把图库放在系统文件夹里：/etc/photos', 'is-bad'],
  ])('shows the host\'s words for %s', (folderState, message, cls) => {
    expect(statusLine({ mode: 'first-run', allowCreate: false, folderState }, message)).toEqual({ text: message, cls })
  })

  it.each<[string, boolean, FolderState, string, string]>([
    ['first-run', false, 'empty', '创建图库并进入', 'Moravel会在这里建立一个专属的图库文件夹。'],
    ['locate', false, 'missing', '使用这个图库', '恢复模式不会新建空图库'],
    ['missing', true, 'missing', '创建图库并进入', '这台电脑上还没有照片清单'],
    ['mismatch', true, 'ready', '使用这个图库', '这台电脑上还没有照片清单'],
    ['bogus', false, 'idle', '创建图库并进入', 'Moravel会在这里建立'],
  ])('mode %s (allowCreate %s, %s): primary %s', (mode, allowCreate, folderState, primary, footnote) => {
    const t = modeTexts({ mode: normaliseMode(mode), allowCreate, folderState })
    expect(t.primary).toBe(primary)
    expect(t.footnote).toContain(footnote)
  })

  it.each<[SetupMode, FolderState, string]>([
    ['first-run', 'missing', '正在创建并校验…'],
    ['first-run', 'empty', '正在创建并校验…'],
    ['missing', 'missing', '正在创建并校验…'],
    ['missing', 'empty', '正在校验…'],
    ['locate', 'ready', '正在校验…'],
  ])('busy label in %s with %s', (mode, folderState, label) => {
    expect(busyLabel({ mode, allowCreate: true, folderState })).toBe(label)
  })

  it.each<[SetupMode, boolean, FolderState, string]>([
    ['first-run', false, 'ready', '请换一个空文件夹新建'],
    ['first-run', false, 'mismatch', '请换一个空文件夹新建'],
    ['first-run', false, 'empty', '点「选择文件夹」时'],
    ['locate', true, 'empty', '先接上再点「重新检查」'],
    ['missing', true, 'empty', '可以选一个空位置重新开始'],
    ['missing', false, 'empty', '重新接上硬盘后点「重新检查」'],
    ['mismatch', true, 'ready', '这台电脑上没有照片清单'],
    ['mismatch', false, 'ready', '选错会挡住'],
  ])('hint in %s (allowCreate %s, %s)', (mode, allowCreate, folderState, part) => {
    expect(hintText({ mode, allowCreate, folderState })).toContain(part)
  })
})

describe('rewordTechnicalTerms', () => {
  it.each([
    ['无法写入：/a/LIBRARY.JSON 只读；library.json 是一个文件夹', '无法写入：/a/Moravel图库文件 只读；Moravel图库文件 是一个文件夹'],
    ['/a/library.jsonx 与 /a/libraryXjson', '/a/Moravel图库文件x 与 /a/libraryXjson'],
    ['libraryId 缺失；LibraryID 非法', '图库编号 缺失；图库编号 非法'],
    ['无法创建原图文件夹：/lib/Originals: 权限不足', '无法创建原图文件夹：/lib/原图文件夹: 权限不足'],
    ['/lib/originals 与 /lib/OriginalsBackup 不变', '/lib/originals 与 /lib/OriginalsBackup 不变'],
  ])('%s', (input, output) => {
    expect(rewordTechnicalTerms(input)).toBe(output)
  })
})

describe('noticeText', () => {
  it.each<[string, FolderState, boolean, SetupMode, string]>([
    ['  图库文件夹不存在：/x  ', 'missing', true, 'locate', '图库文件夹不存在：/x'],
    ['   ', 'missing', true, 'missing', ''],
    ['说明', 'legacy', false, 'mismatch', ''],
    ['说明', 'ready', true, 'mismatch', ''],
    ['说明', 'ready', false, 'mismatch', '说明'],
    ['library.json 损坏', 'invalid-marker', true, 'locate', 'Moravel图库文件 损坏'],
    // the missing screen always says why the saved library could not be used
    ['图库文件夹不存在：/x', 'legacy', false, 'missing', '图库文件夹不存在：/x'],
    ['图库文件夹不存在：/x', 'ready', true, 'missing', '图库文件夹不存在：/x'],
    ['请点「选择文件夹」选择它', 'pick', true, 'missing', '请点「选择文件夹」选择它'],
  ])('%j with %s (allowExisting %s) in %s', (message, state, allowExisting, mode, shown) => {
    expect(noticeText(message, state, allowExisting, mode)).toBe(shown)
  })
})
