import 'fake-indexeddb/auto'
import { describe, expect, it, vi } from 'vitest'
import { reactive, ref } from 'vue'
import { freshDb } from '../store/testing/testDb'
import { failureOf, ok, type Result, type SessionRecord } from '../store'
import {
  applySceneEdit,
  previewsToRebuild,
  readWorkshopScene,
  sceneEntryOf,
  SCENE_VERSION,
  workshopSessionId,
  writeWorkshopScene,
  type SceneRecords,
  type WorkshopScene,
} from './scene'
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
    const read = await readWorkshopScene(db, me)
    expect(read !== null).toBe(kept)
    expect((await db.sessions.get(rec.id)) !== undefined).toBe(kept)
  })

  it.each([
    { what: 'a guest', owner: { userId: null, accountKey: '' }, id: 'workshop:guest', written: true },
    { what: 'an account', owner: me, id: 'workshop:user-5', written: true },
    { what: 'an account without a key', owner: { userId: 5, accountKey: '' }, id: 'workshop:user-5', written: false },
  ])('writing for $what', async ({ owner, id, written }) => {
    const db = freshDb()
    await writeWorkshopScene(db, owner, scene())
    expect(workshopSessionId(owner.userId)).toBe(id)
    expect((await db.sessions.get(id)) !== undefined).toBe(written)
  })

  it('a scene without photos clears the record', async () => {
    const db = freshDb()
    await writeWorkshopScene(db, me, scene())
    await writeWorkshopScene(db, me, scene({ photos: [] }))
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
  function sceneFixture(read: SceneRecords['read'] = async () => null) {
    const items = ref<WorkshopItem[]>([])
    const ws = {
      list: { items, activeId: ref<string | null>(null), scopeIds: ref<string[]>([]), scrollerEl: ref(null) },
      view: ref('grid'),
      tool: ref(null),
      drawerOpen: ref(false),
      panels: reactive({ edit: true, output: false }),
      batchCrop: ref(false),
      busy: ref(false),
      intake: { taking: ref(false) },
      setGridScroll: () => {},
      gridScroll: () => 0,
      rememberGridScroll: () => {},
    } as unknown as Workshop
    type Pending = { finish: () => void; fail: (e: Error) => void }
    /** Whole writes, journal records and clears, each finishing when the test says so. */
    const puts: ({ record: { payload: WorkshopScene } } & Pending)[] = []
    const appends: ({ seq: number; photos: unknown[] } & Pending)[] = []
    const deletes: Pending[] = []
    const answer = <T,>(list: (T & Pending)[], what: T) =>
      new Promise<Result<void>>((resolve) =>
        list.push({ ...what, finish: () => resolve(ok()), fail: (e: Error) => resolve(failureOf(e, '保存编辑现场失败')) }),
      )
    const records: SceneRecords = {
      read,
      write: (_owner, payload) => answer(puts, { record: { payload } }),
      append: (_owner, seq, photos) => answer(appends, { seq, photos }),
      clear: () => answer(deletes, {}),
    }
    const logged: [string, unknown][] = []
    const scene = useWorkshopScene(ws, {
      owner: () => me,
      libraryPhotos: () => [],
      hasSeed: () => false,
      toast: () => {},
      records,
      logFailure: (where, e) => void logged.push([where, e]),
    })
    /** How many items the record holds as written so far: the last whole write and the journal records after it. */
    const stored = () => {
      const last = puts.at(-1)?.record.payload
      if (!last) return 0
      return last.photos.length + appends.filter((a) => a.seq > last.seq!).reduce((n, a) => n + a.photos.length, 0)
    }
    return { items, activeId: ws.list.activeId, taking: ws.intake.taking, scene, puts, appends, deletes, logged, stored }
  }

  it('while the kept scene is being read at the start, the workshop is not yet known to be empty', async () => {
    let answer!: (scene: null) => void
    const { scene } = sceneFixture(() => new Promise((resolve) => (answer = resolve)))
    const run = scene.restore()
    await vi.waitFor(() => expect(scene.reading.value).toBe(true))
    answer(null)
    await run
    expect(scene.reading.value).toBe(false)
  })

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

  it.each([
    { what: 'with turns for the timer', timers: true },
    { what: 'back to back, with no turn for the timer in between (a fast intake)', timers: false },
  ])('while an intake adds an item every 50 ms for 6 s ($what), the record keeps within 0.5 s of it, adding only the new items', async ({ timers }) => {
    vi.useFakeTimers()
    try {
      const { items, taking, scene, puts, appends, stored } = sceneFixture()
      await scene.restore()
      vi.runAllTimers()
      taking.value = true
      const start = Date.now()
      const behind: number[] = []
      for (let n = 1; n <= 120; n++) {
        if (timers) vi.advanceTimersByTime(50)
        else vi.setSystemTime(start + n * 50)
        items.value = [...items.value, makeItem({ sourcePath: `/p/${n}.jpg` })]
        await Promise.resolve()
        for (const w of [...puts, ...appends]) w.finish()
        behind.push(n - stored())
      }
      taking.value = false
      // At most 0.5 s of the intake (10 items) waits at any time; the first
      // write is whole, every later one holds only the items added since.
      expect(Math.max(...behind)).toBeLessThanOrEqual(11)
      expect(puts).toHaveLength(1)
      // every write numbered above the one before
      expect([puts[0].record.payload.seq!, ...appends.map((a) => a.seq)].every((n, k, all) => k === 0 || n > all[k - 1])).toBe(true)
      expect(Math.max(...appends.map((a) => a.photos.length))).toBeLessThanOrEqual(11)
      const journal = appends.flatMap((a) => a.photos as { path: string }[]).map((p) => p.path)
      expect([...puts[0].record.payload.photos.map((p) => (p as { path: string }).path), ...journal]).toEqual(
        Array.from({ length: stored() }, (_, k) => `/p/${k + 1}.jpg`),
      )
      await Promise.resolve()
      vi.runAllTimers()
      expect(stored()).toBe(120)
      // once the intake ends, what changed meanwhile is written whole
      expect(puts).toHaveLength(2)
    } finally {
      vi.useRealTimers()
    }
  })

  it('after an item is taken out or the frame changes, the next write is whole again', async () => {
    vi.useFakeTimers()
    try {
      const { items, activeId, taking, scene, puts, appends, stored } = sceneFixture()
      await scene.restore()
      const [a, b, c] = ['a', 'b', 'c'].map((n) => makeItem({ sourcePath: `/p/${n}.jpg` }))
      items.value = [a, b]
      await Promise.resolve()
      vi.runAllTimers()
      taking.value = true
      items.value = [a, b, c]
      await Promise.resolve()
      vi.runAllTimers()
      expect([puts.length, appends.length]).toEqual([1, 1])
      taking.value = false
      await Promise.resolve()
      vi.runAllTimers()
      expect([puts.length, appends.length]).toEqual([2, 1])
      items.value = [a, c]
      await Promise.resolve()
      vi.runAllTimers()
      expect([puts.length, appends.length]).toEqual([3, 1])
      expect(stored()).toBe(2)
      activeId.value = c.id
      await Promise.resolve()
      vi.runAllTimers()
      expect(puts).toHaveLength(4)
      expect(puts[3].record.payload.activeIndex).toBe(1)
    } finally {
      vi.useRealTimers()
    }
  })

  it('a journal record that fails makes the next write whole', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      const { items, taking, scene, puts, appends } = sceneFixture()
      await scene.restore()
      items.value = [makeItem({ sourcePath: '/p/a.jpg' })]
      scene.flush()
      puts[0].finish()
      taking.value = true
      items.value = [...items.value, makeItem({ sourcePath: '/p/b.jpg' })]
      scene.flush()
      appends[0].fail(new Error('QuotaExceededError'))
      await expect(scene.settle()).rejects.toMatchObject({ message: 'QuotaExceededError' })
      items.value = [...items.value, makeItem({ sourcePath: '/p/c.jpg' })]
      scene.flush()
      expect(puts).toHaveLength(2)
      expect(puts[1].record.payload.photos).toHaveLength(3)
      puts[1].finish()
      await expect(scene.settle()).resolves.toBeUndefined()
    } finally {
      warn.mockRestore()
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
      await Promise.resolve() // an item changed: the next write is whole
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
