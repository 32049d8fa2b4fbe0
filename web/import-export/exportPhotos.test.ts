import { describe, expect, it, vi } from 'vitest'
import type { PhotoRecord } from '../store'
import {
  copyNameOf,
  exportSummaryText,
  extFromDataUrl,
  extFromMime,
  extOfName,
  imageSaveFilters,
  overwriteAnswerOf,
  overwriteQuestionText,
  uniqueExportName,
} from './exportNames'
import { createExporter, type ExportServices } from './exportPhotos'
import type { OverwriteAnswer } from './exportNames'

const photo = (id: number, name: string, extra: Partial<PhotoRecord> = {}): PhotoRecord =>
  ({ id, userId: 1, name, rawSize: 0, format: 'JPG', hash: '', original_path: `Originals/ab/${id}.jpg`, albumIds: [], ...extra }) as PhotoRecord

describe('extension helpers', () => {
  it.each([
    [extFromMime, 'image/jpeg', 'jpg'],
    [extFromMime, 'IMAGE/JPG', 'jpg'],
    [extFromMime, 'image/svg+xml', 'svg'],
    [extFromMime, 'image/PNG', 'png'],
    [extFromMime, 'text/plain', ''],
    [extOfName, 'a.b.JPEG', 'jpeg'],
    [extOfName, 'noext', ''],
    [extFromDataUrl, 'data:image/jpeg;base64,AAAA', 'jpg'],
    [extFromDataUrl, 'data:image/png,xx', 'png'],
    [extFromDataUrl, 'blob:x', ''],
  ] as const)('%o(%j) → %j', (fn, input, expected) => {
    expect(fn(input)).toBe(expected)
  })

  it('offers the extension first in the save filter', () => {
    expect(imageSaveFilters('.PNG')).toEqual([{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp'] }])
    expect(imageSaveFilters()).toEqual([{ name: '图片', extensions: ['jpg', 'jpeg', 'png', 'webp'] }])
  })
})

describe('names of one run', () => {
  it.each([
    { names: ['a.jpg', 'A.JPG'], expected: ['a.jpg', 'A_1.jpg'] },
    { names: ['a.jpg', 'a.png', 'a.jpeg'], expected: ['a.jpg', 'a_1.jpg', 'a_2.jpg'] },
    { names: ['../../evil', 'x/y.jpg'], expected: ['_.._evil.jpg', 'x_y.jpg'] },
    { names: ['..', '.jpg'], expected: ['Moravel导出.jpg', 'Moravel导出_1.jpg'] },
    { names: ['a\\b.jpg'], expected: ['a\\b.jpg'] },
  ])('$names → $expected', ({ names, expected }) => {
    const used = new Set<string>()
    expect(names.map((n) => uniqueExportName({ name: n }, 'jpg', used))).toEqual(expected)
  })

  it('names a photo without a name from the time and random characters', () => {
    expect(uniqueExportName({ name: '' }, 'png', new Set(), () => 'abcde', () => 17)).toBe('Moravel导出_17_abcde.png')
  })

  it.each([
    ['a.jpg', 0, 'a 副本.jpg'],
    ['a.jpg', 1, 'a 副本1.jpg'],
    ['a.b.jpg', 2, 'a.b 副本2.jpg'],
    ['.hidden', 0, '.hidden 副本'],
    ['noext', 3, 'noext 副本3'],
  ])('copy of %j number %i is %j', (name, n, expected) => {
    expect(copyNameOf(name, n)).toBe(expected)
  })
})

describe('texts', () => {
  it.each([
    [{ total: 3, written: 3, overwritten: 0, copies: 0, lossy: 0 }, '成功导出 3 张照片'],
    [{ total: 5, written: 3, overwritten: 1, copies: 1, lossy: 2 }, '成功导出 3 张照片，覆盖了 1 张同名文件，1 张另存为副本，2 张没有可用的原图副本，写的是缩略图，2 张失败'],
    [{ total: 2, written: 0, overwritten: 0, copies: 0, lossy: 0 }, '导出失败，请检查控制台。'],
  ])('summary %o', (counts, text) => {
    expect(exportSummaryText(counts)).toBe(text)
  })

  it('asks natively with the remaining count only when more than one is left', () => {
    expect(overwriteQuestionText('a.jpg', 1)).not.toContain('本批还有')
    expect(overwriteQuestionText('a.jpg', 3).split('\n').slice(0, 4)).toEqual(['目标文件夹中已存在「a.jpg」。', '', '本批还有 3 张待写入。', ''])
  })

  it.each([
    ['覆盖', 'overwrite'],
    ['Yes', 'overwrite'],
    ['另存副本', 'copy'],
    ['No', 'copy'],
    ['取消', 'cancel'],
    [null, 'cancel'],
    ['', 'cancel'],
  ])('native answer %j means %j', (label, answer) => {
    expect(overwriteAnswerOf(label)).toBe(answer)
  })
})

/** A folder on a fake disk, the services around it and what they were asked. */
function harness(opts: { files?: string[]; answers?: OverwriteAnswer[]; failWrite?: (path: string) => boolean; noOriginal?: number[] } = {}) {
  const disk = new Map<string, Uint8Array>((opts.files ?? []).map((f) => [f, new Uint8Array([0])]))
  const answers = [...(opts.answers ?? [])]
  const toasts: string[] = []
  const asked: [string, number][] = []
  const services: ExportServices = {
    readOriginal: async (rel) => (opts.noOriginal?.some((id) => rel.endsWith(`/${id}.jpg`)) ? null : new TextEncoder().encode(rel)),
    thumbBlobOf: async () => new Blob([new Uint8Array([9, 9])], { type: 'image/jpeg' }),
    exists: async (p) => disk.has(p),
    writeBytes: async (p, b) => {
      if (opts.failWrite?.(p)) throw new Error('disk full')
      disk.set(p, b)
    },
    saveFile: vi.fn(async () => '/out/chosen.jpg'),
    openFolder: vi.fn(async () => '/out'),
    askOverwrite: async (name, remaining) => {
      asked.push([name, remaining])
      return answers.shift() ?? 'cancel'
    },
    showToast: (t) => void toasts.push(t),
    logError: () => {},
  }
  return { disk, toasts, asked, services, exporter: createExporter(services) }
}

describe('exporting', () => {
  const three = [photo(3, 'c.jpg'), photo(1, 'a.jpg'), photo(2, 'b.jpg')]

  it('writes one photo through the save dialog, the original byte for byte', async () => {
    const h = harness()
    const clear = await h.exporter.exportSelection([photo(7, 'x.jpeg', { original_path: 'Originals/ab/7.jpg' })])
    expect(clear).toBe(true)
    expect(h.services.openFolder).not.toHaveBeenCalled()
    expect(h.services.saveFile).toHaveBeenCalledWith(expect.objectContaining({ title: '另存为', defaultPath: 'x.jpg' }))
    expect(new TextDecoder().decode(h.disk.get('/out/chosen.jpg'))).toBe('Originals/ab/7.jpg')
    expect(h.toasts).toEqual(['导出成功'])
  })

  it('writes the thumbnail when there is no original and says so', async () => {
    const h = harness({ noOriginal: [4] })
    await h.exporter.exportOnePhoto(photo(4, 'p.png'))
    expect(h.disk.get('/out/chosen.jpg')).toEqual(new Uint8Array([9, 9]))
    expect(h.toasts).toEqual(['导出成功（没有可用的原图副本，写的是 400px 缩略图）'])
  })

  it('asks in ascending id order and writes a copy on "copy"', async () => {
    const h = harness({ files: ['/out/a.jpg', '/out/a 副本.jpg', '/out/c.jpg'], answers: ['copy', 'copy'] })
    expect(await h.exporter.exportSelection(three)).toBe(true)
    expect(h.asked).toEqual([['a.jpg', 3], ['c.jpg', 1]])
    expect([...h.disk.keys()].sort()).toEqual(['/out/a 副本.jpg', '/out/a 副本1.jpg', '/out/a.jpg', '/out/b.jpg', '/out/c 副本.jpg', '/out/c.jpg'])
    expect(h.toasts).toEqual(['成功导出 3 张照片，2 张另存为副本'])
  })

  it('"overwrite" covers the rest of the run', async () => {
    const h = harness({ files: ['/out/a.jpg', '/out/c.jpg'], answers: ['overwrite'] })
    await h.exporter.exportSelection(three)
    expect(h.asked).toEqual([['a.jpg', 3]])
    expect(h.toasts).toEqual(['成功导出 3 张照片，覆盖了 2 张同名文件'])
  })

  it.each([
    { files: ['/out/a.jpg'], written: [], toasts: [] },
    { files: ['/out/c.jpg'], written: ['/out/a.jpg', '/out/b.jpg'], toasts: ['已取消导出，已写入 2 张'] },
  ])('cancel at a clash stops the run and keeps the selection ($files)', async ({ files, written, toasts }) => {
    const h = harness({ files, answers: ['cancel'] })
    expect(await h.exporter.exportSelection(three)).toBe(false)
    expect([...h.disk.keys()].filter((k) => !files.includes(k)).sort()).toEqual(written)
    expect(h.toasts).toEqual(toasts)
  })

  it('a photo whose write fails after "copy" counts only as failed', async () => {
    const h = harness({ files: ['/out/a.jpg'], answers: ['copy'], failWrite: (p) => p.includes('副本') })
    await h.exporter.exportSelection(three)
    expect(h.toasts).toEqual(['成功导出 2 张照片，1 张失败'])
  })

  it('nothing written at all keeps the selection', async () => {
    const h = harness({ failWrite: () => true })
    expect(await h.exporter.exportSelection(three)).toBe(false)
    expect(h.toasts).toEqual(['导出失败，请检查控制台。'])
  })

  it('a name that climbs out of the folder is written inside it', async () => {
    const h = harness()
    await h.exporter.exportSelection([photo(1, '../../evil'), photo(2, 'a\\b.jpg')])
    expect([...h.disk.keys()].sort()).toEqual(['/out/_.._evil.jpg', '/out/a\\b.jpg'])
  })

  it('gives up on a photo after 1000 copy names', async () => {
    const files = ['/out/a.jpg', ...Array.from({ length: 1000 }, (_, n) => `/out/${copyNameOf('a.jpg', n)}`)]
    const h = harness({ files, answers: ['copy'] })
    await h.exporter.exportSelection([photo(1, 'a.jpg'), photo(2, 'b.jpg')])
    expect(h.toasts).toEqual(['成功导出 1 张照片，1 张失败'])
  })
})
