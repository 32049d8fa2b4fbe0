import { describe, expect, it } from 'vitest'
import { albumNamesFor, classifyCountLine, importSummaryLines, importSummaryMessage } from './importTexts'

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
