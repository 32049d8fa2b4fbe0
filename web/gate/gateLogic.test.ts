import { describe, expect, it } from 'vitest'
import {
  BELONGS_TO_OTHER_LIBRARY,
  LIBRARY_WITHOUT_CATALOGUE,
  MARKER_ID_MISSING,
  checkLibraryBinding,
  progressLabel,
  progressSubLabel,
  resolveExpectedId,
  setupModeOf,
  setupPropsFor,
  type BindingAnswer,
  type BindingContext,
  type BindingFolder,
} from './gateLogic'

const A = 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee'
const B = '11111111-2222-4333-8444-555555555555'

describe('checkLibraryBinding', () => {
  const ok: BindingAnswer = { ok: true, value: { rebind: false } }
  it.each<[string, BindingFolder, BindingContext, BindingAnswer]>([
    ['no marker id', { libraryId: '  ' }, { dbId: A, photoCount: 3 }, { ok: false, code: 'refused', message: MARKER_ID_MISSING }],
    ['same id', { libraryId: ` ${A} ` }, { dbId: A, photoCount: 3 }, ok],
    ['other id, no photos', { libraryId: B }, { dbId: A, photoCount: 0 }, { ok: true, value: { rebind: true } }],
    ['other id, photos present', { libraryId: B, markerCreated: true }, { dbId: A, photoCount: 1 }, { ok: false, code: 'refused', message: BELONGS_TO_OTHER_LIBRARY }],
    ['no db id, marker created by this open', { libraryId: B, markerCreated: true }, { dbId: '', photoCount: 5, source: 'manual' }, ok],
    ['no db id, expected id matched', { libraryId: B, expectedMatched: true }, { dbId: '', photoCount: 5, source: 'manual' }, ok],
    ['no db id, saved setting', { libraryId: B }, { dbId: '', photoCount: 5, source: 'config' }, ok],
    ['no db id, older installation', { libraryId: B }, { dbId: '', photoCount: 5, source: 'legacy' }, ok],
    ['no db id, folder already active', { libraryId: B, source: 'active' }, { dbId: '', photoCount: 5, source: 'manual' }, ok],
    ['no db id, marked folder picked by hand', { libraryId: B, source: 'manual' }, { dbId: '', photoCount: 5, source: 'manual' }, { ok: false, code: 'refused', message: LIBRARY_WITHOUT_CATALOGUE }],
  ])('%s', (_n, folder, ctx, answer) => {
    expect(checkLibraryBinding(folder, ctx)).toEqual(answer)
  })
})

describe('expected ids and setup props', () => {
  it.each([
    // dbId, configId, photos → setup expected, resolve expected, allowExisting, allowCreate
    [A, B, 4, A, B, true, false],
    ['', B, 4, B, B, true, false],
    [A, '', 4, A, A, true, false],
    [A, B, 0, '', '', true, true],
    ['', '', 0, '', '', false, true],
    ['', '', 7, '', '', false, false],
  ])('db %j, setting %j, %d photos', (dbId, configId, photoCount, setupId, resolveId, allowExisting, allowCreate) => {
    const ix = { dbId, configId, photoCount }
    expect(setupPropsFor(ix)).toEqual({ expectedLibraryId: setupId, allowExistingLibrary: allowExisting, allowCreate })
    expect(resolveExpectedId(ix)).toBe(resolveId)
  })
})

describe('progress screen', () => {
  it.each([
    [{ phase: 'opening', label: '正在读取旧数据库…', percent: 2 }, '正在读取旧数据库…', '不会移动或删除任何照片'],
    [{ phase: 'copying', label: '正在迁移照片缩略图 10/25', percent: 44 }, '正在迁移照片缩略图 10/25', '已处理 44% · 照片越多越久，请不要关闭窗口'],
    [{ phase: 'copying', label: '' }, '正在升级本地数据库…', '已处理 0% · 照片越多越久，请不要关闭窗口'],
    [{ phase: 'verifying', label: '正在校验新数据库…' }, '正在校验新数据库…', '正在核对照片、相册与账户数量…'],
    [{ phase: 'done', label: '数据库升级完成，旧库已删除' }, '数据库升级完成，旧库已删除', '旧数据库已清理，正在检查图库位置…'],
  ])('%j', (report, label, sub) => {
    expect(progressLabel(report)).toBe(label)
    expect(progressSubLabel(report)).toBe(sub)
  })

  it.each([
    ['setup', 'first-run'],
    ['locate', 'locate'],
    ['missing', 'missing'],
    ['mismatch', 'mismatch'],
    ['checking', 'first-run'],
  ] as const)('state %s shows the setup screen in mode %s', (state, mode) => {
    expect(setupModeOf(state)).toBe(mode)
  })
})
