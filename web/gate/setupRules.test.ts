import { describe, expect, it } from 'vitest'
import {
  busyLabel,
  canConfirm,
  hintText,
  modeTexts,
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
    ['first-run', 'foreign', false, false],
    ['first-run', 'checking', false, false],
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
    ['with a path the validator refuses', { pathText: 'relative/path' }],
    ['with a system folder', { pathText: '/etc/photos' }],
    ['with "~x", which is not the home folder', { pathText: '~x/photos', home: '/home/u' }],
    ['with "~/…" while the home folder is not known', { pathText: '~/照片库', home: '' }],
  ])('is false %s', (_n, patch) => {
    expect(canConfirm({ ...base, mode: 'first-run', folderState: 'missing', ...patch })).toBe(false)
  })

  it.each(['~/照片库', '~/文档/Moravel图册数据'])('takes %j as a folder in the home folder', (pathText) => {
    expect(canConfirm({ ...base, mode: 'first-run', folderState: 'missing', pathText, home: '/home/u' })).toBe(true)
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
    ['first-run', false, 'foreign', '这个文件夹不是空的，且不是Moravel图库'],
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
  it.each<[string, FolderState, boolean, string]>([
    ['  图库文件夹不存在：/x  ', 'missing', true, '图库文件夹不存在：/x'],
    ['   ', 'missing', true, ''],
    ['说明', 'legacy', false, ''],
    ['说明', 'ready', true, ''],
    ['说明', 'ready', false, '说明'],
    ['library.json 损坏', 'invalid-marker', true, 'Moravel图库文件 损坏'],
  ])('%j with %s (allowExisting %s)', (message, state, allowExisting, shown) => {
    expect(noticeText(message, state, allowExisting)).toBe(shown)
  })
})
