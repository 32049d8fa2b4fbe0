import { describe, expect, it } from 'vitest'
import {
  albumNamesFor,
  classifyCountLine,
  classifyHeading,
  classifyOriginalsWarning,
  importSummaryHeading,
  importSummaryLines,
  importSummaryMessage,
  reasonOf,
  skipClassifyMessage,
} from './importTexts'

const none = { newImages: 0, duplicates: 0, linked: 0, failed: 0, batchDuplicates: 0 }

describe('importSummaryMessage', () => {
  it.each([
    { figures: none, albums: [], text: '没有可导入的照片' },
    { figures: { ...none, newImages: 3 }, albums: [], text: '已导入 3 张（只存Moravel总库）' },
    { figures: { ...none, newImages: 3 }, albums: ['旅行', '家人'], text: '已导入 3 张到「旅行、家人」' },
    { figures: { ...none, duplicates: 2, linked: 1 }, albums: ['旅行'], text: '2 张总库已有，已并入「旅行」' },
    { figures: { ...none, duplicates: 2 }, albums: ['旅行'], text: '2 张总库已有，本来就在「旅行」里' },
    { figures: { ...none, duplicates: 2 }, albums: [], text: '2 张总库已有，未加入相册' },
    {
      figures: { newImages: 1, duplicates: 1, linked: 0, failed: 4, batchDuplicates: 5 },
      albums: [],
      text: '已导入 1 张（只存Moravel总库）；1 张总库已有，未加入相册；4 张读取失败、已跳过；5 张同批重复、只收了一次',
    },
    { figures: { ...none, failed: 2 }, albums: ['旅行'], text: '2 张读取失败、已跳过' },
  ])('$text', ({ figures, albums, text }) => {
    expect(importSummaryMessage(figures, albums)).toBe(text)
  })

  it('names albums it does not know by their id', () => {
    expect(albumNamesFor([4, 9], [{ id: 4, name: '猫' }])).toEqual(['猫', '相册 9'])
  })
})

describe('classify and result texts', () => {
  it.each([
    [{ newCount: 2, existingCount: 0 }, ' 本次共 2 张：新增 2 张'],
    [{ newCount: 0, existingCount: 3 }, ' 本次共 3 张：总库已有 3 张'],
    [{ newCount: 2, existingCount: 3 }, ' 本次共 5 张：新增 2 张 · 总库已有 3 张'],
  ])('count line for %j', (f, line) => {
    expect(classifyCountLine({ ...f, failed: 0, batchDuplicates: 0 })).toBe(line)
  })

  it('lists only the figures above 0, in order', () => {
    const lines = importSummaryLines({ created: 0, linked: 0, already: 4, failed: 1, batchDuplicates: 0, albumNames: ['A', 'B'] })
    expect(lines.map((l) => l.text)).toEqual([' 本来就在相册「A」「B」里、已自动跳过：4 张 ', ' 无法读取、已跳过：1 张 '])
    const created = importSummaryLines({ created: 2, linked: 0, already: 0, failed: 0, batchDuplicates: 0, albumNames: [] })
    expect(created[0].text).toBe(' 新增到Moravel总库：2 张 （没有加入任何相册）')
  })
})

describe('originals that could not be stored come first', () => {
  const reason = '磁盘空间不足（No space left on device）'
  const classify = { newCount: 8, existingCount: 0, failed: 0, batchDuplicates: 0 }
  const noneStored = { originalFailed: 8, originalReason: reason, noOriginalStored: true }
  const someStored = { originalFailed: 3, originalReason: reason, noOriginalStored: false }

  it.each([
    ['nothing failed', {}, '照片导入成功，请选择相册', ''],
    ['some failed', someStored, '照片导入成功，请选择相册', `有 3 张原图没能存入（原因：${reason}），这些照片暂时只有缩略图，请先保留原文件`],
    ['none stored', noneStored, '原图没能存入Moravel总库', `有 8 张原图没能存入（原因：${reason}），这些照片暂时只有缩略图，请先保留原文件`],
  ])('classify dialog when %s', (_what, extra, heading, warning) => {
    expect(classifyHeading({ ...classify, ...extra })).toBe(heading)
    expect(classifyOriginalsWarning({ ...classify, ...extra })).toBe(warning)
  })

  it.each([
    ['nothing failed', {}, '已存入Moravel总库 8 张'],
    ['some failed', someStored, `有 3 张原图没能存入（原因：${reason}），这些照片暂时只有缩略图，请先保留原文件；已存入Moravel总库 8 张`],
    ['none stored', noneStored, `有 8 张原图没能存入（原因：${reason}），这些照片暂时只有缩略图，请先保留原文件；8 张只存入了缩略图`],
    ['no reason known', { originalFailed: 1, originalReason: '' }, '有 1 张原图没能存入，这些照片暂时只有缩略图，请先保留原文件；已存入Moravel总库 8 张'],
  ])('skip toast when %s', (_what, extra, text) => {
    expect(skipClassifyMessage({ ...classify, ...extra })).toBe(text)
  })

  it('result dialog: the originals line first, and no success heading when none was stored', () => {
    const figures = { created: 8, linked: 0, already: 0, failed: 0, batchDuplicates: 0, albumNames: ['旅行'] }
    expect(importSummaryHeading(figures)).toBe('导入完成')
    expect(importSummaryLines(figures).map((l) => l.key)).toEqual(['created'])
    const failed = { ...figures, ...noneStored }
    expect(importSummaryHeading(failed)).toBe('导入未完成：原图没能存入')
    const lines = importSummaryLines(failed)
    expect(lines[0]).toEqual({
      key: 'originals',
      text: ' 原图没能存入：8 张 ',
      note: `（原因：${reason}；这些照片暂时只有缩略图，请先保留原文件）`,
    })
    expect(lines.map((l) => l.key)).toEqual(['originals', 'created'])
    expect(importSummaryHeading({ ...figures, ...someStored })).toBe('导入完成')
  })

  it('notes-view toast leads with the originals', () => {
    expect(importSummaryMessage({ ...none, newImages: 2, ...someStored, originalFailed: 2, noOriginalStored: true }, [])).toBe(
      `有 2 张原图没能存入（原因：${reason}），这些照片暂时只有缩略图，请先保留原文件；只导入了 2 张缩略图（只存Moravel总库）`,
    )
  })
})

describe('reasonOf', () => {
  it.each([
    ['原图写入失败（ab/ab12.jpg）：磁盘空间不足（No space left on device）', '磁盘空间不足（No space left on device）'],
    ['磁盘是只读的，不能写入', '磁盘是只读的，不能写入'],
    ['写入失败：', '写入失败：'],
  ])('%s → %s', (message, reason) => {
    expect(reasonOf(message)).toBe(reason)
  })
})
