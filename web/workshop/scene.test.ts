import 'fake-indexeddb/auto'
import { describe, expect, it, vi } from 'vitest'
import { reactive, ref } from 'vue'
import { freshDb } from '../store/testing/testDb'
import type { SessionRecord } from '../store'
import { applySceneEdit, previewsToRebuild, readWorkshopScene, sceneEntryOf, SCENE_VERSION, workshopSessionId, writeWorkshopScene, type WorkshopScene } from './scene'
import { loadSceneSource, useWorkshopScene } from './useWorkshopScene'
import type { Workshop } from './useWorkshop'
import type { WorkshopItem } from './model'
import { makeItem, makePhoto } from './testing/workshopTestItems'

const scene = (over: Partial<WorkshopScene> = {}): WorkshopScene => ({
  version: SCENE_VERSION,
  savedAt: 1,
  photos: [{ kind: 'path', path: '/p/a.jpg', name: 'a.jpg', mime: 'image/jpeg', hash: '' }],
  activeIndex: 0,
  scopeIndexes: [],
  viewMode: 'grid',
  activeTool: null,
  drawerOpen: false,
  panels: { edit: true, output: false },
  batchCrop: false,
  gridScrollTop: 0,
  ...over,
})

const me = { userId: 5, accountKey: 'k5' }

describe('reading the remembered scene', () => {
  const record = (over: Partial<SessionRecord> = {}): SessionRecord => ({
    id: 'workshop:user-5',
    userId: 5,
    accountKey: 'k5',
    kind: 'workshop',
    updatedAt: 1,
    payload: scene(),
    ...over,
  })
  it.each([
    { what: 'a valid record', rec: record(), kept: true },
    { what: 'version 2', rec: record({ payload: { ...scene(), version: 2 } }), kept: false },
    { what: 'another account key', rec: record({ accountKey: 'other' }), kept: false },
    { what: 'another kind', rec: record({ kind: 'notes' as any }), kept: false },
    { what: 'no photos', rec: record({ payload: scene({ photos: [] }) }), kept: false },
    { what: 'no payload', rec: record({ payload: null }), kept: false },
  ])('$what: kept=$kept', async ({ rec, kept }) => {
    const db = freshDb()
    await db.sessions.put(rec)
    const read = await readWorkshopScene(db.sessions, me)
    expect(read !== null).toBe(kept)
    expect((await db.sessions.get(rec.id)) !== undefined).toBe(kept)
  })

  it.each([
    { what: 'a guest', owner: { userId: null, accountKey: '' }, id: 'workshop:guest', written: true },
    { what: 'an account', owner: me, id: 'workshop:user-5', written: true },
    { what: 'an account without a key', owner: { userId: 5, accountKey: '' }, id: 'workshop:user-5', written: false },
  ])('writing for $what', async ({ owner, id, written }) => {
    const db = freshDb()
    await writeWorkshopScene(db.sessions, owner, scene())
    expect(workshopSessionId(owner.userId)).toBe(id)
    expect((await db.sessions.get(id)) !== undefined).toBe(written)
  })

  it('a scene without photos clears the record', async () => {
    const db = freshDb()
    await writeWorkshopScene(db.sessions, me, scene())
    await writeWorkshopScene(db.sessions, me, scene({ photos: [] }))
    expect(await db.sessions.get('workshop:user-5')).toBeUndefined()
  })
})

describe('scene entries and restored edits', () => {
  it('a pasted item has no entry; a library id wins over a path; edits only when there are any', () => {
    expect(sceneEntryOf(makeItem())).toBeNull()
    const both = makeItem({ sourcePhotoId: 4, sourcePath: '/p/a.jpg', rawHash: 'h' })
    expect(sceneEntryOf(both)).toEqual({ kind: 'library', photoId: 4, name: both.name, mime: 'image/jpeg', hash: 'h' })
    const edited = makeItem({ sourcePath: '/p/b.jpg' })
    edited.settings.rotate = 90
    expect(sceneEntryOf(edited)?.edit?.rotate).toBe(90)
  })

  it.each([
    { what: 'text size 16 stays', text: { text: 'a', size: 16 }, size: 16 },
    { what: 'text size 30 becomes 20', text: { text: 'a', size: 30 }, size: 20 },
    { what: 'text size 0 becomes 1', text: { text: 'a', size: 0 }, size: 1 },
    { what: 'a missing size reads 4', text: { text: 'a' }, size: 4 },
  ])('$what', ({ text, size }) => {
    const item = makeItem()
    applySceneEdit(item, { texts: [text] }, 0)
    expect(item.settings.texts.map((t) => t.size)).toEqual([size])
  })

  it('clamps and drops what does not fit', () => {
    const item = makeItem()
    applySceneEdit(
      item,
      {
        crop: '5:4',
        rotate: 45,
        mosaicStrength: 9,
        brush: { size: 40, opacity: 0 },
        texts: [{ text: '  ' }, { text: 'b', x: 3, y: 'no', opacity: 5 }],
        brushStrokes: [{ pts: [] }, { w: 'x', pts: [{ x: 0.5, y: null }] }],
        stashed: true,
      },
      0,
    )
    expect(item.settings.crop).toBe('original')
    expect(item.settings.rotate).toBe(0)
    expect(item.settings.mosaicStrength).toBe(2.5)
    expect(item.settings.brush).toEqual({ color: '#E5484D', size: 12, opacity: 0.1 })
    expect(item.settings.texts).toHaveLength(1)
    expect(item.settings.texts[0]).toMatchObject({ id: 'text_restored_0_1', x: 1, y: null, opacity: 1 })
    expect(item.brushStrokes).toEqual([{ w: 0, pts: [{ x: 0.5, y: 0 }] }])
    expect([item.stashed, item.processed, item.stashHinted]).toEqual([true, true, true])
  })
})

describe('previews drawn again after a restore', () => {
  it('every item that needs redrawing, edited but never stashed included; untouched ones not', () => {
    const untouched = makeItem()
    const cropped = makeItem()
    cropped.settings.cropRect = { x: 0.1, y: 0.1, w: 0.5, h: 0.5 }
    const rotated = makeItem()
    rotated.settings.rotate = 90
    const shrunk = makeItem()
    shrunk.settings.output.longEdge = 2048
    const stashedBack = makeItem({ stashed: true })
    expect(previewsToRebuild([untouched, cropped, rotated, shrunk, stashedBack])).toEqual([cropped, rotated, shrunk])
  })
})

describe('loading a scene entry', () => {
  const deps = (over = {}) => ({
    owner: () => me,
    libraryPhotos: () => [],
    fileExists: async (p: string) => {
      if (p === '/p/gone.jpg') throw new Error('ENOENT')
      return true
    },
    readPhoto: async (id: number) => (id === 8 ? makePhoto({ id: 8, userId: 6, name: 'x.jpg' }) : undefined),
    ...over,
  })
  it.each([
    { what: 'a readable path', entry: { kind: 'path', path: '/p/a.png' }, loaded: true },
    { what: 'a deleted file', entry: { kind: 'path', path: '/p/gone.jpg' }, loaded: false },
    { what: 'a path entry without a path', entry: { kind: 'path' }, loaded: false },
    { what: 'a photo of another account', entry: { kind: 'library', photoId: 8 }, loaded: false },
    { what: 'a photo id that is not a number', entry: { kind: 'library', photoId: '8' }, loaded: false },
    { what: 'another kind', entry: { kind: 'clipboard' }, loaded: false },
    { what: 'null', entry: null, loaded: false },
  ])('$what', async ({ entry, loaded }) => {
    const src = await loadSceneSource(entry, deps())
    expect(src !== null).toBe(loaded)
    if (src) expect(src).toMatchObject({ path: '/p/a.png', name: 'a.png', mime: 'image/png', hash: '' })
  })
})

describe('the scene when the program ends', () => {
  /** The slice of a workshop the scene reads, and a table whose writes finish when the test says so. */
  function sceneFixture() {
    const items = ref<WorkshopItem[]>([])
    const ws = {
      list: { items, activeId: ref<string | null>(null), scopeIds: ref<string[]>([]), scrollerEl: ref(null) },
      view: ref('grid'),
      tool: ref(null),
      drawerOpen: ref(false),
      panels: reactive({ edit: true, output: false }),
      batchCrop: ref(false),
      busy: ref(false),
      setGridScroll: () => {},
      gridScroll: () => 0,
      rememberGridScroll: () => {},
    } as unknown as Workshop
    const puts: { record: SessionRecord; finish: () => void; fail: (e: Error) => void }[] = []
    const deletes: { finish: () => void; fail: (e: Error) => void }[] = []
    const table = {
      get: async () => undefined,
      delete: () => new Promise<void>((finish, fail) => deletes.push({ finish, fail })),
      put: (record: SessionRecord) => new Promise<void>((finish, fail) => puts.push({ record, finish, fail })),
    }
    const logged: [string, unknown][] = []
    const scene = useWorkshopScene(ws, {
      owner: () => me,
      libraryPhotos: () => [],
      hasSeed: () => false,
      toast: () => {},
      table,
      logFailure: (where, e) => void logged.push([where, e]),
    })
    return { items, activeId: ws.list.activeId, scene, puts, deletes, logged }
  }

  it('a change still waiting for its timer is written at once, and quitting waits for the write', async () => {
    vi.useFakeTimers()
    try {
      const { items, activeId, scene, puts } = sceneFixture()
      await scene.restore()
      vi.runAllTimers() // the save scheduled after the restore finds nothing to write
      const a = makeItem({ sourcePath: '/p/a.jpg' })
      const b = makeItem({ sourcePath: '/p/b.jpg' })
      items.value = [a, b]
      activeId.value = b.id
      await Promise.resolve() // the watchers start the 400 ms timer
      expect(puts).toHaveLength(0)

      let settled = false
      const settling = scene.settle().then(() => (settled = true))
      expect(puts).toHaveLength(1)
      expect(puts[0].record.payload).toMatchObject({ activeIndex: 1, photos: [{ path: '/p/a.jpg' }, { path: '/p/b.jpg' }] })
      await Promise.resolve()
      expect(settled).toBe(false)
      puts[0].finish()
      await settling
      vi.runAllTimers()
      expect(puts).toHaveLength(1) // the timer was taken over, not left to write again
    } finally {
      vi.useRealTimers()
    }
  })

  it('while an intake keeps adding items, what is taken in so far is written at a bounded rate', async () => {
    vi.useFakeTimers()
    try {
      const { items, scene, puts } = sceneFixture()
      await scene.restore()
      vi.runAllTimers()
      // One item every 100 ms for 6 s: the 400 ms pause a save waits for never comes.
      for (let n = 1; n <= 60; n++) {
        items.value = [...items.value, makeItem({ sourcePath: `/p/${n}.jpg` })]
        await Promise.resolve()
        vi.advanceTimersByTime(100)
        for (const put of puts) put.finish()
      }
      expect(puts.length).toBeGreaterThanOrEqual(3)
      expect(puts.length).toBeLessThanOrEqual(5)
      const written = puts.map((p) => (p.record.payload as WorkshopScene).photos.length)
      expect(written).toEqual([...written].sort((a, b) => a - b))
      // A kill now would keep all but the last 1.5 s of the intake.
      expect(written[written.length - 1]).toBeGreaterThanOrEqual(60 - 15)
      expect((puts[0].record.payload as WorkshopScene).photos[0]).toMatchObject({ path: '/p/1.jpg' })
      vi.runAllTimers()
      expect((puts[puts.length - 1].record.payload as WorkshopScene).photos).toHaveLength(60)
    } finally {
      vi.useRealTimers()
    }
  })

  it('changes arriving back to back, with no turn for the timer in between, are still written as they go', async () => {
    vi.useFakeTimers()
    try {
      const { items, scene, puts } = sceneFixture()
      await scene.restore()
      vi.runAllTimers()
      const start = Date.now()
      // An item every 50 ms for 2 s while the page never gets to its timers (a fast intake).
      for (let n = 1; n <= 40; n++) {
        vi.setSystemTime(start + n * 50)
        items.value = [...items.value, makeItem({ sourcePath: `/p/${n}.jpg` })]
        await Promise.resolve()
        for (const put of puts) put.finish()
      }
      // Written once the first change had waited 1.5 s, with what had come in by then.
      expect(puts.map((p) => (p.record.payload as WorkshopScene).photos.length)).toEqual([31])
      vi.runAllTimers()
      expect((puts.at(-1)!.record.payload as WorkshopScene).photos).toHaveLength(40)
    } finally {
      vi.useRealTimers()
    }
  })

  it('with nothing pending nothing more is written; a write under way is waited for', async () => {
    const { items, scene, puts } = sceneFixture()
    await scene.restore()
    items.value = [makeItem({ sourcePath: '/p/a.jpg' })]
    scene.flush() // as when the workshop is hidden
    expect(puts).toHaveLength(1)
    let settled = false
    const settling = scene.settle().then(() => (settled = true))
    await Promise.resolve()
    expect(settled).toBe(false)
    expect(puts).toHaveLength(1)
    puts[0].finish()
    await settling
  })

  it('a write that fails is logged and quitting hears of it; a later write that works clears it', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      const { items, scene, puts, logged } = sceneFixture()
      await scene.restore()
      items.value = [makeItem({ sourcePath: '/p/a.jpg' })]
      scene.flush()
      puts[0].fail(new Error('QuotaExceededError'))
      await expect(scene.settle()).rejects.toMatchObject({ ok: false, message: 'QuotaExceededError' })
      expect(logged).toEqual([['[PhotoWorkshop] 保存编辑现场失败', expect.objectContaining({ ok: false, message: 'QuotaExceededError' })]])

      items.value = [...items.value, makeItem({ sourcePath: '/p/b.jpg' })]
      scene.flush()
      puts[1].finish()
      await expect(scene.settle()).resolves.toBeUndefined()
    } finally {
      warn.mockRestore()
    }
  })

  it('an earlier write failing after a later one worked does not count; a failed clear does', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      const { items, scene, puts, deletes, logged } = sceneFixture()
      await scene.restore()
      items.value = [makeItem({ sourcePath: '/p/a.jpg' })]
      scene.flush()
      items.value = [...items.value, makeItem({ sourcePath: '/p/b.jpg' })]
      scene.flush()
      puts[1].finish()
      puts[0].fail(new Error('late'))
      await expect(scene.settle()).resolves.toBeUndefined()
      expect(logged).toHaveLength(1) // still logged

      scene.clear() // the list was emptied
      deletes[0].fail(new Error('gone'))
      await expect(scene.settle()).rejects.toMatchObject({ message: 'gone' })
      expect(logged.at(-1)?.[0]).toBe('[PhotoWorkshop] 清除编辑现场失败')
    } finally {
      warn.mockRestore()
    }
  })
})
