import { describe, expect, it } from 'vitest'
import { reactive, ref } from 'vue'
import type { WorkshopSaveRequest, WorkshopSaveResult } from '../frame'
import { fail, ok } from '../shell'
import { sha256Hex } from './identity'
import { createBatchRunner } from './useWorkshopExport'
import { useWorkshopLibrarySave, type LibraryPhoto } from './useWorkshopLibrarySave'
import { makeItem } from './testing/workshopTestItems'

const bytesOf = (text: string) => new TextEncoder().encode(text)

async function poll(probe: () => boolean) {
  for (let i = 0; i < 200 && !probe(); i++) await new Promise((r) => setTimeout(r, 5))
  expect(probe()).toBe(true)
}

function item(name: string, over: Record<string, unknown> = {}) {
  return makeItem({ name, blob: new Blob([bytesOf(name)], { type: 'image/jpeg' }), ...over })
}

async function setup(library: Array<LibraryPhoto & { userId: number }>, answer: WorkshopSaveResult | Error = ok('已导出')) {
  const sent: WorkshopSaveRequest[] = []
  const toasts: string[] = []
  const written: string[] = []
  let flashes = 0
  const busy = ref(false)
  const ws = { setBusy: (on: boolean) => void (busy.value = on), progress: reactive({ current: 0, total: 0, stage: '' }) }
  const save = useWorkshopLibrarySave({
    props: { userId: 1, albums: [{ id: 10 }, { id: 11 }], libraryPhotos: [] },
    busy: () => busy.value,
    encode: async () => null,
    toast: (t) => void toasts.push(t),
    requestLogin: () => {},
    store: async (r) => {
      sent.push(r)
      if (answer instanceof Error) throw answer
      return answer
    },
    runWorkshopBatch: createBatchRunner(ws),
    exportToDisk: async () => fail('failed', 'not in these cases'),
    markWritten: (items) => void written.push(...items.map((i) => i.name)),
    flashSave: () => void (flashes += 1),
    loadAccountPhotos: async () => library,
  })
  return { save, sent, toasts, written, flashes: () => flashes }
}

describe('the workshop half of a library save', () => {
  it.each([
    {
      what: 'an unedited library item already in the chosen albums adds nothing',
      albums: [10],
      chosen: [10],
      expect: { records: 0, overwriteTargets: 0, albumMerges: [], deduped: 1 },
    },
    {
      what: 'the same item with one more album ticked becomes an album merge',
      albums: [10],
      chosen: [10, 11],
      expect: { records: 0, overwriteTargets: 0, albumMerges: [{ photoId: 5, userId: 1, albumIds: [11] }], deduped: 0 },
    },
  ])('$what', async ({ albums, chosen, expect: want }) => {
    const hash = await sha256Hex(bytesOf('a.jpg'))
    const t = await setup([{ id: 5, userId: 1, hash, albumIds: albums }])
    const a = item('a.jpg', { sourcePhotoId: 5, sourceAlbumIds: albums, rawHash: hash })
    const r = await t.save.saveToLibrary([a], { albumIds: chosen, sourceAlbumIds: albums })
    expect(r.ok).toBe(true)
    const req = t.sent[0]
    expect([req.records!.length, req.overwriteTargets!.length]).toEqual([want.records, want.overwriteTargets])
    expect(req.albumMerges).toEqual(want.albumMerges)
    expect(req.deduped).toBe(want.deduped)
  })

  it.each([
    { answer: 'cancel' as const, sent: 0, names: [] as string[], targets: 0 },
    { answer: 'new' as const, sent: 1, names: ['p_edited.jpg', 'p_edited_1.jpg'], targets: 0 },
    { answer: 'overwrite' as const, sent: 1, names: [], targets: 2 },
  ])('changed items already in the library ask overwrite-or-new: $answer', async ({ answer, sent, names, targets }) => {
    const t = await setup([{ id: 5, userId: 1, hash: 'h5', albumIds: [] }])
    // an output change that keeps the source bytes (no redraw): the items count as changed
    const one = item('p.jpg', { sourcePhotoId: 5 })
    const two = item('p.jpeg', { sourcePhotoId: 5 })
    for (const i of [one, two]) i.settings.output.quality = 0.5
    const run = t.save.saveToLibrary([one, two], { albumIds: [], sourceAlbumIds: [] })
    await poll(() => t.save.saveMode.open)
    expect(t.save.saveMode.count).toBe(2)
    t.save.answerSaveMode(answer)
    const r = await run
    expect(r.ok).toBe(answer !== 'cancel')
    expect(t.sent).toHaveLength(sent)
    if (sent) {
      expect(t.sent[0].records!.map((x) => x.name)).toEqual(names)
      expect(t.sent[0].overwriteTargets!.map((x) => x.photoId)).toEqual(Array(targets).fill(5))
    }
  })

  it('a match by the output bytes or the raw hash counts, the lowest id wins', async () => {
    const hash = await sha256Hex(bytesOf('b.jpg'))
    const t = await setup([
      { id: 9, userId: 1, hash, albumIds: [] },
      { id: 3, userId: 1, hash, albumIds: [] },
      { id: 4, userId: 1, hash: 'raw-c', albumIds: [] },
    ])
    await t.save.saveToLibrary([item('b.jpg'), item('c.jpg', { rawHash: 'raw-c' }), item('d.jpg')], { albumIds: [11], sourceAlbumIds: [] })
    const req = t.sent[0]
    expect(req.albumMerges!.map((m) => m.photoId)).toEqual([3, 4])
    expect(req.records!.map((r) => [r.name, r.albumIds, r.format, r.rawSize])).toEqual([['d_edited.jpg', [11], 'JPG', 5]])
  })

  it('bytes written through unchanged keep the hash taken when they came in; other bytes are hashed', async () => {
    const t = await setup([])
    const known = 'ab'.repeat(32)
    await t.save.saveToLibrary([item('e.jpg', { sourceHash: known }), item('f.jpg')], { albumIds: [], sourceAlbumIds: [] })
    expect(t.sent[0].records!.map((r) => r.hash)).toEqual([known, await sha256Hex(bytesOf('f.jpg'))])
  })
})

describe("the main window's answer to a library save", () => {
  it.each([
    { what: 'stored: the items are marked written, the button flashes, the summary is shown', answer: ok('已导出 1 张到相册'), written: ['g.jpg'], toast: '已导出 1 张到相册' },
    { what: 'refused: nothing is marked and the reason is shown', answer: fail('unavailable', '无法保存到图库'), written: [], toast: '无法保存到图库' },
    { what: 'a save that throws counts as failed', answer: new Error('磁盘已满'), written: [], toast: '磁盘已满' },
  ])('$what', async ({ answer, written, toast }) => {
    const t = await setup([], answer)
    const r = await t.save.saveToLibrary([item('g.jpg')], { albumIds: [], sourceAlbumIds: [] })
    expect(r.ok).toBe(written.length > 0)
    expect(t.written).toEqual(written)
    expect(t.flashes()).toBe(written.length)
    expect(t.toasts.at(-1)).toBe(toast)
  })
})
